#pragma once
// The local auth service: users with e-mail and password (salted PBKDF2
// hashes), anonymous, phone, custom-token and outside-provider users, the
// signed-in session with its ID token, second factors, and the mails and
// text messages the service would send, all kept in one SQLite file of the
// sandbox so that users and the session survive a restart.
//
// Every completion and listener call runs on the service's executor, never
// inside the call that caused it; every time comes from its clock. Outside
// providers cannot be reached from this machine: what their tokens and
// sign-in pages yield is set with setProviderOutcome and
// setSignInPageOutcome.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"
#include "platform/services/auth/VOVAuthCredential.h"
#include "platform/services/auth/VOVAuthError.h"
#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class ServiceDatabase;
class VOVAuth;
class VOVOptions;
class VOVUser;

// Listeners get the service and the signed-in user (null when signed out).
using VOVAuthStateDidChangeListener = std::function<void(VOVAuth& auth, std::shared_ptr<VOVUser> user)>;
using VOVIDTokenDidChangeListener = std::function<void(VOVAuth& auth, std::shared_ptr<VOVUser> user)>;
using VOVAuthListenerHandle = std::uint64_t;

class VOVAuth : public std::enable_shared_from_this<VOVAuth> {
 public:
  struct Options {
    std::filesystem::path databasePath;                      // empty: defaultDatabasePath(current sandbox)
    std::shared_ptr<platform::dispatch::Clock> clock;        // empty: the system clock
    std::shared_ptr<platform::dispatch::Executor> executor;  // empty: a serial queue "VOVAuth"
    int passwordIterations = 100'000;                        // PBKDF2 rounds of new hashes
    std::string projectID = "local";                         // the audience of ID tokens
    // The HMAC-SHA256 key custom tokens must be signed with, at least
    // kMinimumCustomTokenKeyLength bytes; without one (or with a shorter
    // one) every custom token is refused.
    platform::Data customTokenKey;
    // What the "iss" of a custom token must say; empty: the project id.
    std::string customTokenIssuer;
  };

  // Seconds an ID token lives, and how long a sign-in counts as recent for
  // e-mail, password and account changes.
  static constexpr double kTokenLifetime = 3600;
  static constexpr double kRecentSignInWindow = 300;
  // How long a verification code or a second-factor sign-in stays valid.
  static constexpr double kVerificationLifetime = 600;
  // Custom tokens: the shortest key, the longest token, the longest
  // lifetime from "iat" to "exp", and how far the clocks of the token's
  // maker and ours may differ.
  static constexpr std::size_t kMinimumCustomTokenKeyLength = 32;
  static constexpr std::size_t kMaximumCustomTokenLength = 8192;
  static constexpr double kCustomTokenMaximumLifetime = 3600;
  static constexpr double kCustomTokenClockSkew = 60;
  // Wrong passwords: this many in a row are answered as such; each one
  // after them locks the account for a delay that starts at
  // kPasswordLockBase and doubles up to kPasswordLockMaximum.
  static constexpr int kFreePasswordFailures = 5;
  static constexpr double kPasswordLockBase = 30;
  static constexpr double kPasswordLockMaximum = 3600;

  static std::shared_ptr<VOVAuth> create();
  static std::shared_ptr<VOVAuth> create(Options options);
  // The process default, rooted in the current sandbox, made on first use.
  static std::shared_ptr<VOVAuth> auth();
  // Replaces the process default (tests); null makes the next auth() build
  // a fresh one.
  static void setAuth(std::shared_ptr<VOVAuth> auth);
  static std::filesystem::path defaultDatabasePath(const platform::Sandbox& sandbox);
  // The file in the data folder that holds the custom-token key.
  static std::filesystem::path customTokenKeyPath(const platform::Sandbox& sandbox);
  // What the process default is made with: the app's project id; the
  // custom-token key from customTokenKeyPath (its bytes, a final line end
  // left out), else from the service plist's "AUTH_CUSTOM_TOKEN_KEY" (data,
  // or the bytes of a string); the issuer from "AUTH_CUSTOM_TOKEN_ISSUER".
  static Options defaultOptions(const platform::Sandbox& sandbox, const VOVOptions* app);

