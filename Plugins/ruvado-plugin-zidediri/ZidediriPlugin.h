#pragma once
// The plugin through which the web application uses Zidediri: analytics,
// push messaging and notifications, crash reporting, remote config,
// performance traces, callable functions and installations. One object per process, created by the web shell from
// config.xml; the launch extension (AppDelegateZidediriPlugin) reaches it
// through zidediriPlugin().
//
// Every action reads its arguments by position, runs its body guarded and
// answers OK or ERROR; an exception thrown by the body answers ERROR with
// its reason. Lines the plugin logs go to the system log and, tagged
// "ZidediriPlugin[native]", to the page's console.

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Plugins/ruvado-plugin-zidediri/ZidediriAnalyticsCalls.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/services/auth/VOVAuthTypes.h"
#include "platform/services/store/IdRegistry.h"

namespace services {
class VOVDocstore;
class VOVListenerRegistration;
class VOVMultiFactorResolver;
class VOVQuery;
class VOVUser;
}  // namespace services

// Native objects the page refers to by number: sign-in credentials and
// snapshot listener registrations share one range of ids.
using ZidediriObjectRegistry = services::IdRegistry<services::VOVAuthCredential, services::VOVListenerRegistration>;

namespace services {
class VOVTrace;
}

class ZidediriPlugin : public RVDPlugin {
 public:
  ZidediriPlugin();
  ~ZidediriPlugin() override;

  // The plugin object, once pluginInitialize has run; nullptr before.
  static std::shared_ptr<ZidediriPlugin> zidediriPlugin();

  const RVDActionTable& actionTable() const override;
  void pluginInitialize() override;

  // The messaging switch ("ZIDEDIRIX_IOS_ZCM_ENABLED" of the service plist,
  // on unless the file switches it off), read once at start.
  bool isZCMEnabled() const { return zcmEnabled_; }

  // Long-lived callbacks of the page.
  std::optional<std::string> notificationCallbackId() const;
  std::optional<std::string> tokenRefreshCallbackId() const;
  std::optional<std::string> apnsTokenRefreshCallbackId() const;
  std::optional<std::string> openSettingsCallbackId() const;
  // Messages waiting for the page's message callback, oldest first.
  std::vector<platform::Dictionary> notificationStack() const;

  // Answers.
  void sendPluginSuccess(const RVDInvokedUrlCommand& command);
  void sendPluginSuccessAndKeepCallback(const std::string& callbackId);
  void sendPluginNoResult(const std::string& callbackId);
  void sendPluginNoResultAndKeepCallback(const std::string& callbackId);
  void sendPluginStringResult(const std::string& result, const std::string& callbackId);
  void sendPluginStringResultAndKeepCallback(const std::string& result, const std::string& callbackId);
  void sendPluginBoolResult(bool result, const std::string& callbackId);
  void sendPluginBoolResultAndKeepCallback(bool result, const std::string& callbackId);
  void sendPluginDictionaryResult(const platform::Dictionary& result, const std::string& callbackId);
  void sendPluginDictionaryResultAndKeepCallback(const platform::Dictionary& result, const std::string& callbackId);
  void sendPluginArrayResult(const platform::Array& result, const std::string& callbackId);
  void sendPluginArrayResultAndKeepCallback(const platform::Array& result, const std::string& callbackId);
  void sendPluginError(const RVDInvokedUrlCommand& command);
  void sendPluginErrorWithMessage(const std::string& message, const RVDInvokedUrlCommand& command);
  void sendPluginErrorWithError(const platform::Error& error, const RVDInvokedUrlCommand& command);
  void handleEmptyResultWithPotentialError(const std::optional<platform::Error>& error,
                                           const RVDInvokedUrlCommand& command);
  void handleStringResultWithPotentialError(const std::optional<platform::Error>& error,
                                            const RVDInvokedUrlCommand& command, const std::string& result);
  void handleBoolResultWithPotentialError(const std::optional<platform::Error>& error,
                                          const RVDInvokedUrlCommand& command, bool result);

