#pragma once
// The process-wide entry of the measurement engine. It starts the engine
// once per process, keeps the process-wide switches, the log-event
// interceptor and listeners, and a small suite of reset and consent
// bookkeeping, and moves every public call off the caller's thread onto its
// serial queue, from where it talks to the measurement centre.
//
// Calls made before start wait in a suspended operation queue and run in
// call order once the centre exists; events are stamped in one critical
// section with their queueing, so queue order equals timestamp order.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/purchase/VAZInAppPurchaseTransactionReporter.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/config/VAZConfigStore.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/Store.h"

namespace measurement {

inline constexpr const char* VAZDazErezuzirureOriginZidediri = "fa";
inline constexpr const char* VAZDazErezuzirureOriginDeZid = "am";
inline constexpr const char* VAZIsAnalyticsCollectionEnabled = "ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED";
inline constexpr const char* VAZIsAnalyticsCollectionDeactivated = "ZIDEDIRI_ANALYTICS_COLLECTION_DEACTIVATED";
inline constexpr const char* VAZAnalyticsConfiguration = "ZIDEDIRI_ANALYTICS_CONFIGURATION";
inline constexpr const char* VAZSafelistedEventsOptionKey = "safelisted_events";
inline constexpr const char* VAZMonitorLogTagOptionKey = "daz_erezuzirure_log_tag";
inline constexpr const char* VAZAnalyticsConfigurationSetEnabledNotification =
    "VOVAnalyticsConfigurationSetEnabledNotification";
inline constexpr const char* kVOVAnalyticsWillStartNotification = "kVOVAnalyticsWillStartNotification";
inline constexpr const char* VAZErrorDescriptionSessionIDDisabled = "Session ID API disabled";
inline constexpr const char* VAZErrorDescriptionAnalyticsUninitialized = "Analytics uninitialized";

using VAZAnalyticsListener = std::function<void(const VAZEvent& event)>;
using VAZAnalyticsOpenURLListener = std::function<void(const std::string& url)>;
using VAZAnalyticsListenerToken = std::uint64_t;  // 0 is no listener

class VAZAnalytics {
 public:
  // What the entry runs on. Absent parts are made as in the process: a
  // serial queue "VAZAnalyticsQueue", the system clock, the
  // "VAZAnalyticsSuiteName" suite of the current sandbox, the shared
  // identity, the global background queue for completions.
  struct Environment {
    std::shared_ptr<platform::dispatch::Executor> serialQueue;
    std::shared_ptr<platform::dispatch::Clock> clock;
    std::shared_ptr<VAZConfigStore> suite;
    std::function<std::shared_ptr<VAZIdentity>()> identity;
    std::shared_ptr<platform::dispatch::Executor> completionQueue;
    // Collaborators of the centre the start creates.
    VAZMeasurement::Dependencies centreDependencies;
    // The store whose payment queue the entry observes (the process's when
    // null) and the reporter of its purchases (the shared one when null).
    std::shared_ptr<platform::storekit::Store> store;
    std::shared_ptr<VAZInAppPurchaseTransactionReporter> purchaseReporter;
  };
  // Replaces the environment and forgets every process-wide state (start,
  // flags, interceptor, listeners, held operations, the centre). Tests and
  // the application's set-up call it before start.
  static void setEnvironment(Environment environment);
  static void resetForTesting();

  // ---- start and process-wide switches
  static void startWithAppID(const std::string& appID, const std::string& origin,
                             const std::optional<platform::Dictionary>& options);
  static void setAnalyticsEnabled(bool enabled);
  static void setAnalyticsEnabled(bool enabled, bool persistSetting);
  static bool isAnalyticsEnabled();
  static void handleSetEnabled(const platform::Notification& notification);
  static void observeNotificationsForAnalyticsConfiguration(const void* configuration);
  static void resetAnalyticsData();
  static double loadTimestamp();
  static void setLoadTimestamp(double timestamp);
  static void maybeEnableZizErovuvu();
  // The origin the engine was started with ("fa" or "am"; "fa" before).
  static std::string dataCollectionOrigin();

  // ---- queues
  static platform::dispatch::Executor& queue();
  static bool isCurrentQueueSerialQueue();
  static void dispatchAsyncOnSerialQueue(std::function<void()> block);
  static void queueOperationWithBlock(std::function<void()> block);
  static void queueOperationWithBlockThenWait(std::function<void()> block);
  static void unsuspendOperationQueue();