  ~VOVAuth();

  bool isAvailable() const { return database_ != nullptr; }
  platform::dispatch::Executor& executor() const { return *executor_; }
  platform::dispatch::Clock& clock() const { return *clock_; }

  // ---- the session
  std::shared_ptr<VOVUser> currentUser() const;

  // Called once with the state at registration, then whenever the signed-in
  // user changes (sign-in of another user, sign-out, deletion).
  VOVAuthListenerHandle addAuthStateDidChangeListener(VOVAuthStateDidChangeListener listener);
  // Called once at registration, then whenever the ID token changes (every
  // sign-in, sign-out, refresh, and changes of what the token says).
  VOVAuthListenerHandle addIDTokenDidChangeListener(VOVIDTokenDidChangeListener listener);
  // Either kind; calls already queued for a removed listener are dropped.
  void removeListener(VOVAuthListenerHandle handle);

  // ---- signing in and out
  void createUserWithEmail(const std::string& email, const std::string& password, VOVAuthDataResultCallback completion);
  // After kFreePasswordFailures wrong passwords in a row for an account,
  // its password sign-ins (also by credential and re-authentication) answer
  // kVOVAuthErrorTooManyRequests, without looking at the password, until the
  // account's delay has passed; the count survives restarts and a right
  // password clears it.
  void signInWithEmail(const std::string& email, const std::string& password, VOVAuthDataResultCallback completion);
  // A JSON Web Token signed with HS256 and the custom-token key whose
  // claims hold "uid" (1 to 128 characters), "iss" (the custom-token
  // issuer), "aud" (the project id), "iat" and "exp" (seconds since 1970,
  // at most an hour apart; "exp" not reached, "iat" and an optional "nbf"
  // not ahead of now), and optionally "claims" (a dictionary added to the ID
  // token). Anything else fails with kVOVAuthErrorInvalidCustomToken.
  void signInWithCustomToken(const std::string& token, VOVAuthDataResultCallback completion);
  // Signed in anonymously already: the same user again.
  void signInAnonymouslyWithCompletion(VOVAuthDataResultCallback completion);
  void signInWithCredential(std::shared_ptr<VOVAuthCredential> credential, VOVAuthDataResultCallback completion);
  bool signOut(platform::Error* error = nullptr);

  // ---- mails and settings
  void sendPasswordResetWithEmail(const std::string& email, VOVAuthErrorCallback completion);
  // Completes a "VERIFY_EMAIL" or "VERIFY_AND_CHANGE_EMAIL" mail.
  void applyActionCode(const std::string& code, VOVAuthErrorCallback completion);
  // Completes a "PASSWORD_RESET" mail.
  void confirmPasswordReset(const std::string& code, const std::string& newPassword,
                            VOVAuthErrorCallback completion);
  // The language of the mails and messages sent from now on.
  void setLanguageCode(std::optional<std::string> code);
  std::optional<std::string> languageCode() const;
  // Recorded and logged: the local service keeps answering itself.
  void useEmulatorWithHost(const std::string& host, std::int64_t port);
  std::optional<std::pair<std::string, std::int64_t>> emulator() const;

