#pragma once
// The values the auth service hands out: users' provider data and metadata,
// sign-in and token results, second factors and their sessions, action-code
// settings, the mails and text messages it "sends", and the completion
// shapes of its operations.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/services/auth/VOVAuthCredential.h"
#include "platform/services/auth/VOVAuthError.h"

namespace services {

class VOVUser;

// One identity linked to a user ("password" with the e-mail as uid, "phone"
// with the number, or an outside provider's account).
struct VOVUserInfo {
  std::string providerID;
  std::string uid;
  std::optional<std::string> displayName;
  std::optional<std::string> email;
  std::optional<std::string> phoneNumber;
  std::optional<std::string> photoURL;
};

struct VOVUserMetadata {
  std::optional<platform::Date> creationDate;
  std::optional<platform::Date> lastSignInDate;
};

class VOVMultiFactorInfo {
 public:
  virtual ~VOVMultiFactorInfo() = default;
  std::string uid;
  std::optional<std::string> displayName;
  platform::Date enrollmentDate;
  std::string factorID = "phone";
};

// The only kind of second factor: a phone that receives codes.
class VOVPhoneMultiFactorInfo : public VOVMultiFactorInfo {
 public:
  std::string phoneNumber;
};

// Names one enrolment or one second-factor sign-in in progress.
struct VOVMultiFactorSession {
  std::string identifier;
};

struct VOVMultiFactorAssertion {
  std::string factorID = "phone";
  std::shared_ptr<VOVAuthCredential> credential;
};

class VOVPhoneMultiFactorGenerator {
 public:
  static std::shared_ptr<VOVMultiFactorAssertion> assertionWithCredential(std::shared_ptr<VOVAuthCredential> credential) {
    auto assertion = std::make_shared<VOVMultiFactorAssertion>();
    assertion->credential = std::move(credential);
    return assertion;
  }
};

// Everything the service knows of a user, as a user object shows it.
struct VOVUserRecord {
  std::string uid;
  std::optional<std::string> email;
  bool emailVerified = false;
  std::optional<std::string> displayName;
  std::optional<std::string> photoURL;
  std::optional<std::string> phoneNumber;
  bool isAnonymous = false;
  VOVUserMetadata metadata;
  std::vector<VOVUserInfo> providerData;
  std::vector<std::shared_ptr<VOVMultiFactorInfo>> enrolledFactors;
  platform::Dictionary customClaims;
};

struct VOVAdditionalUserInfo {
  std::string providerID;
  bool isNewUser = false;
};

struct VOVAuthDataResult {
  std::shared_ptr<VOVUser> user;
  VOVAdditionalUserInfo additionalUserInfo;
};

struct VOVAuthTokenResult {
  std::string token;
  platform::Date expirationDate;
  platform::Date authDate;
  platform::Date issuedAtDate;
  std::string signInProvider;
  std::optional<std::string> signInSecondFactor;
  platform::Dictionary claims;
};

// Where the links of a verification mail lead.
struct VOVActionCodeSettings {
  std::optional<std::string> URL;
  bool handleCodeInApp = false;
  std::optional<std::string> dynamicLinkDomain;
  std::optional<std::string> iOSBundleID;
  std::optional<std::string> androidPackageName;
  bool androidInstallIfNotAvailable = false;
  std::optional<std::string> androidMinimumVersion;

  void setAndroidPackageName(std::string name, bool installIfNotAvailable, std::optional<std::string> minimumVersion) {
    androidPackageName = std::move(name);
    androidInstallIfNotAvailable = installIfNotAvailable;
    androidMinimumVersion = std::move(minimumVersion);
  }
  // The settings as the outbox keeps them (keys only for what was set).
  platform::Dictionary dictionary() const;
};

// A mail the service would have sent: "VERIFY_EMAIL", "PASSWORD_RESET" or
// "VERIFY_AND_CHANGE_EMAIL", with its one-time code.
struct VOVAuthMail {
  std::int64_t id = 0;
  std::string kind;
  std::string recipient;
  std::string code;
  std::string uid;
  std::optional<std::string> newEmail;
  std::optional<std::string> languageCode;
  platform::Dictionary settings;
  platform::Date sentAt;
};

// A text message with a verification code.
struct VOVAuthTextMessage {
  std::string verificationID;
  std::string phoneNumber;
  std::string code;
  std::string purpose;  // "SIGN_IN", "ENROLL" or "SECOND_FACTOR"
  platform::Date sentAt;
};

// What an outside provider says about the account behind a token.
struct VOVProviderAccount {
  std::string uid;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<std::string> photoURL;
};

// The outcome a test gives an outside provider's token or sign-in page:
// an account, or an error (a cancelled page, a refused token).
struct VOVProviderOutcome {
  std::optional<VOVProviderAccount> account;
  std::optional<VOVAuthError> error;
};

using VOVAuthDataResultCallback =
    std::function<void(std::shared_ptr<VOVAuthDataResult> result, std::optional<VOVAuthError> error)>;
using VOVAuthErrorCallback = std::function<void(std::optional<VOVAuthError> error)>;
using VOVAuthTokenCallback = std::function<void(std::optional<std::string> token, std::optional<VOVAuthError> error)>;
using VOVAuthTokenResultCallback =
    std::function<void(std::optional<VOVAuthTokenResult> result, std::optional<VOVAuthError> error)>;
using VOVVerificationResultCallback =
    std::function<void(std::optional<std::string> verificationID, std::optional<VOVAuthError> error)>;
using VOVMultiFactorSessionCallback =
    std::function<void(std::shared_ptr<VOVMultiFactorSession> session, std::optional<VOVAuthError> error)>;
using VOVAuthCredentialCallback =
    std::function<void(std::shared_ptr<VOVAuthCredential> credential, std::optional<VOVAuthError> error)>;

}  // namespace services
