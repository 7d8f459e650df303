// The server configuration fetch and its answer, the reset of all analytics
// data, the application lifecycle (upload on resign-active under a
// background task), the network's log lines and purchase de-duplication
// (a purchase's fingerprint stands for a reported purchase).

#include <cmath>
#include <filesystem>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/upload/VAZBundleFields.h"
#include "measurement/engine/purchase/VAZInAppPurchaseTransactionReporter.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/attribution/VAZOnDeviceConversionReporter.h"
#include "measurement/engine/attribution/VAZSKANReporter.h"
#include "measurement/script/VAZPRuntime.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/engine/upload/VAZUploadSupport.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/uikit/Application.h"

namespace measurement {
namespace {

using platform::Error;
using platform::Value;

constexpr double kBlocklistConfigRefreshSeconds = 604800;  // 7 days
constexpr const char* kBackgroundTaskName = "VAZAnalyticsMeasurementBackgroundTask";
// The event-editing runtime's version as the config request reports it;
// the runtime does not announce one yet.

platform::Dictionary dictionaryOf(const std::map<std::string, std::string>& entries) {
  platform::Dictionary out;
  for (const auto& [key, value] : entries) out.insert_or_assign(key, Value(value));
  return out;
}

// The queue injected through the dependencies wins, so that a caller can supply its own in place
// of the process-wide main queue.
std::shared_ptr<platform::dispatch::Executor> mainExecutor(const VAZMeasurement& measurement) {
  if (measurement.dependencies().mainQueue) return measurement.dependencies().mainQueue;
  // The main dispatch queue is not owned here. The empty deleter lets it travel as a shared_ptr
  // without being destroyed when the last copy goes.
  return std::shared_ptr<platform::dispatch::Executor>(&platform::dispatch::main(),
                                                       [](platform::dispatch::Executor*) {});
}

}  // namespace

// The handler runs inside the database transaction of storeRemoteConfigData. If it returns false,
// the whole new config is refused, not just its audiences. With no handler set, that step is
// passed over and the config is stored without its audiences going anywhere.
void VAZMeasurement::setAudienceConfigHandler(VAZAudienceConfigHandler handler) {
  audienceConfigHandler_ = std::move(handler);
}

// Sends a conditional request: the validators kept from the last answer go along, so that the
// server can reply "not modified" instead of sending the config again. The answer is handled in
// networkRemoteConfigFetchCompletionHandler, which is handed the worker queue to run on. Without
// settings or a network object nothing happens.
void VAZMeasurement::fetchRemoteConfig() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("fetchRemoteConfig", &monitor());
  auto settings = remoteConfigInstance();
  if (!settings || !network()) return;
  auto url = settings->remoteConfigURLWithAppInstanceID(identity() ? identity()->appInstanceID() : std::nullopt,
                                                        std::string("ios"),
                                                        VAZIdentity::dazErezuzirureLibraryVersion(),
                                                        VAZPRuntime::runtimeVersion());
  // This return comes before the pending flag is raised, so there is nothing to undo.
  if (!url) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23125, "Invalid server URL to get configuration");
    return;
  }
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 23126, "Fetching configuration from the server");
  platform::network::Headers headers;
  // The value is persisted as a generic Value, so its type is checked before it is read as a
  // string. An absent, non-string or empty value leaves the header out, and the same goes for an
  // absent or empty ETag below.
  if (auto modified = persistedConfig()->configServerLastModifiedString();
      modified && modified->isString() && !modified->stringValue().empty()) {
    headers.emplace_back("If-Modified-Since", modified->stringValue());
  }
  if (auto etag = persistedConfig()->configServerETag(); etag && !etag->empty()) {
    headers.emplace_back("If-None-Match", *etag);
  }
  // Raised before the request is started, so that the clearing in the completion, or in the branch
  // for an empty request ID, comes after it. Every path from here on has to lower the flag again,
  // or later requests would be held back.
  setIsNetworkRequestPending(true);
  network()->setTimeoutInterval(settings->networkTimeout());
  // The request can outlive this object. The completion therefore holds only a weak reference and
  // drops the answer if the object is gone.
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  const std::string requestID = network()->getURL(
      *url, headers, scheduler()->workerQueuePointer(), shouldUseBackgroundSession(),
      [weak](std::optional<platform::network::HttpResponse> response, platform::Data body,
             std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        self->setIsNetworkRequestPending(false);
        self->networkRemoteConfigFetchCompletionHandler(response, body, error);
      });
  if (requestID.empty()) {
    // No request means no completion: count a failed fetch and let the
    // schedule try again, instead of refusing every later request.
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23040, "Unable to create network session.");
    setIsNetworkRequestPending(false);
    persistedConfig()->setLastFailedUploadTimestamp(now());
    updateSchedule();
  }
}

