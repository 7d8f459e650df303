#pragma once
// A user's second factors: the enrolled ones, and enrolling and removing.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class VOVAuth;
class VOVUser;

class VOVMultiFactor {
 public:
  VOVMultiFactor(std::weak_ptr<VOVUser> user, std::weak_ptr<VOVAuth> auth);

  // In enrolment order.
  std::vector<std::shared_ptr<VOVMultiFactorInfo>> enrolledFactors() const;
  // A session in which a phone is verified for enrolment.
  void getSessionWithCompletion(VOVMultiFactorSessionCallback completion);
  void enrollWithAssertion(std::shared_ptr<VOVMultiFactorAssertion> assertion, std::optional<std::string> displayName,
                           VOVAuthErrorCallback completion);
  void unenrollWithInfo(std::shared_ptr<VOVMultiFactorInfo> info, VOVAuthErrorCallback completion);

 private:
  std::weak_ptr<VOVUser> user_;
  std::weak_ptr<VOVAuth> auth_;
};

}  // namespace services
