#pragma once
// The measurement centre: one object per process that owns the engine's
// components (database, settings, identity, session reporter, worker queue,
// alarm, network) and runs every piece of stateful work on its worker queue.
//
// The class is split over several source files, one per duty:
//   VAZMeasurement.cpp          creation, enabled state, start-up, first open
//   VAZMeasurementPublic.cpp    public operations that hop onto the worker queue
//   VAZMeasurementEvent.cpp     the event write path
//   VAZMeasurementBundle.cpp    bundling of raw events
//   VAZMeasurementSampling.cpp  event sampling
//   VAZMeasurementUpload.cpp    upload scheduling and upload
//   VAZMeasurementConfig.cpp    config fetch, reset, lifecycle, accessors
//   VAZMeasurementURL.cpp       deep links, campaigns, the deferred deep link
// Reporters it owns do the rest: sessions, search ads, the ad network's
// postback conversion values (VAZSKANReporter) and on-device conversion
// (VAZOnDeviceConversionReporter).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/attribution/VAZPrivateSetMembershipClient.h"
#include "measurement/engine/audience/VAZAudienceValidation.h"
#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "measurement/storage/identity/VAZIdentitySupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"
#include "platform/network/HttpClient.h"
#include "platform/storekit/AdNetwork.h"
#include "platform/storekit/PaymentTransaction.h"
#include "platform/uikit/UserActivity.h"

namespace platform::uikit {
class Application;
}

namespace platform::adservices {
class Attribution;
}