// Sorts the answer into three outcomes. Success refreshes the stored config or only its timestamp,
// replaces the validators and goes on to the deep link or the upload. Retry records a failed fetch
// and reschedules. Backoff does the same and also records the time of the backoff. A Success whose
// body cannot be stored is treated like Retry.
void VAZMeasurement::networkRemoteConfigFetchCompletionHandler(
    const std::optional<platform::network::HttpResponse>& response, const platform::Data& data,
    const std::optional<platform::Error>& error) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("networkRemoteConfigFetchCompletionHandler", &monitor());
  // 0 stands for "no response at all". The header lookups further down dereference response
  // without a check, so VAZConfigAnswerForStatus must not count 0 as a Success.
  const int status = response ? response->statusCode : 0;
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 23127, "Fetched configuration. Status code", VAZLogContext(status));
  VAZDatabase* db = database();
  auto settings = remoteConfigInstance();
  // Without a database or settings the answer is forced to Retry whatever the status says. The
  // Success branch and the code after it rely on this when they use db and settings without a null
  // check.
  const VAZServerAnswer answer = db && settings ? VAZConfigAnswerForStatus(status) : VAZServerAnswer::Retry;

  bool stored = answer == VAZServerAnswer::Success;
  // Kept apart from stored: a timestamp that could not be written does not make the fetch a
  // failure, it only changes what is set as the suspended upload timestamp at the end.
  bool timestampUpdated = true;
  if (stored) {
    Error dbError;
    if (status == kVULNetworkHTTPStatusOK || status == kVULNetworkHTTPStatusNoContent) {
      monitor().logWithLevel(VAZMonitorLevel::Verbose, 23133,
                             "Successfully fetched configuration from the server. Code, size",
                             VAZLogContexts{VAZLogContext(status), VAZLogContext(static_cast<long long>(data.size()))});
      // The body decides here, not the code: an empty 200 is handled like a 204. The stored config
      // stays in force and only its last-success time moves, which keeps it from looking stale.
      if (data.empty()) {
        timestampUpdated = db->updateRemoteConfigSuccessfulTimestamp(now(), &dbError);
        if (!timestampUpdated) {
          monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23134,
                                 "Failed to set last set timestamp in database. Error", VAZLogContext(dbError));
        }
      } else {
        // This call writes the timestamp itself, in the same transaction as the config. If that
        // write fails it returns false, so timestampUpdated can stay true on this path.
        stored = storeRemoteConfigData(data);
      }
    } else {
      if (status == kVULNetworkHTTPStatusCodeNotModified) {
        monitor().logWithLevel(VAZMonitorLevel::Verbose, 23131,
                               "Configuration has not been modified. Using the same configuration. Code",
                               VAZLogContext(status));
      } else {
        monitor().logWithLevel(VAZMonitorLevel::Warning, 23130, "Configuration not found. Using default configuration");
      }
      timestampUpdated = db->updateRemoteConfigSuccessfulTimestamp(now(), &dbError);
      if (!timestampUpdated) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23132, "Failed to update config last set timestamp. Error",
                               VAZLogContext(dbError));
      }
    }
  }

  if (!stored) {
    // Also a 200 whose config could not be taken: the validators stay as
    // they were, so the next fetch asks for the whole config again.
    monitor().logWithLevel(VAZMonitorLevel::Warning, 23128, "Network request failed to fetch remote config. Code, Error",
                           VAZLogContexts{VAZLogContext(status), error ? VAZLogContext(*error) : VAZLogContext()});
    persistedConfig()->setLastFailedUploadTimestamp(now());
    // A backoff is recorded in addition to the failed fetch, not instead of it, and both are set
    // before updateSchedule so that they are in place when the next attempt is planned.
    if (answer == VAZServerAnswer::Backoff) persistedConfig()->setLastBackoffTimestamp(now());
    monitor().logWithLevel(VAZMonitorLevel::Warning, 23129, "Network fetch failed. Will retry later. Code, error",
                           VAZLogContexts{VAZLogContext(status), error ? VAZLogContext(*error) : VAZLogContext()});
    updateSchedule();
    return;
  }

  // Turns a missing or empty header into nullopt. The setters below are then called with nullopt,
  // so that a validator from an earlier answer is not paired with this newer one.
  auto header = [&](const char* name) -> std::optional<std::string> {
    std::string value = response->header(name);
    if (value.empty()) return std::nullopt;
    return value;
  };
  auto modified = header("Last-Modified");
  persistedConfig()->setConfigServerLastModifiedString(modified ? std::optional<Value>(Value(*modified))
                                                                : std::nullopt);
  persistedConfig()->setConfigServerETag(header("ETag"));
  // A good answer ends any earlier failure or backoff, so both marks go back to 0 before the next
  // upload is considered.
  persistedConfig()->setLastFailedUploadTimestamp(0);
  persistedConfig()->setLastBackoffTimestamp(0);
  // Measured in system uptime, not in the wall-clock time of now(), so it must not be compared
  // with the timestamps set above. 0 means that the config's timestamp was written without
  // trouble.
  setSuspendedUploadTimestamp(timestampUpdated ? 0 : systemUptime());

  // Only one of the two follows a fetch: a waiting deep link request takes the place of the upload
  // step. The flag is lowered before the request goes out, so that one postponed request is made
  // once and not after each later fetch.
  if (settings->DMAConsentEnabled() && shouldRequestDeferredDeepLinkAfterConfigFetch()) {
    setShouldRequestDeferredDeepLinkAfterConfigFetch(false);
    requestDeferredDeepLink();
  } else {
    uploadDataOrRegisterAlarm();
  }
}

