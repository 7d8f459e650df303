/*
 * Builds the proof as one digest over both texts, nonce first with no separator, so the ASCII
 * letter case of either one never changes it.
 */
#include "platform/storekit/Transaction.h"

#include "platform/foundation/Ascii.h"
#include "platform/security/Digest.h"

namespace platform::storekit {

Data Transaction::deviceVerificationFor(std::string_view nonce, std::string_view deviceVerificationID) {
  const std::string input = asciiLowercase(nonce) + asciiLowercase(deviceVerificationID);
  return security::digest(security::DigestAlgorithm::SHA384, input);
}

}  // namespace platform::storekit
