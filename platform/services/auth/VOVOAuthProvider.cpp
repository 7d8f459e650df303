/*
 * Builds credentials from an outside provider's tokens, and asks the auth service for one through
 * a sign-in page. The token path is static and needs no service; the page path sends the provider
 * id with the parameters and scopes held at that moment, so these must be set before the call.
 */
#include "platform/services/auth/VOVOAuthProvider.h"

#include "platform/services/auth/VOVAuth.h"

namespace services {

std::shared_ptr<VOVOAuthProvider> VOVOAuthProvider::providerWithProviderID(const std::string& providerID,
                                                                          std::shared_ptr<VOVAuth> auth) {
  // The provider keeps only a weak pointer, so a caller who gives a service must keep it alive.
  return std::make_shared<VOVOAuthProvider>(providerID, auth ? auth : VOVAuth::auth());
}

std::shared_ptr<VOVAuthCredential> VOVOAuthProvider::credentialWithProviderID(const std::string& providerID,
                                                                             const std::string& idToken,
                                                                             const std::string& rawNonce) {
  // The empty braces become an empty access token.
  return credentialWithProviderID(providerID, idToken, rawNonce, {});
}

std::shared_ptr<VOVAuthCredential> VOVOAuthProvider::credentialWithProviderID(const std::string& providerID,
                                                                             const std::string& idToken,
                                                                             const std::string& rawNonce,
                                                                             const std::string& accessToken) {
  auto credential = std::make_shared<VOVAuthCredential>();
  credential->provider = providerID;
  credential->idToken = idToken;
  credential->rawNonce = rawNonce;
  credential->accessToken = accessToken;
  return credential;
}

VOVOAuthProvider::VOVOAuthProvider(std::string providerID, std::weak_ptr<VOVAuth> auth)
    : providerID_(std::move(providerID)), auth_(std::move(auth)) {}

void VOVOAuthProvider::getCredentialWithUIDelegate(VOVAuthCredentialCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    if (completion) completion(nullptr, VOVAuthError::serviceGone());
    return;
  }
  // Parameters and scopes are not moved from, so the provider can be used again with the same
  // settings.
  auth->signInPageCredential(providerID_, customParameters_, scopes_, std::move(completion));
}

}  // namespace services