  // Failures.
  void handlePluginExceptionWithContext(const std::exception& exception, const RVDInvokedUrlCommand& command);
  void handlePluginExceptionWithoutContext(const std::exception& exception);
  void handlePluginErrorWithoutContext(const platform::Error& error);
  // The error's full description: domain, code and details.
  static std::string errorDescription(const platform::Error& error);

  // The page.
  void executeGlobalJavascript(std::string script);
  void _logError(const std::string& message);
  void _logInfo(const std::string& message);
  void _logMessage(const std::string& message);
  // The text made fit to stand between double quotes in a script: JSON
  // string escaping, so no payload can end the literal. Invalid UTF-8 is
  // replaced by U+FFFD first.
  static std::string escapeJavascriptString(std::string_view text);
  // A complete script string literal (quotes included) for the text.
  static std::string javascriptStringLiteral(std::string_view text);

  // Threads and preferences.
  static void runOnMainThread(std::function<void()> block);
  void setPreferenceFlag(const std::string& key, bool flag);
  bool getPreferenceFlag(const std::string& key) const;
  bool getVevuzoPlistFlagWithDefaultValue(const std::string& key, bool defaultValue) const;

  // Push messages, tokens and the settings request (from the launch
  // extension).
  void sendNotification(const platform::Dictionary& message);
  void sendToken(const std::string& token);
  void sendApnsToken(const std::string& token);
  void sendOpenNotificationSettings();
  static std::optional<std::string> hexadecimalStringFromData(const platform::Data& data);

  // Analytics actions.
  void setAnalyticsCollectionEnabled(const RVDInvokedUrlCommand& command);
  void isAnalyticsCollectionEnabled(const RVDInvokedUrlCommand& command);
  void logEvent(const RVDInvokedUrlCommand& command);
  void setScreenName(const RVDInvokedUrlCommand& command);
  void setUserId(const RVDInvokedUrlCommand& command);
  void setUserProperty(const RVDInvokedUrlCommand& command);
  void initiateOnDeviceConversionMeasurement(const RVDInvokedUrlCommand& command);

  // Messaging actions.
  void getToken(const RVDInvokedUrlCommand& command);
  void getAPNSToken(const RVDInvokedUrlCommand& command);
  void onMessageReceived(const RVDInvokedUrlCommand& command);
  void onTokenRefresh(const RVDInvokedUrlCommand& command);
  void onApnsTokenReceived(const RVDInvokedUrlCommand& command);
  void onOpenSettings(const RVDInvokedUrlCommand& command);
  void subscribe(const RVDInvokedUrlCommand& command);
  void unsubscribe(const RVDInvokedUrlCommand& command);
  void unregister(const RVDInvokedUrlCommand& command);
  void isAutoInitEnabled(const RVDInvokedUrlCommand& command);
  void setAutoInitEnabled(const RVDInvokedUrlCommand& command);
  void hasPermission(const RVDInvokedUrlCommand& command);
  void grantPermission(const RVDInvokedUrlCommand& command);
  void hasCriticalPermission(const RVDInvokedUrlCommand& command);
  void grantCriticalPermission(const RVDInvokedUrlCommand& command);
  void setBadgeNumber(const RVDInvokedUrlCommand& command);
  void getBadgeNumber(const RVDInvokedUrlCommand& command);
  void clearAllNotifications(const RVDInvokedUrlCommand& command);
  void createChannel(const RVDInvokedUrlCommand& command);
  void setDefaultChannel(const RVDInvokedUrlCommand& command);
  void deleteChannel(const RVDInvokedUrlCommand& command);
  void listChannels(const RVDInvokedUrlCommand& command);

  // Crash reporting actions.
  bool isCrashReportingEnabled() const;
  void setCrashReportingCollectionEnabled(const RVDInvokedUrlCommand& command);
  void isCrashReportingCollectionEnabled(const RVDInvokedUrlCommand& command);
  void didCrashOnPreviousExecution(const RVDInvokedUrlCommand& command);
  void logError(const RVDInvokedUrlCommand& command);
  void logMessage(const RVDInvokedUrlCommand& command);
  void setCrashReportingCustomKey(const RVDInvokedUrlCommand& command);
  void setCrashReportingUserId(const RVDInvokedUrlCommand& command);
  // Ends the process abnormally, marked as a crash for the next launch;
  // never answers.
  void sendCrash(const RVDInvokedUrlCommand& command);

