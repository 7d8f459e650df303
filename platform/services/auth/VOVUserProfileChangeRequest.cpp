/*
 * Collects profile changes for one uid and sends them to the auth service in a single call, or
 * answers service gone.
 */
#include "platform/services/auth/VOVUserProfileChangeRequest.h"

#include "platform/services/auth/VOVAuth.h"

namespace services {

VOVUserProfileChangeRequest::VOVUserProfileChangeRequest(std::weak_ptr<VOVAuth> auth, std::string uid)
    : auth_(std::move(auth)), uid_(std::move(uid)) {}

void VOVUserProfileChangeRequest::commitChangesWithCompletion(VOVAuthErrorCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    if (completion) completion(VOVAuthError::serviceGone());
    return;
  }
  // The fields are copied, so a second commit sends the same changes again.
  auth->commitProfileChanges(uid_, displayName_, photoURL_, std::move(completion));
}

}  // namespace services
