/*
 * Carries a stopped sign-in's hints and session until the caller has an assertion, then hands
 * session and assertion to the auth service, or answers with the service-gone error if the service
 * no longer exists.
 */
#include "platform/services/auth/VOVMultiFactorResolver.h"

#include "platform/services/auth/VOVAuth.h"

namespace services {

VOVMultiFactorResolver::VOVMultiFactorResolver(std::weak_ptr<VOVAuth> auth,
                                               std::vector<std::shared_ptr<VOVMultiFactorInfo>> hints,
                                               std::shared_ptr<VOVMultiFactorSession> session)
    : auth_(std::move(auth)), hints_(std::move(hints)), session_(std::move(session)) {}

void VOVMultiFactorResolver::resolveSignInWithAssertion(std::shared_ptr<VOVMultiFactorAssertion> assertion,
                                                        VOVAuthDataResultCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    if (completion) completion(nullptr, VOVAuthError::serviceGone());
    return;
  }
  // The session is copied, not moved, so a later call passes the same one.
  auth->resolveSignIn(session_, std::move(assertion), std::move(completion));
}

}  // namespace services