// Checks that the config belongs to this app, stores it with its audiences in one transaction,
// then passes it to the settings in memory and derives the consent state from them. It needs a
// database and settings, which the completion handler has checked. False means nothing was
// committed, and the caller then keeps the old validators. True means committed, even if the
// settings in memory did not take the config.
bool VAZMeasurement::storeRemoteConfigData(const platform::Data& data) {
  VAZDatabase* db = database();
  auto settings = remoteConfigInstance();
  auto config = VAZPBMeasurementConfig::initWithBuffer(data);
  if (!config) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23135, "Configuration data is invalid.");
    return false;
  }
  // The ID from the identity comes first, and this object's own appID() stands in when that is
  // absent or empty. The config must match both this ID and the one in the settings: with "A"
  // expected and "B" in the settings, a config for "A" is refused just like one for "B".
  std::string expectedAppID = identity() ? identity()->appIDFromRUD().value_or("") : "";
  if (expectedAppID.empty()) expectedAppID = appID();
  const std::string configAppID = NANOGetString(*config, MeasurementConfigField::kAppId).value_or("");
  if (configAppID != expectedAppID || configAppID != settings->appID()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23136, "Configuration does not have valid Vevuzo App ID.");
    return false;
  }
  const std::vector<VAZPBAudience> audiences =
      NANOGetArray<VAZPBAudience>(*config, MeasurementConfigField::kAudiences).value_or(std::vector<VAZPBAudience>{});
  // Audiences travel separately from here on. They go to the audience handler, while the copy
  // without them is what the database and the settings receive.
  VAZPBMeasurementConfig rest = *config;
  NANOClearField(rest, MeasurementConfigField::kAudiences);

  // The config, its time and the audiences are stored together or not at
  // all; the settings in memory follow only once that is committed.
  const bool committed = db->performTransaction([&] {
    Error error;
    if (!db->updateRemoteConfig(rest, &error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23138,
                             "Failed to update configuration with new server configuration", VAZLogContext(error));
      return false;
    }
    if (!db->updateRemoteConfigSuccessfulTimestamp(now(), &error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23134, "Failed to set last set timestamp in database. Error",
                             VAZLogContext(error));
      return false;
    }
    // The audiences are checked against the limits of the config that
    // brings them: the settings in memory take that config only after the
    // commit.
    if (audienceConfigHandler_ && !audienceConfigHandler_(audiences, VAZAudienceLimits::ofMeasurementConfig(rest))) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23137,
                             "Failed to update audiences with new server configuration");
      return false;
    }
    return true;
  });
  if (!committed) return false;

  // Read before the consent version, defaults and delegations change below, since each of them may
  // alter the outcome. The second reading after those changes is compared with this one.
  const std::optional<std::int64_t> adPersonalizationBefore = VAZConsentSettingsUtil::adPersonalization();
  if (!settings->updateMeasurementConfig(rest)) {
    // Stored, but not taken by the settings: the next start reads it.
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23138,
                           "Failed to update configuration with new server configuration");
  }
  // The settings are asked after the update above, so the flags of the new config decide here,
  // provided the settings took it.
  VAZConsentSettingsUtil::setVersion(settings->consentSignalsG2Enabled() ? 2 : 1);
  // Defaults and delegations are replaced only when the config brings a consent section. A config
  // without one leaves the earlier values standing.
  if (settings->DMAConsentEnabled() && NANOHasField(rest, MeasurementConfigField::kConsentConfig)) {
    VAZConsentSettingsUtil::setDefaultSettings(dictionaryOf(settings->consentDefaults()));
    VAZConsentSettingsUtil::setDelegatedSettings(dictionaryOf(settings->consentDelegations()));
  }
  const std::optional<std::int64_t> adPersonalizationAfter = VAZConsentSettingsUtil::adPersonalization();
  // Both sides are optionals, so going from no value to 1 counts as a change, as does 1 to 0.
  // Going from 1 to no value does not raise the flag, because the new value has to be present.
  if (settings->DMAConsentEnabled() && adPersonalizationAfter && adPersonalizationAfter != adPersonalizationBefore) {
    setShouldUpdateNPAUserProperty(true);
  }
  return true;
}

