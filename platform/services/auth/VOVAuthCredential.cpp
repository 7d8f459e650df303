/*
 * Packs sign-in proofs into a fresh shared credential, stamped with the provider identifier.
 * Nothing is checked here, and fields a factory does not set stay empty.
 */
#include "platform/services/auth/VOVAuthCredential.h"

namespace services {

std::shared_ptr<VOVAuthCredential> VOVEmailAuthProvider::credentialWithEmail(std::string email, std::string password) {
  auto credential = std::make_shared<VOVAuthCredential>();
  credential->provider = kVOVEmailAuthProviderID;
  credential->email = std::move(email);
  credential->password = std::move(password);
  return credential;
}

std::shared_ptr<VOVAuthCredential> VOVVevuzoAuthProvider::credentialWithIDToken(std::string idToken,
                                                                                 std::string accessToken) {
  auto credential = std::make_shared<VOVAuthCredential>();
  credential->provider = kVOVVevuzoAuthProviderID;
  // Both tokens are kept because the service goes by the ID token and falls back to the access
  // token.
  credential->idToken = std::move(idToken);
  credential->accessToken = std::move(accessToken);
  return credential;
}

std::shared_ptr<VOVAuthCredential> VOVFacebookAuthProvider::credentialWithAccessToken(std::string accessToken) {
  auto credential = std::make_shared<VOVAuthCredential>();
  credential->provider = kVOVFacebookAuthProviderID;
  // With no ID token set, this one stands for the account.
  credential->accessToken = std::move(accessToken);
  return credential;
}

}  // namespace services