namespace measurement {

class VAZAudience;
class VAZSearchAdReporter;
class VAZEManager;
class VAZKeychainWrapper;
class VAZOnDeviceConversionReporter;
class VAZSessionReporter;
class VAZSKANReporter;

// Where the event-editing runtime plugs in. Given the event about to be
// written, it fills `result` and answers true, or answers false with the
// error (the unedited event is then written).
struct VAZEventEditingResult {
  std::optional<VAZEvent> editedEvent;  // set when the programs edited the event
  std::vector<VAZEvent> createdEvents;  // events the programs asked to log
};
using VAZEventEditingHandler =
    std::function<bool(const VAZEvent& event, VAZEventEditingResult& result, platform::Error* error)>;

// Where audience evaluation plugs in: stores the audiences of a new server
// config (in the config's transaction), checked against the limits that
// config sets; false fails the fetch.
using VAZAudienceConfigHandler =
    std::function<bool(const std::vector<VAZPBAudience>& audiences, const VAZAudienceLimits& limits)>;

using VAZLogEventInterceptorBlock = std::function<void(const std::string& origin, const std::string& name,
                                                       const platform::Dictionary& parameters, double timestamp)>;

inline constexpr const char* VAZMeasurementTimerName = "Measurement timer";
inline constexpr const char* VAZMeasurementWorkerQueueLabel = "com.vevuzo.measurement.worker";
inline constexpr const char* VAZErrorDescriptionAnalyticsDeallocated = "Analytics deallocated";
inline constexpr const char* VAZErrorDescriptionAnalyticsDisabled = "Analytics disabled";
inline constexpr const char* VAZErrorDescriptionSessionExpired = "Session expired";
inline constexpr const char* VAZErrorDescriptionSessionIDNotFound = "Session ID not found";

class VAZMeasurement : public VAZMeasurementInstance,
                       public VULNetworkLoggerDelegate,
                       public VULNetworkReachabilityDelegate,
                       public std::enable_shared_from_this<VAZMeasurement> {
 public:
  // Every collaborator the centre uses; a null or absent one is made the
  // way the process default is (the shared persisted config, the system
  // clock, the process monitor, a worker queue of its own...). Tests give a
  // temporary sandbox, a fake clock, a manual executor and a scripted HTTP
  // client.
  struct Dependencies {
    std::string databaseName = VAZDatabaseFileName;
    std::optional<platform::Sandbox> sandbox;  // the current sandbox when absent
    std::optional<platform::Bundle> bundle;    // the main bundle when absent
    // Where the store receipt is read for the first open; the main bundle
    // and the current sandbox (with the once-per-process check) when absent.
    std::optional<VAZReceiptEnvironment> receipt;
    std::shared_ptr<VAZPersistedConfig> persistedConfig;
    std::shared_ptr<VULNetwork> network;
    std::shared_ptr<platform::network::HttpClient> httpClient;  // for a network made here
    std::shared_ptr<VAZScheduler> scheduler;
    std::shared_ptr<VAZAlarm> alarm;                             // "Measurement timer" on the worker queue
    std::shared_ptr<platform::dispatch::Clock> clock;            // wall time and uptime
    std::shared_ptr<VAZMonitor> monitor;                         // the process monitor when null
    std::shared_ptr<VAZIdentity> identity;                       // made over the persisted config when null
    std::shared_ptr<VAZIdentitySupport> identitySupport;         // for an identity made here
    std::shared_ptr<VAZEManager> experimentManager;              // none: no experiments client
    // Where read callbacks run (user properties, session id); the global
    // background queue when null.
    std::shared_ptr<platform::dispatch::Executor> callbackQueue;
    // Where the engagement timer runs; the main queue when null.
    std::shared_ptr<platform::dispatch::Executor> mainQueue;
    // Application lifecycle notifications come from here.
    platform::NotificationCenter* notificationCenter = nullptr;  // the default centre when null
    VAZKeychainWrapper* keychain = nullptr;                      // the shared wrapper when null
    // Builds the settings object at start-up (tests override settings);
    // VAZRemoteConfig::create when empty.
    std::function<std::shared_ptr<VAZRemoteConfig>(const std::string& appID, VAZDatabase* database)>
        remoteConfigFactory;
    // A uniform random integer below n (sampling); secure random when empty.
    std::function<std::uint32_t(std::uint32_t)> uniformRandom;
    // The app's own preferences, where the launch link waits for the
    // start-up; the standard user defaults when null.
    std::shared_ptr<VAZConfigStore> standardDefaults;
    // The application whose delegate is handed a deferred deep link; the
    // shared application when null.
    platform::uikit::Application* application = nullptr;
    // The store's ad network (registration, conversion values); the
    // process's ad network when null.
    std::shared_ptr<platform::storekit::AdNetwork> adNetwork;
    // The search-ads attribution token source; the process's
    // (Attribution::shared()) when null.
    std::shared_ptr<platform::adservices::Attribution> attribution;
    // What the search-ads attribution request is sent with; the network's
    // HTTP client when null.
    std::shared_ptr<platform::network::HttpClient> attributionHttpClient;
    // The on-device conversion client class; none when the client library
    // is not linked (every attempt then fails, logged).
    std::shared_ptr<const VAZPrivateSetMembershipClientClass> privateSetMembershipClientClass;
    // The process's launch arguments (the reporters' debug switches,
    // "-DebugDeferredDeepLink" ...).
    std::vector<std::string> launchArguments;
  };

  // ---- creation and the process-wide instance (VAZMeasurement.cpp)
  // Under the initialisation lock, only on the first call: an empty app id
  // leaves the process without a centre.
  static void initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                bool isAnalyticsCollectionDeactivated,
                                                const std::optional<std::vector<std::string>>& safelistedEvents);
  // The collaborators the next initializeSharedInstanceWithAppID uses
  // (deployments and tests); defaults otherwise.
  static void setSharedInstanceDependencies(Dependencies dependencies);
  static bool hasSharedInstance();
  static std::shared_ptr<VAZMeasurement> sharedInstance();
  // Tests: forgets the process instance and the dependencies.
  static void resetSharedInstanceForTesting();