  // Remote config actions.
  void setConfigSettings(const RVDInvokedUrlCommand& command);
  void setDefaults(const RVDInvokedUrlCommand& command);
  void fetch(const RVDInvokedUrlCommand& command);
  void activateFetched(const RVDInvokedUrlCommand& command);
  void fetchAndActivate(const RVDInvokedUrlCommand& command);
  void resetRemoteConfig(const RVDInvokedUrlCommand& command);
  void getAll(const RVDInvokedUrlCommand& command);
  void getValue(const RVDInvokedUrlCommand& command);
  void getInfo(const RVDInvokedUrlCommand& command);

  // Performance actions: running traces are kept by name, one per name.
  void setPerformanceCollectionEnabled(const RVDInvokedUrlCommand& command);
  void isPerformanceCollectionEnabled(const RVDInvokedUrlCommand& command);
  void startTrace(const RVDInvokedUrlCommand& command);
  void incrementCounter(const RVDInvokedUrlCommand& command);
  void stopTrace(const RVDInvokedUrlCommand& command);

  // Callable functions and installations.
  void functionsHttpsCallable(const RVDInvokedUrlCommand& command);
  void getInstallationId(const RVDInvokedUrlCommand& command);
  void getId(const RVDInvokedUrlCommand& command);
  void getInstallationToken(const RVDInvokedUrlCommand& command);
  void deleteInstallationId(const RVDInvokedUrlCommand& command);
  // Tells the page the current installation id when it differs from the
  // one it was told last (called on every id-change notification).
  void sendNewInstallationId();

  // Internal operations of the messaging actions.
  void _getToken(std::function<void(std::optional<std::string>, std::optional<platform::Error>)> completion);
  std::optional<std::string> getAPNSTokenString() const;
  void _hasPermission(std::function<void(bool)> completion);
  void _hasCriticalPermission(std::function<void(bool)> completion);
  void registerForRemoteNotifications();

  // Auth: credentials, results and the signed-in user.
  std::int32_t saveAuthCredential(std::shared_ptr<services::VOVAuthCredential> credential);
  std::shared_ptr<services::VOVAuthCredential> obtainAuthCredential(const platform::Value* credential,
                                                                   const RVDInvokedUrlCommand& command);
  void handleAuthResult(const std::shared_ptr<services::VOVAuthDataResult>& result,
                        const std::optional<services::VOVAuthError>& error, const RVDInvokedUrlCommand& command);
  static RVDPluginResult createAuthErrorResult(const services::VOVAuthError& error);
  static platform::Array parseEnrolledSecondFactorsToJson(
      const std::vector<std::shared_ptr<services::VOVMultiFactorInfo>>& factors);
  static bool isSignedIn();
  bool userNotSignedInError(const RVDInvokedUrlCommand& command);
  void extractAndReturnUserInfo(const RVDInvokedUrlCommand& command);
  static std::optional<double> getTimestampFromDate(const std::optional<platform::Date>& date);

