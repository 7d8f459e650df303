#pragma once
// Phone verification: a code "sent" by text message to a number (the
// service keeps the messages for tests to read), and the credential made
// from the verification id and the code the user typed.

#include <memory>
#include <string>

#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class VOVAuth;

class VOVPhoneAuthProvider {
 public:
  // For the default auth service, or the one given.
  static std::shared_ptr<VOVPhoneAuthProvider> provider(std::shared_ptr<VOVAuth> auth = nullptr);

  explicit VOVPhoneAuthProvider(std::weak_ptr<VOVAuth> auth);

  // Numbers in international form: "+" and 8 to 15 digits.
  void verifyPhoneNumber(const std::string& phoneNumber, VOVVerificationResultCallback completion);
  // For enrolment as a second factor, in the user's enrolment session.
  void verifyPhoneNumber(const std::string& phoneNumber, std::shared_ptr<VOVMultiFactorSession> session,
                         VOVVerificationResultCallback completion);
  // For a sign-in that stopped for a second factor: to the hint's number.
  void verifyPhoneNumberWithMultiFactorInfo(std::shared_ptr<VOVMultiFactorInfo> info,
                                            std::shared_ptr<VOVMultiFactorSession> session,
                                            VOVVerificationResultCallback completion);
  // Checked when used, not when made.
  static std::shared_ptr<VOVAuthCredential> credentialWithVerificationID(const std::string& verificationID,
                                                                        const std::string& verificationCode);

 private:
  std::shared_ptr<VOVAuth> service(const VOVVerificationResultCallback& completion) const;
  std::weak_ptr<VOVAuth> auth_;
};

}  // namespace services