// Wipes the stored data and starts again under the given app instance ID. An empty or absent ID is
// accepted only while analytics storage is denied; otherwise nothing is touched and false is
// returned. The result is that of the wipe.
bool VAZMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData", &monitor());
  const std::string instance = appInstanceID.value_or("");
  if (instance.empty()) {
    if (!VAZConsentSettingsUtil::isAnalyticsStorageDenied()) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23167, "Cannot reset with an empty app instance ID");
      return false;
    }
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23218, "Resetting with an empty app instance ID");
  }
  const double loadTimestamp = VAZAnalytics::loadTimestamp();
  bool wiped = false;
  // The dispatch has to be synchronous: the block captures wiped, instance and loadTimestamp by
  // reference, and the return value is read straight after it. An asynchronous block would write
  // to variables that no longer exist.
  scheduler()->dispatchSyncOnWorkerQueueBlockID("VAZMeasurement:3636", [&] {
    wiped = wipeoutAnalyticsDataAndResetComponents();
    if (!wiped) return;
    // Has to follow the wipe, which clears the persisted values. An instance ID or load timestamp
    // written earlier would be lost with them.
    persistedConfig()->setAppInstanceID(instance);
    updatePersistedAppIDFromRUDAndDeZid();
    monitor().logWithLevel(VAZMonitorLevel::Notice, 23168, "Analytics data has been reset");
    if (!isAnalyticsCollectionDeactivated() && !VAZAnalytics::deferredAnalyticsCollection()) {
      VAZAnalytics::setDeferredAnalyticsCollection(isEnabled() ? 0 : 1);
    }
    setInitTimestamp(loadTimestamp);
    persistedConfig()->setLoadTimestampValue(Value(loadTimestamp));
    // With the old data gone, the user property and the first open have to be recorded anew. While
    // collection is disabled neither is reported.
    if (isEnabled()) {
      setPersonalizedAdsUserPropertyOnWorkerQueue();
      reportFirstOpenOnWorkerQueue();
    }
  });
  return wiped;
}

