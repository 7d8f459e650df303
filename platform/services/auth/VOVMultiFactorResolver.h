#pragma once

#include <memory>
#include <vector>

#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class VOVAuth;

// The way to finish a sign-in that stopped for a second factor: the factors
// it may use, the session in which a code is sent, and the resolution.
class VOVMultiFactorResolver {
 public:
  VOVMultiFactorResolver(std::weak_ptr<VOVAuth> auth, std::vector<std::shared_ptr<VOVMultiFactorInfo>> hints,
                         std::shared_ptr<VOVMultiFactorSession> session);

  const std::vector<std::shared_ptr<VOVMultiFactorInfo>>& hints() const { return hints_; }
  const std::shared_ptr<VOVMultiFactorSession>& session() const { return session_; }
  void resolveSignInWithAssertion(std::shared_ptr<VOVMultiFactorAssertion> assertion,
                                  VOVAuthDataResultCallback completion);

 private:
  std::weak_ptr<VOVAuth> auth_;
  std::vector<std::shared_ptr<VOVMultiFactorInfo>> hints_;
  std::shared_ptr<VOVMultiFactorSession> session_;
};

}  // namespace services
