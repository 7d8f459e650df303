#pragma once
// Zidediri Auth as the application sees it: the current user, listeners of
// the sign-in state and of the ID token (each called once when it is added
// and again on every change), and the sign-in operations. Each completion
// is called exactly once, with a result or an error.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/services/VOVUser.h"

namespace services {

inline constexpr const char* kVOVAuthErrorDomain = "ZIDAuthErrorDomain";
// The error of a sign-in that needs a second factor carries its resolver.
inline constexpr std::int64_t kVOVAuthErrorCodeSecondFactorRequired = 17078;
inline constexpr std::int64_t kVOVAuthErrorCodeOperationNotAllowed = 17006;

class VOVAuth;

// A credential of an identity provider, as the providers build it.
struct VOVAuthCredential {
  std::string provider;  // "password", "vevuzo.com", "apple.com", ...
  platform::Dictionary fields;
};

struct VOVAuthDataResult {
  std::shared_ptr<VOVUser> user;
  std::optional<VOVAuthCredential> credential;
  platform::Dictionary additionalUserInfo;
};

using VOVAuthStateDidChangeListener = std::function<void(VOVAuth& auth, std::shared_ptr<VOVUser> user)>;
using VOVIDTokenDidChangeListener = std::function<void(VOVAuth& auth, std::shared_ptr<VOVUser> user)>;
using VOVAuthListenerHandle = std::uint64_t;

class VOVAuth {
 public:
  using ResultCompletion =
      std::function<void(std::optional<VOVAuthDataResult> result, std::optional<platform::Error> error)>;
  using ErrorCompletion = std::function<void(std::optional<platform::Error> error)>;

  virtual ~VOVAuth() = default;

  // The default instance: the local service on the current sandbox, made
  // on first use, unless one was set.
  static std::shared_ptr<VOVAuth> auth();
  static void setAuth(std::shared_ptr<VOVAuth> auth);

  // nullptr while signed out.
  virtual std::shared_ptr<VOVUser> currentUser() const = 0;

  virtual VOVAuthListenerHandle addAuthStateDidChangeListener(VOVAuthStateDidChangeListener listener) = 0;
  virtual VOVAuthListenerHandle addIDTokenDidChangeListener(VOVIDTokenDidChangeListener listener) = 0;
  virtual void removeListener(VOVAuthListenerHandle handle) = 0;

  virtual void createUserWithEmail(const std::string& email, const std::string& password, ResultCompletion completion) = 0;
  virtual void signInWithEmail(const std::string& email, const std::string& password, ResultCompletion completion) = 0;
  virtual void signInWithCustomToken(const std::string& token, ResultCompletion completion) = 0;
  virtual void signInAnonymouslyWithCompletion(ResultCompletion completion) = 0;
  virtual void signInWithCredential(const VOVAuthCredential& credential, ResultCompletion completion) = 0;
  // False with the error when signing out failed.
  virtual bool signOut(platform::Error* error) = 0;
  virtual void sendPasswordResetWithEmail(const std::string& email, ErrorCompletion completion) = 0;
  virtual void setLanguageCode(std::optional<std::string> languageCode) = 0;
  virtual void useEmulatorWithHost(const std::string& host, int port) = 0;
};

}  // namespace services
