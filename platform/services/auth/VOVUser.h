#pragma once
// A user of the auth service as the signed-in session shows it. The fields
// are those of the last sign-in, change or reload; operations go to the
// service, which answers on its executor.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class VOVAuth;
class VOVMultiFactor;
class VOVUserProfileChangeRequest;

class VOVUser : public std::enable_shared_from_this<VOVUser> {
 public:
  VOVUser(std::weak_ptr<VOVAuth> auth, VOVUserRecord record);

  std::string uid() const;
  std::optional<std::string> displayName() const;
  std::optional<std::string> email() const;
  bool isEmailVerified() const;
  std::optional<std::string> phoneNumber() const;
  std::optional<std::string> photoURL() const;
  bool isAnonymous() const;
  VOVUserMetadata metadata() const;
  std::vector<VOVUserInfo> providerData() const;
  VOVUserRecord record() const;

  void getIDTokenWithCompletion(VOVAuthTokenCallback completion);
  void getIDTokenForcingRefresh(bool forceRefresh, VOVAuthTokenCallback completion);
  void getIDTokenResultWithCompletion(VOVAuthTokenResultCallback completion);
  void getIDTokenResultForcingRefresh(bool forceRefresh, VOVAuthTokenResultCallback completion);
  void reloadWithCompletion(VOVAuthErrorCallback completion);
  std::shared_ptr<VOVUserProfileChangeRequest> profileChangeRequest();
  void updateEmail(const std::string& email, VOVAuthErrorCallback completion);
  void sendEmailVerificationBeforeUpdatingEmail(const std::string& email, VOVAuthErrorCallback completion);
  void sendEmailVerificationWithCompletion(VOVAuthErrorCallback completion);
  void sendEmailVerificationWithActionCodeSettings(const VOVActionCodeSettings& settings,
                                                   VOVAuthErrorCallback completion);
  void updatePassword(const std::string& password, VOVAuthErrorCallback completion);
  void deleteWithCompletion(VOVAuthErrorCallback completion);
  void reauthenticateWithCredential(std::shared_ptr<VOVAuthCredential> credential,
                                    VOVAuthDataResultCallback completion);
  void linkWithCredential(std::shared_ptr<VOVAuthCredential> credential, VOVAuthDataResultCallback completion);
  std::shared_ptr<VOVMultiFactor> multiFactor();

  // The service's update of what the user object shows.
  void setRecord(VOVUserRecord record);

 private:
  // The service, or nothing when it is gone (the completion then gets an
  // error on the calling thread).
  std::shared_ptr<VOVAuth> service(const VOVAuthErrorCallback& failure) const;

  std::weak_ptr<VOVAuth> auth_;
  mutable std::mutex mutex_;
  VOVUserRecord record_;
};

}  // namespace services