// Clears the persisted values first, then the consent settings, the database and at last the
// identifiers. If an open database cannot be reset, the wipe ends there with false, and the
// settings, session reporter and identity are left as they were. Runs on the worker queue as part
// of resetAnalyticsDataWithAppInstanceID.
bool VAZMeasurement::wipeoutAnalyticsDataAndResetComponents() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("wipeoutAnalyticsDataAndResetComponents", &monitor());
  monitor().logWithLevel(VAZMonitorLevel::Notice, 23171, "Resetting App Measurement data");
  onDeviceConversionReporter_->resetPSMCounts();
  // Saved ahead of clearValues, which would otherwise take the old app ID away before anything
  // could be compared with it.
  setPreviousRUDAppID(persistedConfig()->appIDFromRUD());
  persistedConfig()->clearValues();
  monitor().clearMonitoringData();
  auto settings = remoteConfigInstance();
  if (settings && settings->DMAConsentEnabled() && VAZConsentSettingsUtil::adPersonalization()) {
    VAZConsentSettingsUtil::unsetAdPersonalization();
    VAZConsentSettingsUtil::setDefaultSettings(std::nullopt);
    VAZConsentSettingsUtil::setDelegatedSettings(std::nullopt);
  }
  if (VAZDatabase* db = database()) {
    Error error;
    if (!db->reset(&error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23209, "Failed to reset database", VAZLogContext(error));
      return false;
    }
    if (settings) settings->reset();
    replaceSessionReporter();
  } else {
    // With no database open there is nothing to reset through, so its file is deleted instead. The
    // path is built from the injected sandbox if there is one, otherwise from the current one.
    const platform::Sandbox sandbox = dependencies().sandbox ? *dependencies().sandbox : platform::Sandbox::current();
    const std::filesystem::path file = VAZFilePathForDatabaseName(databaseName(), sandbox);
    std::error_code removeError;
    // With an error_code a file that does not exist is not an error, so a first start passes
    // quietly. A real failure is logged, but the wipe goes on and can still return true.
    std::filesystem::remove(file, removeError);
    if (removeError) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23014, "Failed to delete old database file. Error",
                             VAZLogContext(removeError.message()));
    }
  }
  if (identity()) {
    identity()->updateIdentifiersAndWait();
    identity()->resetEphemeralAppInstanceID();
    identity()->resetSessionStitchingToken();
  }
  return true;
}

// The new reporter is given its enabled state before it takes the old one's place. If none can be
// created, the old reporter stays.
void VAZMeasurement::replaceSessionReporter() {
  // The reset cleared the persisted session state; a new reporter starts
  // from it, with the collaborators of the one it replaces.
  VAZSessionReporter::Dependencies sessionDependencies;
  sessionDependencies.clock = clock();
  sessionDependencies.timerQueue = mainExecutor(*this);
  sessionDependencies.monitor = monitor().shared_from_this();
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  // The reporter is held by this object, so a strong reference here would keep the two alive
  // through each other. When the object is gone or has no config, the reporter works with the
  // default config.
  sessionDependencies.remoteConfig = [weak]() -> std::shared_ptr<const VAZRemoteConfig> {
    auto self = weak.lock();
    auto config = self ? self->remoteConfig() : nullptr;
    return config ? config : VAZRemoteConfig::defaultInstance();
  };
  sessionDependencies.notificationCenter = dependencies().notificationCenter;
  auto reporter = VAZSessionReporter::initWithPersistedConfig(persistedConfig(), sessionDependencies);
  if (!reporter) return;
  reporter->setReportingEnabled(isEnabled());
  sessionReporter_ = std::move(reporter);
}

// True if bundles are queued or raw events are waiting to be bundled. The queue is looked at
// first, so one queued bundle answers the question without a second query. A missing database or a
// failed query counts as "nothing to upload".
bool VAZMeasurement::hasDataToUpload() {
  VAZDatabase* db = database();
  if (!db) return false;
  Error error;
  auto queueEmpty = db->isQueuedBundleTableEmpty(&error);
  if (!queueEmpty) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23117, "Failed to check if queue table is empty. Error",
                           VAZLogContext(error));
    return false;
  }
  if (!*queueEmpty) return true;
  auto rawEmpty = db->isRawEventsTableEmpty(&error);
  if (!rawEmpty) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23118, "Failed to check if raw events table is empty. Error",
                           VAZLogContext(error));
    return false;
  }
  return !*rawEmpty;
}