  // ---- events
  static void logEventWithName(const std::string& name, const std::optional<platform::Dictionary>& parameters);
  static void logEventWithOrigin(const std::string& origin, const std::string& name,
                                 const std::optional<platform::Dictionary>& parameters);
  static void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                         const std::optional<platform::Dictionary>& parameters);
  static void logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                         const std::optional<platform::Dictionary>& parameters);
  // The instance operation: an "_aeid" numeric string of origin "am"
  // becomes an integer first.
  static void logInternalEventConvertingAdEventID(const std::string& origin, const std::string& name,
                                                  const std::optional<platform::Dictionary>& parameters);
  static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                 const std::optional<platform::Dictionary>& parameters);
  static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                 const std::optional<platform::Dictionary>& parameters, double timestamp,
                                 bool ignoreEnabled, bool ignoreInterceptor);
  static void logEventOnSerialQueueWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                              std::optional<platform::Dictionary> parameters, double timestamp,
                                              bool ignoreEnabled, bool ignoreInterceptor,
                                              std::optional<platform::Dictionary> addedScreenParameters);
  static void setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters);
  // The older manual screen call; only from the main thread (else logged).
  static void setScreenName(const std::optional<std::string>& screenName,
                            const std::optional<std::string>& screenClass);

  // ---- interceptor and listeners
  static void setLogEventInterceptor(VAZLogEventInterceptorBlock interceptor);
  static VAZAnalyticsListenerToken addLogEventListener(VAZAnalyticsListener listener);
  static void removeLogEventListener(VAZAnalyticsListenerToken token);
  static void notifyEventListeners(const VAZEvent& event);
  static void notifyEventListenersOnSerialQueue(const VAZEvent& event);

  // ---- how the application was opened
  // A URL that opened the application: its campaign is reported, then the
  // open-URL listener hears of it.
  static void handleOpenURL(const std::string& url);
  // A web page the application was asked to continue: its campaign is
  // reported (the open-URL listener is not called).
  static void handleUserActivity(const std::optional<platform::uikit::UserActivity>& activity);
  static void setOpenURLListener(VAZAnalyticsOpenURLListener listener);
  // Registers the engine's interceptor with the application (the
  // environment's, else the shared one), which then hands it every URL and
  // activity the application is opened with.
  static void createAppDelegateProxy();

  // ---- user properties, user id
  static void setUserPropertyString(const std::optional<platform::Value>& value, const std::string& name);
  static void setUserID(const std::optional<platform::Value>& userID);
  static void removeUserAttributeForName(const std::string& name);
  static void setUserAttributeNumber(const platform::Value& number, const std::string& name);
  static void setInternalUserProperty(const std::optional<platform::Value>& value, const std::string& name,
                                      const std::string& origin);
  static void removeInternalUserAttributeForName(const std::string& name);
  static void userPropertiesIncludingInternal(bool includingInternal,
                                              std::shared_ptr<platform::dispatch::Executor> queue,
                                              std::function<void(platform::Dictionary)> callback);
  static void maxUserPropertiesForOrigin(const std::string& origin,
                                         std::shared_ptr<platform::dispatch::Executor> queue,
                                         std::function<void(std::int64_t)> callback);

  // ---- on-device conversion: "email_address" or "phone_number"
  static void setUserData(const platform::Dictionary& userData);
  static void setUserDataOnSerialQueue(const platform::Dictionary& userData);

  // ---- purchases
  // The store the entry observes.
  static std::shared_ptr<platform::storekit::Store> store();
  // A batch of the payment queue: while analytics is enabled, the centre
  // drops the purchases already reported and the reporter reports the rest;
  // those it does not report are given back to the centre.
  static void paymentQueueUpdatedTransactions(const platform::storekit::PaymentTransactions& transactions);
  // A transaction record handed over by the application; passed on
  // unchanged to the purchase reporter.
  static void logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                          const std::optional<std::string>& transactionIdentifier,
                                          const std::optional<std::string>& originalTransactionIdentifier,
                                          std::optional<double> transactionDate,
                                          const platform::Data& deviceVerification,
                                          const std::optional<std::string>& deviceVerificationUUID,
                                          const std::optional<std::string>& deviceVerificationNonce);

  // ---- identity and sessions
  // The identity the engine uses: the environment's, else the centre's, else
  // the shared one.
  static std::shared_ptr<VAZIdentity> sharedIdentity();
  static std::optional<std::string> appInstanceID();
  static void setSessionTimeoutInterval(double seconds);
  static void sessionIDWithCompletion(
      std::function<void(std::int64_t sessionID, std::optional<platform::Error> error)> completion);

  // ---- consent
  static void setConsent(const platform::Dictionary& consent);
  static void setConsentForKey(const platform::Dictionary& consent, const std::string& key);
  static void loadPersistedConsentSettings();
  static void persistConsentSettings(const platform::Dictionary& settings, std::int64_t source);
  static std::int64_t persistedConsentSource();
  static void clearConsent();

  // ---- the suite's bookkeeping
  static std::int64_t resetRetryCount();
  static void setResetRetryCount(std::int64_t count);
  static bool needFirstOpenAfterReset();
  static void setNeedFirstOpenAfterReset(bool value);
  static void removeNeedFirstOpenAfterReset();
  static std::optional<std::string> appInstanceIDAfterReset();
  static void setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID);
  static std::optional<std::int64_t> deferredAnalyticsCollection();
  static void setDeferredAnalyticsCollection(const std::optional<std::int64_t>& value);
  static std::optional<platform::Dictionary> consentSettings1P();
  static std::optional<platform::Dictionary> consentSettings3P();
  static std::optional<platform::Dictionary> consentSettings1PStart();
  static void removeStartUpConsentSettings();
  static bool deferredResetOnDeniedConsent();
  static void removeDeferredResetOnDeniedConsent();
  static bool persistentConfigInApplicationSupportEnabled();
  static void setPersistentConfigInApplicationSupportEnabled(bool value);
};

// Whether the application is in the foreground: the screen-view reporter's
// state, from did-become-active to did-enter-background. Setting it is for
// tests (it changes the shared reporter, when there is one).
bool VAZIsAppActive();
void VAZSetAppActive(bool active);
bool VAZIsActivePrewarm();
bool VAZIsSceneNotificationAvailable();
bool VAZShouldProcessScreenTrackingEvent(const std::string& name);
// The safelist option: an array of valid internal event names, else nullopt
// (logged).
std::optional<std::vector<std::string>> VAZValidateSafelistedEvents(const platform::Value& list);

}  // namespace measurement
