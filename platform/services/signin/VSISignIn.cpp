/*
 * Decides the result of a sign-in or disconnect at once under the mutex, then posts the callback
 * to an executor. The current user has therefore already changed when the call returns, before the
 * callback is told. A prepared sign-in outcome serves one sign-in, while a prepared disconnect
 * error stays until it is replaced or cleared.
 */
#include "platform/services/signin/VSISignIn.h"

#include "platform/dispatch/MainLoop.h"

namespace services {

namespace {

platform::Error signInError(std::int64_t code, std::string text) {
  return platform::Error{kVSISignInErrorDomain, code, std::move(text), {}};
}

}  // namespace

VSISignIn& VSISignIn::sharedInstance() {
  static VSISignIn instance;
  return instance;
}

VSISignIn::VSISignIn(std::shared_ptr<platform::dispatch::Executor> executor) : executor_(std::move(executor)) {}

void VSISignIn::post(std::function<void()> block) {
  std::shared_ptr<platform::dispatch::Executor> executor;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that async() runs with the mutex free. The mutex is not recursive, and code
    // run by the executor may call back into this object.
    executor = executor_;
  }
  if (executor) {
    executor->async(std::move(block));
  } else {
    platform::dispatch::main().async(std::move(block));
  }
}

void VSISignIn::signInWithConfiguration(const VSIConfiguration& configuration, const void*, Callback callback) {
  std::shared_ptr<VSIUser> user;
  std::optional<platform::Error> error;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so refused sign-ins are listed too, an empty id included.
    requestedClientIDs_.push_back(configuration.clientID);
    // Tested before the outcome is touched, so a refused sign-in leaves it in place for the next
    // one.
    if (configuration.clientID.empty()) {
      error = signInError(kVSISignInErrorNoClientID, "The configuration has no client ID.");
    } else if (!nextOutcome_) {
      error = signInError(kVSISignInErrorPageUnavailable, "The sign-in page cannot be shown on this machine.");
    } else {
      auto outcome = std::move(*nextOutcome_);
      // The moved-from optional is still engaged; clearing it makes the following sign-in report
      // the page as unavailable.
      nextOutcome_.reset();
      if (outcome.error) {
        error = outcome.error;
      } else if (outcome.user) {
        // The callback and currentUser() share this one object. The failing branches leave an
        // earlier user signed in.
        user = std::make_shared<VSIUser>(*outcome.user);
        currentUser_ = user;
      } else {
        error = signInError(kVSISignInErrorCanceled, "The user canceled the sign-in flow.");
      }
    }
  }
  post([callback = std::move(callback), user, error] {
    if (callback) callback(user, error);
  });
}

std::shared_ptr<VSIUser> VSISignIn::currentUser() const {
  std::lock_guard lock(mutex_);
  return currentUser_;
}

void VSISignIn::disconnectWithCallback(DisconnectCallback callback) {
  std::optional<platform::Error> error;
  {
    std::lock_guard lock(mutex_);
    // Comes before the user check, so a set error is reported even when nobody is signed in, and
    // the user is kept.
    if (disconnectError_) {
      error = disconnectError_;
    } else if (!currentUser_) {
      error = signInError(kVSISignInErrorNoCurrentUser, "No user is signed in.");
    } else {
      currentUser_.reset();
    }
  }
  post([callback = std::move(callback), error] {
    if (callback) callback(error);
  });
}

bool VSISignIn::handleURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  // The address is only recorded; the result is false for any input.
  handledURLs_.push_back(url);
  return false;
}

void VSISignIn::setNextOutcome(VSISignInOutcome outcome) {
  std::lock_guard lock(mutex_);
  nextOutcome_ = std::move(outcome);
}

void VSISignIn::setDisconnectError(std::optional<platform::Error> error) {
  std::lock_guard lock(mutex_);
  disconnectError_ = std::move(error);
}

std::vector<std::string> VSISignIn::requestedClientIDs() const {
  std::lock_guard lock(mutex_);
  return requestedClientIDs_;
}

std::vector<std::string> VSISignIn::handledURLs() const {
  std::lock_guard lock(mutex_);
  return handledURLs_;
}

void VSISignIn::resetForTesting(std::shared_ptr<platform::dispatch::Executor> executor) {
  std::lock_guard lock(mutex_);
  // Affects later posts only; callbacks already posted stay with the former executor.
  executor_ = std::move(executor);
  currentUser_.reset();
  nextOutcome_.reset();
  disconnectError_.reset();
  requestedClientIDs_.clear();
  handledURLs_.clear();
}

}  // namespace services