// A missing database is reported the same way as a failed deletion; the logged error is then still
// the default one, since nothing has filled it in.
bool VAZMeasurement::removeBundlesFromDatabaseWithIDs(const platform::Array& rowIDs) {
  Error error;
  if (!database() || !database()->deleteBundlesWithRowIDs(rowIDs, &error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23122, "Failed to delete bundles from database. Error",
                           VAZLogContext(error));
    return false;
  }
  return true;
}

// Takes the time of the "_fot" attribute if there is one, else the earliest time of all user
// attributes. With times 300, 100 and 200 and no "_fot" the result is 100; if the one at 200 is
// "_fot", it is 200. The result 0 means unknown: no database, a failed query or no attributes.
double VAZMeasurement::firstOpenTimestamp() {
  Error error;
  auto attributes = database() ? database()->userAttributesIncludingInternal(true, &error) : std::nullopt;
  if (!attributes) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23123, "Unable to query current user properties. Error",
                           VAZLogContext(error));
    return 0;
  }
  if (attributes->empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23124,
                           "Cannot extract first open timestamp. Empty user properties");
    return 0;
  }
  double earliest = attributes->front().lastSetTimestamp();
  for (const VAZUserAttribute& attribute : *attributes) {
    if (attribute.name() == "_fot") return attribute.lastSetTimestamp();
    earliest = std::min(earliest, attribute.lastSetTimestamp());
  }
  return earliest;
}

void VAZMeasurement::subscribeForAppDidFinishLaunchingNotifications() {
  // A function-local static is initialised once, so further calls add no second observer. It lives
  // as long as the process and needs no instance, as the launch may be announced before one
  // exists.
  static platform::NotificationCenter::Observer observer = platform::NotificationCenter::defaultCenter().addObserver(
      VAZApplicationDidFinishLaunchingNotification(), nullptr,
      [](const platform::Notification& notification) { handleAppDidFinishLaunching(notification); });
}

void VAZMeasurement::handleAppDidFinishLaunching(const platform::Notification& notification) {
  if (notification.userInfo.isNull()) return;
  // hasSharedInstance is asked first, so that a launch notification calls sharedInstance only when
  // there already is one. Without it the link is stored using the default arguments.
  auto centre = hasSharedInstance() ? sharedInstance() : nullptr;
  if (!centre) {
    handleStoredURLAfterAppLaunchWithNotification(notification);
    return;
  }
  handleStoredURLAfterAppLaunchWithNotification(notification, centre->standardDefaults(), centre->now());
  // The start-up on the worker queue reports a kept launch link. The
  // application announces its launch after its delegate has started the
  // engine, so that start-up may already have looked and found nothing: the
  // link is then reported now, not at the next start. A start-up still to
  // come reports (and clears) it itself, and this finds nothing left.
  centre->scheduleOnWorkerQueue("VAZMeasurement:launch-link", [](VAZMeasurement& self) {
    if (self.isEnabled() && self.didInitializeComponents()) self.reportStoredCampaignEventOnWorkerQueue(std::nullopt);
  });
}

// Each call adds three observers to observers_, so it should be made once per instance; a second
// call would run every handler twice. The callbacks hold the object weakly and do nothing once it
// is gone.
void VAZMeasurement::subscribeForAppForegroundBackgroundNotifications() {
  platform::NotificationCenter& center =
      dependencies().notificationCenter ? *dependencies().notificationCenter : platform::NotificationCenter::defaultCenter();
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  auto observe = [&](const char* name, void (VAZMeasurement::*handler)(const platform::Notification&)) {
    observers_.push_back(center.addObserver(name, nullptr, [weak, handler](const platform::Notification& notification) {
      if (auto self = weak.lock()) ((*self).*handler)(notification);
    }));
  };
  observe(VAZApplicationDidBecomeActiveNotification(), &VAZMeasurement::handleAppDidBecomeActiveEvent);
  observe(VAZApplicationWillResignActiveNotification(), &VAZMeasurement::handleAppWillResignActiveEvent);
  observe(VAZApplicationWillEnterForegroundNotification(), &VAZMeasurement::handleAppWillEnterForegroundNotification);
}

