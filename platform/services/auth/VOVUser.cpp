/*
 * Shows a signed-in user's fields from a mutex-guarded record and forwards operations on the
 * account to the auth service by uid. The operations never write the record themselves: it changes
 * only through setRecord(), so the getters show the old values until that is called. The service
 * is held weakly, and each forwarded operation locks it through service() first.
 */
#include "platform/services/auth/VOVUser.h"

#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVMultiFactor.h"
#include "platform/services/auth/VOVUserProfileChangeRequest.h"

namespace services {

VOVUser::VOVUser(std::weak_ptr<VOVAuth> auth, VOVUserRecord record) : auth_(std::move(auth)), record_(std::move(record)) {}

std::string VOVUser::uid() const {
  // Each getter returns a copy and frees the mutex on return. The mutex is not recursive, so code
  // holding it must not call another getter; the operations below call uid() without holding it.
  std::lock_guard lock(mutex_);
  return record_.uid;
}
std::optional<std::string> VOVUser::displayName() const {
  std::lock_guard lock(mutex_);
  return record_.displayName;
}
std::optional<std::string> VOVUser::email() const {
  std::lock_guard lock(mutex_);
  return record_.email;
}
bool VOVUser::isEmailVerified() const {
  std::lock_guard lock(mutex_);
  return record_.emailVerified;
}
std::optional<std::string> VOVUser::phoneNumber() const {
  std::lock_guard lock(mutex_);
  return record_.phoneNumber;
}
std::optional<std::string> VOVUser::photoURL() const {
  std::lock_guard lock(mutex_);
  return record_.photoURL;
}
bool VOVUser::isAnonymous() const {
  std::lock_guard lock(mutex_);
  return record_.isAnonymous;
}
VOVUserMetadata VOVUser::metadata() const {
  std::lock_guard lock(mutex_);
  return record_.metadata;
}
std::vector<VOVUserInfo> VOVUser::providerData() const {
  std::lock_guard lock(mutex_);
  return record_.providerData;
}
// Copies all fields under one lock, so they belong together. Separate calls such as email() and
// then isEmailVerified() may straddle a setRecord() and mix two records.
VOVUserRecord VOVUser::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}
void VOVUser::setRecord(VOVUserRecord record) {
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

// Runs the failure callback before returning and without holding the mutex, so the callback may
// read this user's fields. The returned shared pointer keeps the service alive for the caller's
// call.
std::shared_ptr<VOVAuth> VOVUser::service(const VOVAuthErrorCallback& failure) const {
  auto auth = auth_.lock();
  if (!auth && failure) failure(VOVAuthError::serviceGone());
  return auth;
}

void VOVUser::getIDTokenWithCompletion(VOVAuthTokenCallback completion) {
  getIDTokenForcingRefresh(false, std::move(completion));
}

void VOVUser::getIDTokenForcingRefresh(bool forceRefresh, VOVAuthTokenCallback completion) {
  // service() reports an error alone, while this completion also takes a token, so the lambda adds
  // the empty token. It can capture by reference because service() calls it, if at all, before
  // returning, and the completion is moved only after that. The lambda itself is never empty,
  // hence its own check for an empty completion.
  if (auto auth = service([&](auto e) { if (completion) completion(std::nullopt, e); }))
    auth->getIDToken(uid(), forceRefresh, std::move(completion));
}

void VOVUser::getIDTokenResultWithCompletion(VOVAuthTokenResultCallback completion) {
  getIDTokenResultForcingRefresh(false, std::move(completion));
}

void VOVUser::getIDTokenResultForcingRefresh(bool forceRefresh, VOVAuthTokenResultCallback completion) {
  if (auto auth = service([&](auto e) { if (completion) completion(std::nullopt, e); }))
    auth->getIDTokenResult(uid(), forceRefresh, std::move(completion));
}

void VOVUser::reloadWithCompletion(VOVAuthErrorCallback completion) {
  if (auto auth = service(completion)) auth->reloadUser(uid(), std::move(completion));
}

std::shared_ptr<VOVUserProfileChangeRequest> VOVUser::profileChangeRequest() {
  // The request gets the uid and the weak service pointer, not this user, so it can still be
  // committed after the user object is gone.
  return std::make_shared<VOVUserProfileChangeRequest>(auth_, uid());
}

void VOVUser::updateEmail(const std::string& email, VOVAuthErrorCallback completion) {
  if (auto auth = service(completion)) auth->updateEmail(uid(), email, std::move(completion));
}

void VOVUser::sendEmailVerificationBeforeUpdatingEmail(const std::string& email, VOVAuthErrorCallback completion) {
  if (auto auth = service(completion)) auth->sendEmailVerificationBeforeUpdatingEmail(uid(), email, std::move(completion));
}

void VOVUser::sendEmailVerificationWithCompletion(VOVAuthErrorCallback completion) {
  // No settings are given here; otherwise this is the same service call as in the variant below.
  if (auto auth = service(completion)) auth->sendEmailVerification(uid(), std::nullopt, std::move(completion));
}

void VOVUser::sendEmailVerificationWithActionCodeSettings(const VOVActionCodeSettings& settings,
                                                          VOVAuthErrorCallback completion) {
  if (auto auth = service(completion)) auth->sendEmailVerification(uid(), settings, std::move(completion));
}

void VOVUser::updatePassword(const std::string& password, VOVAuthErrorCallback completion) {
  if (auto auth = service(completion)) auth->updatePassword(uid(), password, std::move(completion));
}

void VOVUser::deleteWithCompletion(VOVAuthErrorCallback completion) {
  if (auto auth = service(completion)) auth->deleteUser(uid(), std::move(completion));
}

void VOVUser::reauthenticateWithCredential(std::shared_ptr<VOVAuthCredential> credential,
                                           VOVAuthDataResultCallback completion) {
  // As for the tokens, the lambda adapts the error-only callback, here with a null result.
  if (auto auth = service([&](auto e) { if (completion) completion(nullptr, e); }))
    auth->reauthenticate(uid(), std::move(credential), std::move(completion));
}

void VOVUser::linkWithCredential(std::shared_ptr<VOVAuthCredential> credential, VOVAuthDataResultCallback completion) {
  if (auto auth = service([&](auto e) { if (completion) completion(nullptr, e); }))
    auth->link(uid(), std::move(credential), std::move(completion));
}

// Makes a new object at each call, holding this user weakly. A user not owned by a shared_ptr
// gives an empty weak pointer, so the object would list no factors and answer service gone.
std::shared_ptr<VOVMultiFactor> VOVUser::multiFactor() { return std::make_shared<VOVMultiFactor>(weak_from_this(), auth_); }

}  // namespace services
