#pragma once
// Sign-in with an outside provider through its sign-in page (Microsoft and
// other OAuth providers), and credentials from an outside provider's ID
// token (Apple). No sign-in page can be shown on this machine: the page's
// outcome is what the service was told with setSignInPageOutcome.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class VOVAuth;

class VOVOAuthProvider {
 public:
  // For the default auth service, or the one given.
  static std::shared_ptr<VOVOAuthProvider> providerWithProviderID(const std::string& providerID,
                                                                 std::shared_ptr<VOVAuth> auth = nullptr);
  static std::shared_ptr<VOVAuthCredential> credentialWithProviderID(const std::string& providerID,
                                                                    const std::string& idToken,
                                                                    const std::string& rawNonce);
  static std::shared_ptr<VOVAuthCredential> credentialWithProviderID(const std::string& providerID,
                                                                    const std::string& idToken,
                                                                    const std::string& rawNonce,
                                                                    const std::string& accessToken);

  VOVOAuthProvider(std::string providerID, std::weak_ptr<VOVAuth> auth);

  const std::string& providerID() const { return providerID_; }
  void setCustomParameters(platform::Dictionary parameters) { customParameters_ = std::move(parameters); }
  const platform::Dictionary& customParameters() const { return customParameters_; }
  void setScopes(std::vector<std::string> scopes) { scopes_ = std::move(scopes); }
  const std::vector<std::string>& scopes() const { return scopes_; }

  // Runs the provider's sign-in page; the completion gets a credential for
  // signInWithCredential, or the page's error.
  void getCredentialWithUIDelegate(VOVAuthCredentialCallback completion);

 private:
  std::string providerID_;
  std::weak_ptr<VOVAuth> auth_;
  platform::Dictionary customParameters_;
  std::vector<std::string> scopes_;
};

}  // namespace services