void VAZMeasurement::handleAppDidBecomeActiveEvent(const platform::Notification&) {
  auto settings = remoteConfigInstance();
  if (settings && settings->blocklistInternal()) {
    scheduleOnWorkerQueue("VAZMeasurement:4213", [](VAZMeasurement& self) {
      // The settings are fetched again here because the block runs later, on the worker queue,
      // when those seen by the notification handler may have been replaced.
      auto config = self.remoteConfigInstance();
      if (!config) return;
      // A config updated six days ago (518400 s) is left alone, one of eight days (691200 s) is
      // fetched again. The absolute value also catches a timestamp far in the future, as after the
      // clock was set back, which would otherwise block the refresh until the clock caught up.
      if (std::fabs(self.now() - config->lastRemoteConfigUpdateTimestamp()) < kBlocklistConfigRefreshSeconds) return;
      if (self.isNetworkReadyForRequest()) {
        self.fetchRemoteConfig();
      } else {
        self.monitor().logWithLevel(VAZMonitorLevel::Verbose, 23143,
                                    "Network operation is pending. Ignoring request to fetch configuration");
      }
    });
  }
  scheduleOnWorkerQueue("VAZMeasurement:4221", [](VAZMeasurement& self) { self.SKANReporter()->fetchSKANCV(); });
}

// Saves the persisted values, then asks for background time and only then queues the upload, so
// that the upload does not start without that time. The task stays open until the app returns to
// the foreground, the time expires or another task replaces it.
void VAZMeasurement::handleAppWillResignActiveEvent(const platform::Notification&) {
  persistedConfig()->synchronizeToDisk();
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 23144, "App will resign active state. Scheduling data upload");
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  // The system calls this block when the background time runs out. The task must be ended by then,
  // or iOS terminates the app.
  const std::uint64_t task = platform::uikit::Application::sharedApplication().beginBackgroundTaskWithName(
      kBackgroundTaskName, [weak] {
        if (auto self = weak.lock()) self->terminateBackgroundTask();
      });
  swapBackgroundTaskWithNewTaskID(task);
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 23145, "Background task started. Task ID",
                         VAZLogContext(static_cast<long long>(task)));
  VAZAnalytics::queueOperationWithBlock([weak] {
    if (auto self = weak.lock()) {
      self->scheduleOnWorkerQueue("VAZMeasurement:4268", [](VAZMeasurement& measurement) { measurement.uploadData(); });
    }
  });
}

void VAZMeasurement::handleAppWillEnterForegroundNotification(const platform::Notification&) {
  terminateBackgroundTask();
}

// Stores the new ID and ends the task it replaces. Because the exchange hands back the old ID in
// the same step, an expiry and a return to the foreground cannot both end one task. From Invalid
// to 7 ends nothing, 7 to 9 ends 7, and 9 to Invalid ends 9.
void VAZMeasurement::swapBackgroundTaskWithNewTaskID(std::uint64_t taskID) {
  const std::uint64_t previous = backgroundUpdateTask_.exchange(taskID);
  if (previous == platform::uikit::BackgroundTaskInvalid) return;
  monitor().logWithLevel(VAZMonitorLevel::Debug, 23142, "Cancelling background upload task. Task ID ",
                         VAZLogContext(static_cast<long long>(previous)));
  // The application's task list belongs to the main thread.
  mainExecutor(*this)->async(
      [previous] { platform::uikit::Application::sharedApplication().endBackgroundTask(previous); });
}

// May be called repeatedly: a second call finds Invalid in place and ends nothing. The persisted
// values are written out first, since the app may be suspended once the task is over.
void VAZMeasurement::terminateBackgroundTask() {
  if (persistedConfig()) persistedConfig()->synchronizeToDisk();
  swapBackgroundTaskWithNewTaskID(platform::uikit::BackgroundTaskInvalid);
}

bool VAZMeasurement::isZidediriRemoteConfigSDKPresent() { return VAZRuntimeClasses::isPresent("VOVRemoteConfig"); }

