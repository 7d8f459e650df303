#pragma once
// The Vevuzo sign-in library as the application calls it: a sign-in with the
// app's client id that yields the user's tokens, the current user, and
// disconnecting. Its sign-in page cannot be shown on this machine: what the
// next sign-in yields (a user or an error) is set by tests; without it the
// sign-in fails with kVSISignInErrorPageUnavailable. Callbacks run on the
// library's executor (the main queue by default), never inside the call.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"

namespace services {

inline constexpr const char* kVSISignInErrorDomain = "VSISignInErrorDomain";

enum VSISignInErrorCode : std::int64_t {
  kVSISignInErrorCanceled = 1,         // the user closed the page
  kVSISignInErrorNoClientID = 2,       // the configuration has no client id
  kVSISignInErrorPageUnavailable = 3,  // no page can be shown here
  kVSISignInErrorNoCurrentUser = 4,    // disconnecting while nobody is signed in
};

struct VSIConfiguration {
  explicit VSIConfiguration(std::string clientID = {}) : clientID(std::move(clientID)) {}
  std::string clientID;
};

struct VSIAuthentication {
  std::string idToken;
  std::string accessToken;
};

struct VSIUser {
  std::string userID;
  std::optional<std::string> email;
  std::optional<std::string> name;
  VSIAuthentication authentication;
};

// What the next sign-in page yields.
struct VSISignInOutcome {
  std::optional<VSIUser> user;
  std::optional<platform::Error> error;
};

class VSISignIn {
 public:
  using Callback = std::function<void(std::shared_ptr<VSIUser> user, std::optional<platform::Error> error)>;
  using DisconnectCallback = std::function<void(std::optional<platform::Error> error)>;

  static VSISignIn& sharedInstance();

  // Null: the main queue.
  explicit VSISignIn(std::shared_ptr<platform::dispatch::Executor> executor = nullptr);

  // The presenting view controller is not used: no page is shown.
  void signInWithConfiguration(const VSIConfiguration& configuration, const void* presentingViewController,
                               Callback callback);
  std::shared_ptr<VSIUser> currentUser() const;
  void disconnectWithCallback(DisconnectCallback callback);
  // A sign-in page's return address; none comes back on this machine.
  bool handleURL(const std::string& url);

  // ---- what tests set and read
  void setNextOutcome(VSISignInOutcome outcome);
  void setDisconnectError(std::optional<platform::Error> error);
  // The client ids of the sign-ins asked for, in order.
  std::vector<std::string> requestedClientIDs() const;
  std::vector<std::string> handledURLs() const;
  // Forgets the user, the outcomes and what was asked; sets the executor.
  void resetForTesting(std::shared_ptr<platform::dispatch::Executor> executor = nullptr);

 private:
  void post(std::function<void()> block);

  mutable std::mutex mutex_;
  std::shared_ptr<platform::dispatch::Executor> executor_;
  std::shared_ptr<VSIUser> currentUser_;
  std::optional<VSISignInOutcome> nextOutcome_;
  std::optional<platform::Error> disconnectError_;
  std::vector<std::string> requestedClientIDs_;
  std::vector<std::string> handledURLs_;
};

}  // namespace services