  // ---- what tests read and set
  std::vector<VOVAuthMail> outbox() const;
  std::vector<VOVAuthTextMessage> sentTextMessages() const;
  // What an outside provider's token (its ID token, else its access token)
  // stands for. Without an outcome, an ID token that reads as a JSON Web
  // Token with "sub" names that account ("email", "name", "picture"; an
  // Apple token's "nonce" must be the SHA-256 of the credential's raw
  // nonce); any other token is refused.
  void setProviderOutcome(const std::string& providerID, const std::string& token, VOVProviderOutcome outcome);
  // What the next sign-in page of the provider yields (see
  // VOVOAuthProvider); without one the page "cannot be shown" and the flow
  // fails with kVOVAuthErrorWebContextCancelled.
  void setSignInPageOutcome(const std::string& providerID, VOVProviderOutcome outcome);
  struct SignInPageRequest {
    std::string providerID;
    platform::Dictionary customParameters;
    std::vector<std::string> scopes;
  };
  std::vector<SignInPageRequest> signInPageRequests() const;
  // The next call of the named operation fails with the error instead of
  // running. Names: the operations' first words ("signInWithEmail",
  // "signOut", "getIDToken", "getIDTokenResult", "reload", "commitChanges",
  // "updateEmail", "updatePassword", "delete", "sendEmailVerification",
  // "sendPasswordResetWithEmail", "verifyPhoneNumber", "getSession",
  // "enrollWithAssertion", "unenrollWithInfo", "resolveSignIn",
  // "getCredential", "reauthenticate", "link", ...).
  void injectFailure(const std::string& operation, VOVAuthError error);

  // ---- used by users, providers and resolvers
  void getIDToken(const std::string& uid, bool forceRefresh, VOVAuthTokenCallback completion);
  void getIDTokenResult(const std::string& uid, bool forceRefresh, VOVAuthTokenResultCallback completion);
  void reloadUser(const std::string& uid, VOVAuthErrorCallback completion);
  void commitProfileChanges(const std::string& uid, std::optional<std::optional<std::string>> displayName,
                            std::optional<std::optional<std::string>> photoURL, VOVAuthErrorCallback completion);
  void updateEmail(const std::string& uid, const std::string& email, VOVAuthErrorCallback completion);
  void sendEmailVerification(const std::string& uid, std::optional<VOVActionCodeSettings> settings,
                             VOVAuthErrorCallback completion);
  void sendEmailVerificationBeforeUpdatingEmail(const std::string& uid, const std::string& email,
                                                VOVAuthErrorCallback completion);
  void updatePassword(const std::string& uid, const std::string& password, VOVAuthErrorCallback completion);
  void deleteUser(const std::string& uid, VOVAuthErrorCallback completion);
  void reauthenticate(const std::string& uid, std::shared_ptr<VOVAuthCredential> credential,
                      VOVAuthDataResultCallback completion);
  void link(const std::string& uid, std::shared_ptr<VOVAuthCredential> credential,
            VOVAuthDataResultCallback completion);
  void getMultiFactorSession(const std::string& uid, VOVMultiFactorSessionCallback completion);
  void enrollSecondFactor(const std::string& uid, std::shared_ptr<VOVMultiFactorAssertion> assertion,
                          std::optional<std::string> displayName, VOVAuthErrorCallback completion);
  void unenrollSecondFactor(const std::string& uid, const std::string& factorUid, VOVAuthErrorCallback completion);
  void verifyPhoneNumber(const std::string& phoneNumber, std::shared_ptr<VOVMultiFactorSession> session,
                         VOVVerificationResultCallback completion);
  void verifyPhoneNumberWithMultiFactorInfo(std::shared_ptr<VOVMultiFactorInfo> info,
                                            std::shared_ptr<VOVMultiFactorSession> session,
                                            VOVVerificationResultCallback completion);
  void resolveSignIn(std::shared_ptr<VOVMultiFactorSession> session, std::shared_ptr<VOVMultiFactorAssertion> assertion,
                     VOVAuthDataResultCallback completion);
  void signInPageCredential(const std::string& providerID, platform::Dictionary customParameters,
                            std::vector<std::string> scopes, VOVAuthCredentialCallback completion);

  struct State;

 private:
  explicit VOVAuth(Options options);

  std::shared_ptr<VOVAuth> self() { return shared_from_this(); }

  std::unique_ptr<ServiceDatabase> database_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<platform::dispatch::Executor> executor_;
  std::unique_ptr<State> state_;
  friend struct State;
};

}  // namespace services
