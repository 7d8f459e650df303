#pragma once
// The errors of the local auth service: domain, code and text, and for a
// sign-in that needs a second factor the resolver that finishes it (what the
// user info holds under kVOVAuthErrorUserInfoMultiFactorResolverKey).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace services {

class VOVMultiFactorResolver;

inline constexpr const char* kVOVAuthErrorDomain = "VOVAuthErrorDomain";
inline constexpr const char* kVOVAuthErrorUserInfoMultiFactorResolverKey = "VOVAuthErrorUserInfoMultiFactorResolverKey";

enum VOVAuthErrorCode : std::int64_t {
  kVOVAuthErrorInvalidEmail = 17001,
  kVOVAuthErrorEmailAlreadyInUse = 17002,
  kVOVAuthErrorWeakPassword = 17003,
  kVOVAuthErrorWrongPassword = 17004,
  kVOVAuthErrorUserNotFound = 17005,
  kVOVAuthErrorInvalidCustomToken = 17006,
  kVOVAuthErrorInvalidCredential = 17007,
  kVOVAuthErrorRequiresRecentLogin = 17008,
  kVOVAuthErrorNoSignedInUser = 17009,
  kVOVAuthErrorUserTokenExpired = 17010,
  kVOVAuthErrorProviderAlreadyLinked = 17011,
  kVOVAuthErrorCredentialAlreadyInUse = 17012,
  kVOVAuthErrorUserMismatch = 17013,
  kVOVAuthErrorInvalidPhoneNumber = 17014,
  kVOVAuthErrorInvalidVerificationID = 17015,
  kVOVAuthErrorInvalidVerificationCode = 17016,
  kVOVAuthErrorSessionExpired = 17017,
  kVOVAuthErrorMissingEmail = 17018,
  kVOVAuthErrorInvalidActionCode = 17019,
  kVOVAuthErrorWebContextCancelled = 17020,
  kVOVAuthErrorInvalidMultiFactorSession = 17021,
  kVOVAuthErrorMultiFactorInfoNotFound = 17022,
  kVOVAuthErrorSecondFactorAlreadyEnrolled = 17023,
  kVOVAuthErrorInternal = 17024,
  kVOVAuthErrorAccountExistsWithDifferentCredential = 17025,
  kVOVAuthErrorTooManyRequests = 17026,
  kVOVAuthErrorSecondFactorRequired = 17078,
};

struct VOVAuthError : platform::Error {
  VOVAuthError() = default;
  VOVAuthError(std::int64_t code, std::string description);

  // Set only for kVOVAuthErrorSecondFactorRequired.
  std::shared_ptr<VOVMultiFactorResolver> multiFactorResolver;

  // What an object of the service answers once the service is gone.
  static VOVAuthError serviceGone();

  const std::string& localizedDescription() const { return description; }
  // The whole error in one line: Error Domain=<domain> Code=<code>
  // "<text>" and, with a resolver, its user-info key.
  std::string fullDescription() const;
};

}  // namespace services
