/*
 * Builds errors in the auth service's single domain and renders them as one line of text.
 */
#include "platform/services/auth/VOVAuthError.h"

#include "platform/foundation/Log.h"

namespace services {

VOVAuthError::VOVAuthError(std::int64_t code, std::string text)
    : platform::Error{kVOVAuthErrorDomain, code, std::move(text), {}} {}

VOVAuthError VOVAuthError::serviceGone() {
  return VOVAuthError(kVOVAuthErrorInternal, "The auth service is no longer running.");
}

std::string VOVAuthError::fullDescription() const {
  std::string line = platform::format("Error Domain=%s Code=%lld \"%s\"", domain.c_str(), static_cast<long long>(code),
                                      description.c_str());
  // Only the key is printed, never the resolver itself, so the line just shows that a second
  // factor can finish the sign-in.
  if (multiFactorResolver) line += std::string(" UserInfo={") + kVOVAuthErrorUserInfoMultiFactorResolverKey + "}";
  return line;
}

}  // namespace services
