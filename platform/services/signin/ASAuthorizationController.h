#pragma once
// Sign in with Apple as the application calls it: an Apple ID request with
// scopes and a nonce digest, a controller that performs it and tells its
// delegate the outcome. No Apple sign-in sheet exists on this machine: the
// outcome of the next request (a credential or an error) is set by tests;
// without it the delegate hears kASAuthorizationErrorNotHandled. The
// delegate is called on the controllers' executor (the main queue by
// default), never inside performRequests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::uikit {
class Window;
}

namespace services {

inline constexpr const char* ASAuthorizationScopeFullName = "full_name";
inline constexpr const char* ASAuthorizationScopeEmail = "email";
inline constexpr const char* kASAuthorizationErrorDomain = "ASAuthorizationErrorDomain";

enum ASAuthorizationErrorCode : std::int64_t {
  kASAuthorizationErrorCanceled = 1,    // the user closed the sheet
  kASAuthorizationErrorNotHandled = 2,  // no sheet can be shown here
};

class ASAuthorizationAppleIDRequest {
 public:
  void setRequestedScopes(std::vector<std::string> scopes) { requestedScopes = std::move(scopes); }
  void setNonce(std::string value) { nonce = std::move(value); }

  std::vector<std::string> requestedScopes;
  std::string nonce;  // what the identity token's "nonce" claim will hold
};

class ASAuthorizationAppleIDProvider {
 public:
  std::shared_ptr<ASAuthorizationAppleIDRequest> createRequest() const {
    return std::make_shared<ASAuthorizationAppleIDRequest>();
  }
};

struct ASPersonNameComponents {
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
};

class ASAuthorizationCredential {
 public:
  virtual ~ASAuthorizationCredential() = default;
};

class ASAuthorizationAppleIDCredential : public ASAuthorizationCredential {
 public:
  std::string user;
  std::optional<platform::Data> identityToken;
  std::optional<ASPersonNameComponents> fullName;
  std::optional<std::string> email;
};

struct ASAuthorization {
  std::shared_ptr<ASAuthorizationCredential> credential;
};

class ASAuthorizationController;

class ASAuthorizationControllerDelegate {
 public:
  virtual ~ASAuthorizationControllerDelegate() = default;
  virtual void authorizationControllerDidCompleteWithAuthorization(ASAuthorizationController& controller,
                                                                   const ASAuthorization& authorization) = 0;
  virtual void authorizationControllerDidCompleteWithError(ASAuthorizationController& controller,
                                                           const platform::Error& error) = 0;
};

class ASAuthorizationControllerPresentationContextProviding {
 public:
  virtual ~ASAuthorizationControllerPresentationContextProviding() = default;
  virtual std::shared_ptr<platform::uikit::Window> presentationAnchorForAuthorizationController(
      ASAuthorizationController& controller) = 0;
};

// What the next performed request yields.
struct ASAuthorizationOutcome {
  std::shared_ptr<ASAuthorizationCredential> credential;
  std::optional<platform::Error> error;
};

class ASAuthorizationController : public std::enable_shared_from_this<ASAuthorizationController> {
 public:
  explicit ASAuthorizationController(std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>> authorizationRequests);

  const std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>>& authorizationRequests() const {
    return requests_;
  }
  void setDelegate(std::weak_ptr<ASAuthorizationControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setPresentationContextProvider(std::weak_ptr<ASAuthorizationControllerPresentationContextProviding> provider) {
    provider_ = std::move(provider);
  }
  // Keeps the controller alive until its delegate has been told.
  void performRequests();

  // ---- what tests set and read (process-wide)
  static void setNextOutcome(ASAuthorizationOutcome outcome);
  // Every request performed so far, in order.
  static std::vector<ASAuthorizationAppleIDRequest> performedRequests();
  // Forgets outcomes and requests; sets the executor (null: the main queue).
  static void resetForTesting(std::shared_ptr<platform::dispatch::Executor> executor = nullptr);

 private:
  std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>> requests_;
  std::weak_ptr<ASAuthorizationControllerDelegate> delegate_;
  std::weak_ptr<ASAuthorizationControllerPresentationContextProviding> provider_;
};

}  // namespace services