  // nullptr (logged, 23170) for an empty app id.
  static std::shared_ptr<VAZMeasurement> initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::optional<std::vector<std::string>>& safelistedEvents,
                                                       std::shared_ptr<VAZEManager> experimentManager,
                                                       Dependencies dependencies);
  // The designated initialiser: schedules the first enabled-state change
  // (and so the start-up) on the worker queue.
  static std::shared_ptr<VAZMeasurement> initWithDatabaseName(
      Dependencies dependencies, const std::string& appID, bool isAnalyticsCollectionEnabled,
      bool isAnalyticsCollectionDeactivated, const std::optional<std::vector<std::string>>& safelistedEvents);
  ~VAZMeasurement() override;
  VAZMeasurement(const VAZMeasurement&) = delete;
  VAZMeasurement& operator=(const VAZMeasurement&) = delete;

  bool shouldEnableMeasurement();
  void setEnabled(bool enabled);
  void setEnabledOnWorkerQueue(bool enabled);
  bool startMeasurementOnWorkerQueue();
  bool didInitializeComponents() const { return didInitializeComponents_.load(); }
  void setDidInitializeComponents(bool value) { didInitializeComponents_.store(value); }
  bool shouldWipeDataWithAppID(const std::optional<std::string>& appID, const std::optional<std::string>& appIDFromRUD,
                               const std::optional<std::string>& appIDFromDeZid,
                               const std::optional<std::string>& persistedAppIDFromRUD,
                               const std::optional<std::string>& persistedAppIDFromDeZid);
  void setProspectiveConsentSettings();
  void updatePersistedAppIDFromRUDAndDeZid();
  void reachabilityDidChange() override;
  void reportStoredCampaignEventOnWorkerQueue(const std::optional<std::int64_t>& clickTimestampMillis);
  void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground);
  void reportSessionStart();
  void reportSessionStartWhenSceneWillConnectOnWorkerQueue();
  void reportFirstOpenOnWorkerQueue();
  void reportAppUpdateOnWorkerQueue();
  void reportOSUpdateOnWorkerQueue();
  void backfillSessionNumber();
  void setSessionTimeoutInterval(double seconds);
  static std::int64_t timestampMillisRoundedUpToNextHour(std::int64_t millis);
  bool isVersionSameAsOriginalVersion();
  bool shouldAllowAdNetworkRegistration();
  std::optional<platform::Dictionary> fileAttributesForPath(const std::string& path);

  // ---- public operations on the worker queue (VAZMeasurementPublic.cpp)
  void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                          const std::optional<platform::Dictionary>& parameters, double timestamp, bool enabled,
                          bool ignoreEnabled, bool ignoreInterceptor, VAZLogEventInterceptorBlock interceptor,
                          const std::optional<platform::Dictionary>& addedScreenParameters);
  void logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                       const std::optional<platform::Dictionary>& parameters, double timestamp,
                                       bool enabled, bool ignoreEnabled, bool ignoreInterceptor,
                                       const VAZLogEventInterceptorBlock& interceptor,
                                       const std::optional<platform::Dictionary>& addedScreenParameters);
  void logEventOnWorkerQueue(const VAZEvent& event, bool notifyEventListeners);
  void logEvent(const std::optional<VAZEvent>& event);
  void setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters);
  void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<platform::Dictionary>& parameters);
  platform::Dictionary parametersWithAddedDefaultEventParameters(const platform::Dictionary& parameters);
  void setUserAttribute(const std::optional<VAZUserAttribute>& attribute);
  void setUserAttributeOnWorkerQueue(const VAZUserAttribute& attribute);
  void removeUserAttribute(const std::optional<VAZUserAttribute>& attribute);
  // Removes by name (an attribute is not needed for a removal).
  void removeUserAttributeWithName(const std::string& name);
  void removeUserAttributeOnWorkerQueue(const std::string& name);
  bool setUserPropertyInDatabaseOnWorkerQueue(const VAZUserAttribute& attribute);
  void userAttributeWithName(const std::string& name,
                             std::function<void(std::optional<VAZUserAttribute>)> callback);
  void userPropertiesIncludingInternal(bool includingInternal, std::function<void(platform::Dictionary)> callback);
  void maxUserPropertiesForOrigin(const std::string& origin, std::function<void(std::int64_t)> callback);
  void sessionIDWithCompletion(std::function<void(std::int64_t sessionID, std::optional<platform::Error>)> completion);
  // 1 = personalization off, 0 = on, nullopt = no decision.
  std::optional<std::int64_t> shouldDisableAdPersonalization();
  void setPersonalizedAdsUserPropertyOnWorkerQueue();
  void updateAdPersonalizationConsentFromNPAValue(std::int64_t value);
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  bool hasUserPropertyUserIDOnWorkerQueue();
  std::optional<std::string> previousFirstOpenCount();
  void setPreviousFirstOpenCount(const std::optional<std::string>& count);

  // ---- the event write path (VAZMeasurementEvent.cpp)
  void handleInternalEventOnWorkerQueue(const VAZEvent& event);
  void handleEventOnWorkerQueue(const VAZEvent& event);
  void writeEventOnWorkerQueue(const VAZEvent& event);
  void writeFilteredEventOnWorkerQueue(const VAZEvent& event);
  bool writeEvent(const VAZEvent& event, bool isPublicEvent, bool isRealtime);
  bool shouldProcessEvent(const VAZEvent& event, VAZDailyCounts& dailyCounts, bool isPublicEvent);
  bool isRealtimeEvent(VAZEvent& event, const VAZDailyCounts& dailyCounts);
  VAZPBMeasurementBundle createRawEventMetadataWithUserAttributes(const std::vector<VAZUserAttribute>& attributes);
  // nullopt when the event is dropped.
  std::optional<VAZEvent> eventAfterSafelistingEvent(const VAZEvent& event);
  void processSessionFromEvent(const VAZEvent& event);
  // false when the event is dropped.
  bool dedupeSubscriptionEvent(const VAZEvent& event);
  bool shouldDropDuplicatedSessionStartWithRolloutEvent(const VAZEvent& event);
  VAZEvent appExceptionEventWithZidediriFeatureRollouts(const VAZEvent& event);
  void writeSessionStartEventOnWorkerQueue(const VAZEvent& event);
  bool updateLifetimeValueWithEvent(const VAZEvent& event);
  void maybeAddDebugAndRealtimeParameters(VAZEvent& event);
  void logFirstOpenConsentedEvent(double timestamp);
  // Plugs in the event-editing runtime; none means events are not edited.
  void setEventEditingHandler(VAZEventEditingHandler handler);

  // ---- bundling (VAZMeasurementBundle.cpp)
  bool bundleRawEvents();
  // `sources`, when given, receives for each answered event the index of
  // the raw event it came from.
  std::optional<std::vector<VAZEvent>> processRawEvents(const std::vector<VAZRawEventData>& rawEvents,
                                                        std::int64_t metadataFingerprint,
                                                        std::vector<std::size_t>* sources = nullptr);
  bool checkConversion(VAZEvent& event, VAZDailyCounts& dailyCounts);
  bool checkRealtime(VAZEvent& event, VAZDailyCounts& dailyCounts);
  std::optional<VAZRawEventData> internalEventFromPublicEvent(const VAZRawEventData& rawEvent);
  std::optional<VAZRawEventData> validatePurchaseEvent(const VAZRawEventData& rawEvent);
  void evaluationTimeFromRawEvents(const std::vector<VAZRawEventData>& rawEvents, VAZPBMeasurementBundle& bundle);
  std::optional<std::vector<VAZRawEventData>> rawEventsWithMetadataFingerprint(std::int64_t metadataFingerprint);
  std::optional<std::vector<VAZEvent>> eventsAfterUpdatingEventAggregates(const std::vector<VAZEvent>& events);
  bool updateAppMetadataForBundle(VAZPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                  double bundleEndTimestamp);
  bool updateUserEngagement(std::int64_t engagementMillis, VAZPBMeasurementBundle& bundle, bool sessionScoped);
  void addBundleMetadataIntoBundle(VAZPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                   double bundleEndTimestamp);

  // ---- sampling (VAZMeasurementSampling.cpp)
  std::optional<std::vector<VAZPBEvent>> sampleEvents(const std::vector<VAZPBEvent>& events, platform::Error* error);
  bool canEventBeSampled(const VAZPBEvent& event);
  bool isEventBundledAfterRoll(std::int32_t rate);

  // ---- upload scheduling and upload (VAZMeasurementUpload.cpp)
  void updateSchedule();
  double nextUploadingTime();
  void uploadData();
  void uploadDataOrRegisterAlarm();
  bool isNetworkReadyForRequest();
  bool shouldUseBackgroundSession();
  std::vector<VAZDatabase::BundleRow> filteredBundlesWithCompatibleAppID(
      const std::string& appID, const std::optional<std::string>& resettableDeviceID,
      const std::optional<std::string>& vendorDeviceID, const std::vector<VAZDatabase::BundleRow>& bundlesToUpload);
  void networkUploadCompletionHandlerWithResponse(const std::optional<platform::network::HttpResponse>& response,
                                                  const std::optional<platform::Error>& error);
  void incrementRetryCounter();
  void setUploadInProgressWithBundleIDs(const platform::Array& bundleIDs);
  // Seconds since boot on the injected clock.
  double systemUptime() const;

  // ---- config fetch, reset, lifecycle, accessors (VAZMeasurementConfig.cpp)
  void fetchRemoteConfig();
  void networkRemoteConfigFetchCompletionHandler(const std::optional<platform::network::HttpResponse>& response,
                                                 const platform::Data& data,
                                                 const std::optional<platform::Error>& error);
  // Called off the worker queue; waits for the wipe there.
  bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID);
  bool wipeoutAnalyticsDataAndResetComponents();
  bool hasDataToUpload();
  bool removeBundlesFromDatabaseWithIDs(const platform::Array& rowIDs);
  double firstOpenTimestamp();
  static void subscribeForAppDidFinishLaunchingNotifications();
  static void handleAppDidFinishLaunching(const platform::Notification& notification);
  void subscribeForAppForegroundBackgroundNotifications();
  void handleAppDidBecomeActiveEvent(const platform::Notification& notification);
  void handleAppWillResignActiveEvent(const platform::Notification& notification);
  void handleAppWillEnterForegroundNotification(const platform::Notification& notification);
  void swapBackgroundTaskWithNewTaskID(std::uint64_t taskID);
  void terminateBackgroundTask();
  bool isZidediriRemoteConfigSDKPresent();
  // Keeps, in order, the purchased transactions whose fingerprint was not
  // seen before (recording it), and hands them to the callback on the
  // callback queue.
  void filterPurchaseTransactions(const platform::storekit::PaymentTransactions& transactions,
                                  std::function<void(platform::storekit::PaymentTransactions)> callback);
  // Gives back the fingerprints of purchases that were kept but not
  // reported, so that they are reported when delivered again.
  void forgetPurchaseTransactions(const platform::storekit::PaymentTransactions& transactions);
  void VULNetwork_logWithLevel(int level, std::int64_t messageCode, const std::string& message,
                               const VAZLogContexts& contexts) override;
  // Plugs in the audiences' storage; none means audiences are not kept.
  void setAudienceConfigHandler(VAZAudienceConfigHandler handler);

  // ---- deep links and campaigns (VAZMeasurementURL.cpp)
  // The web page of a browsing-web activity; nullopt (logged) otherwise.
  static std::optional<std::string> deepLinkFromUserActivity(
      const std::optional<platform::uikit::UserActivity>& activity);
  // The application finished launching: a URL or web activity in the
  // launch options is kept in the attribution cache of the standard user
  // defaults for the start-up to report.
  static void handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification);
  static void handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification,
                                                            VAZConfigStore& defaults, double now);
  bool shouldAllowClickID();
  bool shouldAllowRequestDeferredDeepLink();
  void requestDeferredDeepLink();
  void deferredDeepLinkCompletionHandler(const std::optional<platform::network::HttpResponse>& response,
                                         const platform::Data& data, const std::optional<platform::Error>& error);
  // The answer object when it names a deep link that makes a URL.
  std::optional<platform::Dictionary> deepLinkInfoFromResponseData(const platform::Data& data);
  void handleDeferredDeepLinkInfo(const platform::Dictionary& info);
  // Main queue: hands the link to the application delegate; true when the
  // delegate took it.
  bool sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url, const platform::Dictionary& extraInfo);
  // A URL that opened the running application (not on the worker queue).
  void handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds);
  void handleOpenURL(const std::string& url, const std::optional<std::int64_t>& clickTimestampInMs,
                     double eventTimestampInSeconds);
  void handleDeepLink(const std::string& url, const std::optional<std::int64_t>& clickTimestampInMs,
                      double eventTimestampInSeconds);
  // The campaign processing: "_cmp" (or "_cmpx") and "_gbraid" from the
  // URL's query over the extra parameters.
  void handleOpenURLOnWorkerQueue(const std::string& url, const std::optional<std::int64_t>& clickTimestampInMs,
                                  double eventTimestampInSeconds,
                                  const std::optional<platform::Dictionary>& extraParameters);
  static bool isValidCampaignURLParamDictionary(const platform::Dictionary& parameters);
  void handleDebugModeWithURL(const std::string&) {}
  VAZConfigStore& standardDefaults() const;
  // ---- component and field accessors (inline; the fields are set by the
  // files named above)
  std::shared_ptr<const VAZRemoteConfig> remoteConfig() const override;
  const std::shared_ptr<VAZRemoteConfig>& remoteConfigInstance() const { return remoteConfig_; }
  const std::shared_ptr<VAZAlarm>& alarm() const { return alarm_; }
  VAZDatabase* database() const { return database_.get(); }
  const std::shared_ptr<VAZIdentity>& identity() const { return identity_; }
  const std::shared_ptr<VULNetwork>& network() const { return network_; }
  const std::shared_ptr<VAZPersistedConfig>& persistedConfig() const { return persistedConfig_; }
  const std::shared_ptr<VAZScheduler>& scheduler() const { return scheduler_; }
  const std::shared_ptr<VAZSessionReporter>& sessionReporter() const { return sessionReporter_; }
  // The ad network's postback conversion values; made with the centre.
  const std::shared_ptr<VAZSKANReporter>& SKANReporter() const { return SKANReporter_; }
  // The audience evaluator; null until the start-up made it.
  VAZAudience* audience() const { return audience_.get(); }
  const std::shared_ptr<VAZEManager>& experimentManager() const { return experimentManager_; }
  const std::shared_ptr<platform::dispatch::Clock>& clock() const { return clock_; }
  VAZMonitor& monitor() const { return *monitor_; }
  const Dependencies& dependencies() const { return dependencies_; }
  double now() const { return clock_->now(); }

  const std::string& databaseName() const { return databaseName_; }
  const std::string& appID() const { return appID_; }
  const std::optional<std::vector<std::string>>& safelistedEvents() const { return safelistedEvents_; }
  bool isEnabled() const { return enabled_.load(); }
  bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
  bool isAnalyticsCollectionEnabled() const { return isAnalyticsCollectionEnabled_; }
  void setIsAnalyticsCollectionEnabled(bool value) { isAnalyticsCollectionEnabled_ = value; }
  bool isAnalyticsCollectionDeactivated() const { return isAnalyticsCollectionDeactivated_; }
  void setIsAnalyticsCollectionDeactivated(bool value) { isAnalyticsCollectionDeactivated_ = value; }
  double initTimestamp() const { return initTimestamp_; }
  void setInitTimestamp(double value) { initTimestamp_ = value; }
  double suspendedUploadTimestamp() const { return suspendedUploadTimestamp_; }
  void setSuspendedUploadTimestamp(double value) { suspendedUploadTimestamp_ = value; }
  const platform::Array& uploadingBundleIDs() const { return uploadingBundleIDs_; }
  void setUploadingBundleIDs(platform::Array ids) { uploadingBundleIDs_ = std::move(ids); }
  const std::optional<std::string>& previousRUDAppID() const { return previousRUDAppID_; }
  void setPreviousRUDAppID(std::optional<std::string> value) { previousRUDAppID_ = std::move(value); }
  std::uint64_t backgroundUpdateTask() const { return backgroundUpdateTask_.load(); }
  void setBackgroundUpdateTask(std::uint64_t value) { backgroundUpdateTask_.store(value); }
  bool foundAdPersonalizationPlistFlag() const { return foundAdPersonalizationPlistFlag_.load(); }
  bool shouldUpdateNPAUserProperty() const { return shouldUpdateNPAUserProperty_; }
  void setShouldUpdateNPAUserProperty(bool value) { shouldUpdateNPAUserProperty_ = value; }
  // Bundling copies a stored event's bytes into the bundle when bundling
  // leaves the event as stored; off, it encodes every event afresh (the
  // bundles must come out byte for byte the same either way).
  void setReusesStoredEventBytes(bool reuse) { reusesStoredEventBytes_ = reuse; }
  bool shouldRequestDeferredDeepLinkAfterConfigFetch() const { return shouldRequestDeferredDeepLinkAfterConfigFetch_; }
  void setShouldRequestDeferredDeepLinkAfterConfigFetch(bool value) {
    shouldRequestDeferredDeepLinkAfterConfigFetch_ = value;
  }
  bool isNetworkRequestPending() const { return isNetworkRequestPending_.load(); }
  void setIsNetworkRequestPending(bool value) { isNetworkRequestPending_.store(value); }
  std::int64_t lastEventEndTimestampMsec() const { return lastEventEndTimestampMsec_; }
  void setLastEventEndTimestampMsec(std::int64_t value) { lastEventEndTimestampMsec_ = value; }
  // The search-ads reporter; null until the start-up made one (none after
  // an answer was recorded or the attempts ran out).
  const std::shared_ptr<VAZSearchAdReporter>& searchAdReporter() const { return searchAdReporter_; }
  // On-device conversion; made with the centre.
  const std::shared_ptr<VAZOnDeviceConversionReporter>& onDeviceConversionReporter() const {
    return onDeviceConversionReporter_;
  }

  // Hops onto the worker queue with a block that holds the centre weakly
  // and does nothing once it is gone.
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(VAZMeasurement&)> block);
  // Runs the block on the callback queue.
  void dispatchCallback(std::function<void()> block);

 protected:
  explicit VAZMeasurement(Dependencies dependencies);

 private:
  // Component creation of the start-up; false when a component is missing.
  bool initializeComponentsOnWorkerQueue();
  void finishFirstOpen(double installedFresh, std::int64_t count);
  VAZPBMeasurementBundle metadataRecord(const std::vector<VAZUserAttribute>& attributes,
                                        const VAZIdentity::Snapshot& snapshot);
  // The identifiers for the next raw event: read from the identity (one
  // hand-off, which also refreshes them) at most once per the settings'
  // identifier cache time for the same session inputs.
  VAZIdentity::Snapshot identitySnapshotForEvent(std::optional<bool> userIDAvailable = std::nullopt);
  struct CachedSnapshot {
    VAZIdentity::Snapshot snapshot;
    double uptime = 0;
    std::int64_t sessionNumber = 0;
    bool sessionExpired = false;
    bool userIDAvailable = false;
  };
  std::optional<CachedSnapshot> cachedSnapshot_;  // worker queue
  void reportVersionChange(const std::optional<std::string>& current, const std::optional<std::string>& stored,
                           const char* eventName, const char* parameterName, bool isOS);

  Dependencies dependencies_;
  std::string databaseName_;
  std::atomic<bool> didInitializeComponents_{false};
  std::mutex initializeComponentsLock_;      // serialises component creation
  mutable std::mutex componentPointersLock_;  // the settings pointer, read from any thread
  std::shared_ptr<VAZAlarm> alarm_;
  std::unique_ptr<VAZDatabase> database_;
  std::unique_ptr<VAZAudience> audience_;
  std::shared_ptr<VAZIdentity> identity_;
  std::shared_ptr<VULNetwork> network_;
  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  std::shared_ptr<VAZRemoteConfig> remoteConfig_;
  std::shared_ptr<VAZScheduler> scheduler_;
  std::shared_ptr<VAZSessionReporter> sessionReporter_;
  std::shared_ptr<VAZSKANReporter> SKANReporter_;
  std::shared_ptr<VAZEManager> experimentManager_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<VAZMonitor> monitor_;
  VAZEventEditingHandler eventEditingHandler_;
  VAZAudienceConfigHandler audienceConfigHandler_;
  // Stores a fetched config with its audiences in one transaction, then
  // hands it to the settings; false when it is not taken.
  bool storeRemoteConfigData(const platform::Data& data);
  // A new session reporter after a reset of the persisted values.
  void replaceSessionReporter();
  // The SKAN and on-device conversion reporters, with the centre made.
  void makeAttributionReporters();

  // Search-ads attribution and on-device conversion (worker queue).
  std::shared_ptr<VAZSearchAdReporter> searchAdReporter_;
  std::shared_ptr<VAZOnDeviceConversionReporter> onDeviceConversionReporter_;

  // Upload state (worker queue).
  std::int64_t lastEventEndTimestampMsec_ = 0;
  platform::Array uploadingBundleIDs_;
  std::optional<std::string> previousRUDAppID_;
  std::atomic<std::uint64_t> backgroundUpdateTask_{0};
  double initTimestamp_ = 0;
  double suspendedUploadTimestamp_ = 0;
  std::string appID_;
  std::optional<std::vector<std::string>> safelistedEvents_;
  std::atomic<bool> foundAdPersonalizationPlistFlag_{false};
  bool shouldUpdateNPAUserProperty_ = false;
  bool reusesStoredEventBytes_ = true;
  bool shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
  std::atomic<bool> enabled_{false};
  bool wasEnabledDuringInitialization_ = false;
  bool isAnalyticsCollectionEnabled_ = false;
  bool isAnalyticsCollectionDeactivated_ = false;
  std::atomic<bool> isNetworkRequestPending_{false};
  std::vector<platform::NotificationCenter::Observer> observers_;
};

// NO in debug mode and for "_iap", "_f" and "_fx"; YES otherwise.
bool VAZIsSubjectToMaxRealtimeCountPerDay(const VAZEvent& event, bool debugMode);

// ---- free functions of bundling and sampling (engine-upload's files)
// Deletes the raw events up to `maxRowID` and, when none of the fingerprint is
// left, its metadata row.
bool VAZCleanupRawEvents(VAZDatabase& database, std::int64_t maxRowID, std::int64_t metadataFingerprint,
                         VAZMonitor& monitor);
void VAZAddSamplingParam(VAZPBEvent& event, std::int32_t rate);
bool VAZHasProtoParameter(const std::vector<VAZPBEventParam>& parameters, const std::string& name);

}  // namespace measurement