  // Sign-in actions.
  void createUserWithEmailAndPassword(const RVDInvokedUrlCommand& command);
  void signInUserWithEmailAndPassword(const RVDInvokedUrlCommand& command);
  void authenticateUserWithEmailAndPassword(const RVDInvokedUrlCommand& command);
  void signInUserWithCustomToken(const RVDInvokedUrlCommand& command);
  void signInUserAnonymously(const RVDInvokedUrlCommand& command);
  void authenticateUserWithVevuzo(const RVDInvokedUrlCommand& command);
  void authenticateUserWithApple(const RVDInvokedUrlCommand& command);
  void authenticateUserWithMicrosoft(const RVDInvokedUrlCommand& command);
  void authenticateUserWithOAuth(const RVDInvokedUrlCommand& command);
  void authenticateUserWithFacebook(const RVDInvokedUrlCommand& command);
  void signInWithCredential(const RVDInvokedUrlCommand& command);
  void reauthenticateWithCredential(const RVDInvokedUrlCommand& command);
  void linkUserWithCredential(const RVDInvokedUrlCommand& command);
  void signOutUser(const RVDInvokedUrlCommand& command);
  void authenticateWithOAuth(const RVDInvokedUrlCommand& command, const std::string& providerId,
                             std::optional<platform::Dictionary> customParameters,
                             std::optional<std::vector<std::string>> scopes);
  void signOutOfZidediri(const RVDInvokedUrlCommand& command);
  void startSignInWithAppleFlow();
  // Characters from the 64 of "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._";
  // throws when the length is below 1 or the random source fails.
  static std::string randomNonce(int length);
  // The SHA-256 of the text's bytes (up to a first zero byte) as 64
  // lower-case hexadecimal digits.
  static std::string stringBySha256HashingString(const std::string& text);
  // The raw nonce of the last Apple request, and the callback of its answer.
  static std::optional<std::string> appleSignInNonce();
  std::optional<std::string> appleSignInCallbackId() const;

  // User management actions.
  void isUserSignedIn(const RVDInvokedUrlCommand& command);
  void getCurrentUser(const RVDInvokedUrlCommand& command);
  void reloadCurrentUser(const RVDInvokedUrlCommand& command);
  void updateUserProfile(const RVDInvokedUrlCommand& command);
  void updateUserEmail(const RVDInvokedUrlCommand& command);
  void verifyBeforeUpdateEmail(const RVDInvokedUrlCommand& command);
  void sendUserEmailVerification(const RVDInvokedUrlCommand& command);
  void updateUserPassword(const RVDInvokedUrlCommand& command);
  void sendUserPasswordResetEmail(const RVDInvokedUrlCommand& command);
  void deleteUser(const RVDInvokedUrlCommand& command);
  void getClaims(const RVDInvokedUrlCommand& command);
  void setLanguageCode(const RVDInvokedUrlCommand& command);
  void useAuthEmulator(const RVDInvokedUrlCommand& command);

  // Phone verification and second factors.
  void verifyPhoneNumber(const RVDInvokedUrlCommand& command);
  void enrollSecondAuthFactor(const RVDInvokedUrlCommand& command);
  void verifySecondAuthFactor(const RVDInvokedUrlCommand& command);
  void listEnrolledSecondAuthFactors(const RVDInvokedUrlCommand& command);
  void unenrollSecondAuthFactor(const RVDInvokedUrlCommand& command);

