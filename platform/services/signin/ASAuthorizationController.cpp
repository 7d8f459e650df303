/*
 * Performs Apple ID requests without a sheet: it records them, takes the outcome prepared for the
 * next call, and tells the delegate later through an executor. The executor, the outcome and the
 * record are shared by all controllers in the process and guarded by one mutex. An outcome has to
 * be set before performRequests, which consumes it at once, not at delivery.
 */
#include "platform/services/signin/ASAuthorizationController.h"

#include <mutex>

#include "platform/dispatch/MainLoop.h"

namespace services {

namespace {

struct Shared {
  std::mutex mutex;
  std::shared_ptr<platform::dispatch::Executor> executor;
  std::optional<ASAuthorizationOutcome> nextOutcome;
  std::vector<ASAuthorizationAppleIDRequest> performed;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

ASAuthorizationController::ASAuthorizationController(
    std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>> authorizationRequests)
    : requests_(std::move(authorizationRequests)) {}

void ASAuthorizationController::performRequests() {
  auto& s = shared();
  std::optional<ASAuthorizationOutcome> outcome;
  std::shared_ptr<platform::dispatch::Executor> executor;
  {
    std::lock_guard lock(s.mutex);
    // Copies each request, so later changes to it do not alter the record. Null entries are
    // skipped.
    for (const auto& request : requests_)
      if (request) s.performed.push_back(*request);
    outcome = std::move(s.nextOutcome);
    // Moving from an optional leaves it engaged, so it is cleared explicitly; otherwise the next
    // call would find a spent outcome.
    s.nextOutcome.reset();
    executor = s.executor;
  }
  // Throws std::bad_weak_ptr unless a shared_ptr owns the controller.
  auto self = shared_from_this();
  auto deliver = [self, outcome] {
    // The sheet would ask for its window first.
    if (auto provider = self->provider_.lock()) provider->presentationAnchorForAuthorizationController(*self);
    // Looked up at delivery, so a delegate destroyed in the meantime is simply not told.
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    // An error wins when both are set, and an outcome with neither counts as canceled. No outcome
    // at all is a different case, reported as not handled.
    if (outcome && outcome->credential && !outcome->error) {
      delegate->authorizationControllerDidCompleteWithAuthorization(*self, ASAuthorization{outcome->credential});
    } else if (outcome && outcome->error) {
      delegate->authorizationControllerDidCompleteWithError(*self, *outcome->error);
    } else if (outcome) {
      delegate->authorizationControllerDidCompleteWithError(
          *self, platform::Error{kASAuthorizationErrorDomain, kASAuthorizationErrorCanceled,
                                 "The user canceled the authorization.", {}});
    } else {
      delegate->authorizationControllerDidCompleteWithError(
          *self, platform::Error{kASAuthorizationErrorDomain, kASAuthorizationErrorNotHandled,
                                 "Sign in with Apple cannot be shown on this machine.", {}});
    }
  };
  if (executor) {
    executor->async(std::move(deliver));
  } else {
    platform::dispatch::main().async(std::move(deliver));
  }
}

void ASAuthorizationController::setNextOutcome(ASAuthorizationOutcome outcome) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.nextOutcome = std::move(outcome);
}

std::vector<ASAuthorizationAppleIDRequest> ASAuthorizationController::performedRequests() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.performed;
}

void ASAuthorizationController::resetForTesting(std::shared_ptr<platform::dispatch::Executor> executor) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  // Deliveries already queued stay with the executor they were given to.
  s.executor = std::move(executor);
  s.nextOutcome.reset();
  s.performed.clear();
}

}  // namespace services