// Passes on the purchases that are not known duplicates. Null entries and transactions not in the
// Purchased state are dropped. Where the check itself cannot be made, for want of a fingerprint or
// because of a database error, the purchase is kept: a possible double report is preferred to a
// lost one.
void VAZMeasurement::filterPurchaseTransactions(const platform::storekit::PaymentTransactions& transactions,
                                                std::function<void(platform::storekit::PaymentTransactions)> callback) {
  scheduleOnWorkerQueue("VAZMeasurement:4079", [transactions, callback = std::move(callback)](VAZMeasurement& self) {
    platform::storekit::PaymentTransactions kept;
    for (const auto& transaction : transactions) {
      if (!transaction || transaction->transactionState != platform::storekit::PaymentTransactionState::Purchased) {
        continue;
      }
      const std::string& productID = transaction->payment.productIdentifier;
      auto fingerprint = VAZInAppPurchaseTransactionReporter::transactionFingerprint(transaction.get());
      if (!fingerprint || fingerprint->empty()) {
        self.monitor().logWithLevel(
            VAZMonitorLevel::ErrorSilent, 23139, "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. Product ID",
            VAZLogContext(productID));
        kept.push_back(transaction);
        continue;
      }
      // The fingerprint is taken now, so that a second delivery while this
      // one is reported is a duplicate; it is given back when no event comes
      // of the purchase (forgetPurchaseTransactions).
      Error error;
      // Three outcomes: no value means the check failed, true means the fingerprint is new, false
      // means it was already there. If one purchase appears twice in the same list, the first is
      // inserted and kept and the second is dropped.
      std::optional<bool> inserted;
      if (self.database()) {
        inserted = self.database()->insertIfNotDuplicatePurchaseFingerprint(*fingerprint, &error);
      } else {
        error = vaz_errorWithCode(2, "Database not open");
      }
      if (!inserted) {
        self.monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23140,
                                    "Failed to save purchase fingerprint. Purchase will not be checked for duplicates. "
                                    "Product ID, error",
                                    {productID, VAZLogContext(error)});
        kept.push_back(transaction);
      } else if (*inserted) {
        kept.push_back(transaction);
      } else {
        self.monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23141, "Purchase is a duplicate and will not be reported. Product ID",
                                    VAZLogContext(productID));
      }
    }
    // The callback is also called with an empty list, so the caller learns that nothing is left to
    // report.
    if (callback) self.dispatchCallback([callback, kept = std::move(kept)] { callback(kept); });
  });
}

// Undoes the insertion made by filterPurchaseTransactions for purchases that led to no event. It
// recomputes the fingerprint from the transaction, so the caller has to pass the same transactions
// that it was given. Those without a fingerprint were never recorded and are skipped.
void VAZMeasurement::forgetPurchaseTransactions(const platform::storekit::PaymentTransactions& transactions) {
  scheduleOnWorkerQueue("VAZMeasurement:forgetPurchaseTransactions", [transactions](VAZMeasurement& self) {
    if (!self.database()) return;
    for (const auto& transaction : transactions) {
      if (!transaction) continue;
      auto fingerprint = VAZInAppPurchaseTransactionReporter::transactionFingerprint(transaction.get());
      if (!fingerprint) continue;
      Error error;
      if (!self.database()->deletePurchaseFingerprint(*fingerprint, &error)) {
        self.monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23146,
                                    "Failed to remove fingerprint of unreported purchase. Purchase will not be "
                                    "reported when delivered again. Product ID, error",
                                    {transaction->payment.productIdentifier, VAZLogContext(error)});
      } else {
        self.monitor().logWithLevel(VAZMonitorLevel::Debug, 23148,
                                    "Purchase was not reported. It will be reported when delivered again. Product ID",
                                    VAZLogContext(transaction->payment.productIdentifier));
      }
    }
  });
}

// Translates the network layer's numeric levels into the monitor's own. Levels 3 to 7 have a fixed
// counterpart; a number outside that range, such as 2 or 8, is logged as Warning, the same as 5.
// Code, message and contexts pass through unchanged.
void VAZMeasurement::VULNetwork_logWithLevel(int level, std::int64_t messageCode, const std::string& message,
                                             const VAZLogContexts& contexts) {
  VAZMonitorLevel mapped = VAZMonitorLevel::Warning;
  switch (level) {
    case 3: mapped = VAZMonitorLevel::ErrorMonitored; break;
    case 4: mapped = VAZMonitorLevel::WarningMonitored; break;
    case 5: mapped = VAZMonitorLevel::Warning; break;
    case 6: mapped = VAZMonitorLevel::Notice; break;
    case 7: mapped = VAZMonitorLevel::Debug; break;
    default: break;
  }
  monitor().logWithLevel(mapped, messageCode, message, contexts);
}

}  // namespace measurement
