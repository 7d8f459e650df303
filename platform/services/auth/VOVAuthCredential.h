#pragma once
// What proves an identity to the auth service, as the providers make it:
// e-mail and password, a phone verification and its code, or the tokens of
// an outside provider. Opaque to callers; the service reads it.

#include <memory>
#include <optional>
#include <string>

namespace services {

// Provider identifiers as they appear in ID tokens and provider data.
inline constexpr const char* kVOVEmailAuthProviderID = "password";
inline constexpr const char* kVOVPhoneAuthProviderID = "phone";
inline constexpr const char* kVOVAnonymousProviderID = "anonymous";
inline constexpr const char* kVOVCustomProviderID = "custom";
inline constexpr const char* kVOVVevuzoAuthProviderID = "vevuzo.com";
inline constexpr const char* kVOVFacebookAuthProviderID = "facebook.com";
inline constexpr const char* kVOVAppleAuthProviderID = "apple.com";
inline constexpr const char* kVOVMicrosoftAuthProviderID = "microsoft.com";

class VOVAuthCredential {
 public:
  std::string provider;  // one of the identifiers above, or an OAuth provider's
  std::string email;
  std::string password;
  std::string idToken;
  std::string accessToken;
  std::string rawNonce;
  std::string verificationID;
  std::string verificationCode;
};

class VOVEmailAuthProvider {
 public:
  static std::shared_ptr<VOVAuthCredential> credentialWithEmail(std::string email, std::string password);
};

class VOVVevuzoAuthProvider {
 public:
  static std::shared_ptr<VOVAuthCredential> credentialWithIDToken(std::string idToken, std::string accessToken);
};

class VOVFacebookAuthProvider {
 public:
  static std::shared_ptr<VOVAuthCredential> credentialWithAccessToken(std::string accessToken);
};

}  // namespace services