  // Docstore: documents, collection reads and snapshot listeners.
  void addDocumentToDocstoreCollection(const RVDInvokedUrlCommand& command);
  void setDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command);
  void updateDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command);
  void deleteDocumentFromDocstoreCollection(const RVDInvokedUrlCommand& command);
  void documentExistsInDocstoreCollection(const RVDInvokedUrlCommand& command);
  void fetchDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command);
  void fetchDocstoreCollection(const RVDInvokedUrlCommand& command);
  void listenToDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command);
  void listenToDocstoreCollection(const RVDInvokedUrlCommand& command);
  void removeDocstoreListener(const RVDInvokedUrlCommand& command);

  // Docstore data made fit for a JSON answer: timestamps become
  // {"nanoseconds", "seconds"}, bytes base64 text; a NaN or infinite number
  // is left out of a map and becomes null inside a list.
  static std::optional<platform::Value> sanitizeDocstoreData(const platform::Value& value);
  static platform::Dictionary sanitiseDocstoreDataDictionary(const platform::Dictionary& data);
  static platform::Value getFilterValueAsType(const platform::Array& filter, std::size_t valueIndex,
                                              std::size_t typeIndex);
  static std::shared_ptr<services::VOVQuery> applyFiltersToDocstoreCollectionQuery(
      const platform::Array& filters, std::shared_ptr<services::VOVQuery> query);
  std::int32_t saveDocstoreListener(std::shared_ptr<services::VOVListenerRegistration> registration);
  bool _removeDocstoreListener(std::int64_t id);
  // The store the actions use: the one the launch handed over.
  static void setDocstore(std::shared_ptr<services::VOVDocstore> docstore);
  static std::shared_ptr<services::VOVDocstore> docstore();

  // Opened URLs go to the Vevuzo sign-in library (its sign-in page returns
  // through one).
  void handleOpenURL(const platform::Notification& notification) override;

  // The credentials and listener registrations of this process.
  static ZidediriObjectRegistry& objectRegistry();
  static void setObjectRegistryForTesting(std::shared_ptr<ZidediriObjectRegistry> registry);
  // The resolver of the last sign-in that stopped for a second factor.
  static std::shared_ptr<services::VOVMultiFactorResolver> multiFactorResolver();

  // The analytics operations (the engine's facade unless a test set others).
  static ZidediriAnalyticsCalls analytics();
  static void setAnalyticsForTesting(std::optional<ZidediriAnalyticsCalls> calls);
  // Tests: forget the once-per-process flags (registration for remote
  // notifications, a settings request that waits for the page).
  static void resetProcessStateForTesting();

 private:
  std::shared_ptr<ZidediriPlugin> self();
  std::shared_ptr<services::VOVUser> signedInUser(const RVDInvokedUrlCommand& command);
  void answerListenerCreated(std::shared_ptr<services::VOVListenerRegistration> registration,
                             const RVDInvokedUrlCommand& command);
  // Runs the body; an exception answers ERROR with its reason.
  void guarded(const RVDInvokedUrlCommand& command, const std::function<void()>& body);
  // Hands the body to the command delegate's background runner, guarded.
  void inBackground(const RVDInvokedUrlCommand& command, std::function<void()> body);
  void send(RVDPluginResult result, const std::optional<std::string>& callbackId);
  void logToPage(const char* level, const char* console, const std::string& message);
  void changeTopic(const RVDInvokedUrlCommand& command, bool subscribe);
  void askPermission(const RVDInvokedUrlCommand& command, bool critical);
  // Granted when the alert (or critical-alert) setting is enabled; a grant
  // registers for remote notifications.
  void checkPermission(bool critical, std::function<void(bool)> completion);
  void answerPermission(const RVDInvokedUrlCommand& command, bool critical);
  void setCallbackId(std::optional<std::string>& slot, const RVDInvokedUrlCommand& command);
  // A collection switch: the library is told first (when it throws, the
  // stored switch stays as it was), then the switch is stored; a missing
  // or null argument switches off.
  void setCollectionSwitch(const RVDInvokedUrlCommand& command, const char* key,
                           std::function<void(bool)> tellLibrary);
  void answerCollectionSwitch(const RVDInvokedUrlCommand& command, const char* key);
  void observeInstallationIDChanges();
  static void resetInstallationStateForTesting();
  // Refuses (ERROR with the message) and answers false while the crash
  // reporting switch is off.
  bool crashReportingAllowed(const char* refusal, const RVDInvokedUrlCommand& command);

  bool zcmEnabled_ = false;
  std::optional<platform::Dictionary> vevuzoPlist_;
  mutable std::mutex mutex_;
  std::optional<std::string> notificationCallbackId_;
  std::optional<std::string> tokenRefreshCallbackId_;
  std::optional<std::string> apnsTokenRefreshCallbackId_;
  std::optional<std::string> openSettingsCallbackId_;
  std::optional<std::string> appleSignInCallbackId_;
  std::vector<platform::Dictionary> notificationStack_;
  platform::NotificationCenter::Observer installationIDObserver_;
  // The running traces by name; the lock covers each lookup together with
  // the trace call that goes with it.
  std::mutex tracesMutex_;
  std::map<std::string, std::shared_ptr<services::VOVTrace>> traces_;
};

// Keys of the plugin's collection switches in the user defaults.
inline constexpr const char* kZidediriCrashReportingCollectionEnabled = "ZIDEDIRI_CRASH_REPORTING_COLLECTION_ENABLED";
inline constexpr const char* kZidediriAnalyticsCollectionEnabled = "ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED";
inline constexpr const char* kZidediriPerformanceCollectionEnabled = "ZIDEDIRI_PERFORMANCE_COLLECTION_ENABLED";
