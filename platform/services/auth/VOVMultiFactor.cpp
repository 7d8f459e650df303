/*
 * Passes one user's second-factor requests to the auth service, holding user and service weakly so
 * that neither is kept alive from here. Enrolling, unenrolling and getting a session need both: if
 * either is gone, the completion gets the service-gone error before the call returns. Reading the
 * enrolled factors needs only the user.
 */
#include "platform/services/auth/VOVMultiFactor.h"

#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVUser.h"

namespace services {

VOVMultiFactor::VOVMultiFactor(std::weak_ptr<VOVUser> user, std::weak_ptr<VOVAuth> auth)
    : user_(std::move(user)), auth_(std::move(auth)) {}

std::vector<std::shared_ptr<VOVMultiFactorInfo>> VOVMultiFactor::enrolledFactors() const {
  auto user = user_.lock();
  // record() copies under the user's lock, so the list is a snapshot, though its entries are
  // shared pointers.
  return user ? user->record().enrolledFactors : std::vector<std::shared_ptr<VOVMultiFactorInfo>>{};
}

void VOVMultiFactor::getSessionWithCompletion(VOVMultiFactorSessionCallback completion) {
  auto user = user_.lock();
  auto auth = auth_.lock();
  if (!user || !auth) {
    if (completion) completion(nullptr, VOVAuthError::serviceGone());
    return;
  }
  auth->getMultiFactorSession(user->uid(), std::move(completion));
}

void VOVMultiFactor::enrollWithAssertion(std::shared_ptr<VOVMultiFactorAssertion> assertion,
                                         std::optional<std::string> displayName, VOVAuthErrorCallback completion) {
  auto user = user_.lock();
  auto auth = auth_.lock();
  if (!user || !auth) {
    if (completion) completion(VOVAuthError::serviceGone());
    return;
  }
  auth->enrollSecondFactor(user->uid(), std::move(assertion), std::move(displayName), std::move(completion));
}

void VOVMultiFactor::unenrollWithInfo(std::shared_ptr<VOVMultiFactorInfo> info, VOVAuthErrorCallback completion) {
  auto user = user_.lock();
  auto auth = auth_.lock();
  if (!user || !auth) {
    if (completion) completion(VOVAuthError::serviceGone());
    return;
  }
  // A null info is passed on as an empty uid instead of being dereferenced.
  auth->unenrollSecondFactor(user->uid(), info ? info->uid : std::string(), std::move(completion));
}

}  // namespace services
