/*
 * Sends phone verification requests to the auth service and packs the resulting id and the typed
 * code into a credential. Each request first goes through service(), which either yields a live
 * service or reports the error, so a request never does both.
 */
#include "platform/services/auth/VOVPhoneAuthProvider.h"

#include "platform/services/auth/VOVAuth.h"

namespace services {

std::shared_ptr<VOVPhoneAuthProvider> VOVPhoneAuthProvider::provider(std::shared_ptr<VOVAuth> auth) {
  return std::make_shared<VOVPhoneAuthProvider>(auth ? auth : VOVAuth::auth());
}

VOVPhoneAuthProvider::VOVPhoneAuthProvider(std::weak_ptr<VOVAuth> auth) : auth_(std::move(auth)) {}

// Takes the completion by reference so that the caller still owns it and can move it into the
// service call afterwards. A null return means the failure was already reported, if there was a
// completion to report to.
std::shared_ptr<VOVAuth> VOVPhoneAuthProvider::service(const VOVVerificationResultCallback& completion) const {
  auto auth = auth_.lock();
  if (!auth && completion)
    completion(std::nullopt, VOVAuthError::serviceGone());
  return auth;
}

void VOVPhoneAuthProvider::verifyPhoneNumber(const std::string& phoneNumber, VOVVerificationResultCallback completion) {
  // The null session makes this the same service call as the overload below with no session.
  if (auto auth = service(completion)) auth->verifyPhoneNumber(phoneNumber, nullptr, std::move(completion));
}

void VOVPhoneAuthProvider::verifyPhoneNumber(const std::string& phoneNumber,
                                             std::shared_ptr<VOVMultiFactorSession> session,
                                             VOVVerificationResultCallback completion) {
  if (auto auth = service(completion)) auth->verifyPhoneNumber(phoneNumber, std::move(session), std::move(completion));
}

void VOVPhoneAuthProvider::verifyPhoneNumberWithMultiFactorInfo(std::shared_ptr<VOVMultiFactorInfo> info,
                                                                std::shared_ptr<VOVMultiFactorSession> session,
                                                                VOVVerificationResultCallback completion) {
  if (auto auth = service(completion))
    auth->verifyPhoneNumberWithMultiFactorInfo(std::move(info), std::move(session), std::move(completion));
}

std::shared_ptr<VOVAuthCredential> VOVPhoneAuthProvider::credentialWithVerificationID(
    const std::string& verificationID, const std::string& verificationCode) {
  // Only copies the strings, so even an empty id or code yields a credential here.
  auto credential = std::make_shared<VOVAuthCredential>();
  credential->provider = kVOVPhoneAuthProviderID;
  credential->verificationID = verificationID;
  credential->verificationCode = verificationCode;
  return credential;
}

}  // namespace services
