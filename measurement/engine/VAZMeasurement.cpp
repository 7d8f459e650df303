// The measurement centre: creation, the enabled state and the start-up
// that runs on the worker queue when measurement is first enabled.
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/script/VAZPEngineEditing.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <utility>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/engine/attribution/VAZAttributionCache.h"
#include "measurement/engine/attribution/VAZOnDeviceConversionReporter.h"
#include "measurement/engine/attribution/VAZSKANReporter.h"
#include "measurement/engine/attribution/VAZSearchAdReporter.h"
#include "measurement/engine/audience/VAZAudience.h"
#include "measurement/engine/screen/VAZScreenViewSupport.h"
#include "measurement/storage/VAZCompatibility.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/experiments/VAZEManager.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"

namespace measurement {
namespace {

// State behind the static functions of the centre. The flag and the instance are separate because
// initialisation is claimed first and its result is published later, with the lock released in
// between.
struct SharedState {
  std::mutex lock;  // the initialisation lock: the instance and the flag only
  std::shared_ptr<VAZMeasurement> instance;
  bool initializeCalled = false;
  // Copied out when initialisation begins, so dependencies set after that do not reach a centre
  // that is already being created.
  VAZMeasurement::Dependencies dependencies;
};

SharedState& shared() {
  static SharedState s;
  return s;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The main queue as a shared executor (it lives for the process).
std::shared_ptr<platform::dispatch::Executor> mainQueue() {
  // The deleter does nothing because the queue is not owned here: releasing the last pointer must
  // not destroy an object that the whole process uses.
  return std::shared_ptr<platform::dispatch::Executor>(&platform::dispatch::main(),
                                                       [](platform::dispatch::Executor*) {});
}

}  // namespace

// ---- the process-wide instance

void VAZMeasurement::initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::optional<std::vector<std::string>>& safelistedEvents) {
  // The flag is claimed under the lock, so of several concurrent callers one creates the centre
  // and the others return at once, possibly before the instance is published. Creation itself runs
  // unlocked: the mutex is not recursive, and code reached from creation or from the worker queue
  // may ask for the shared instance meanwhile.
  Dependencies dependencies;
  {
    std::lock_guard lock(shared().lock);
    if (shared().initializeCalled) return;
    shared().initializeCalled = true;
    dependencies = shared().dependencies;
  }
  std::shared_ptr<VAZMeasurement> instance;
  // With an empty app id a null instance is published while the flag stays up, so a later call
  // with a proper id returns early until the state is reset.
  if (!appID.empty()) {
    // Copied beforehand because the call below also moves the dependencies away, and the order in
    // which arguments are evaluated is not fixed.
    auto experimentManager = dependencies.experimentManager;
    instance = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated, safelistedEvents,
                             experimentManager, std::move(dependencies));
  }
  {
    std::lock_guard lock(shared().lock);
    shared().instance = instance;
  }
  // Set after the shared state, so a caller that gets a centre from the locator in
  // sharedInstance() also finds the pointer stored above.
  VAZMeasurementLocator::setSharedInstance(instance);
}

void VAZMeasurement::setSharedInstanceDependencies(Dependencies dependencies) {
  std::lock_guard lock(shared().lock);
  shared().dependencies = std::move(dependencies);
}

bool VAZMeasurement::hasSharedInstance() {
  std::lock_guard lock(shared().lock);
  return shared().initializeCalled && shared().instance != nullptr;
}

std::shared_ptr<VAZMeasurement> VAZMeasurement::sharedInstance() {
  // The locator logs the "not yet created" warning.
  auto instance = VAZMeasurementLocator::sharedInstance();
  std::lock_guard lock(shared().lock);
  if (!instance) return nullptr;
  return shared().instance;
}

void VAZMeasurement::resetSharedInstanceForTesting() {
  std::shared_ptr<VAZMeasurement> old;
  {
    std::lock_guard lock(shared().lock);
    // Moved out rather than reset in place, so that the centre's destructor, if this was the last
    // owner, runs at the end of the function with the lock already released.
    old = std::move(shared().instance);
    shared().initializeCalled = false;
    shared().dependencies = {};
  }
  VAZMeasurementLocator::resetSharedInstanceForTesting();
}

// ---- creation

std::shared_ptr<VAZMeasurement> VAZMeasurement::initWithAppID(
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::optional<std::vector<std::string>>& safelistedEvents, std::shared_ptr<VAZEManager> experimentManager,
    Dependencies dependencies) {
  auto monitor = dependencies.monitor ? dependencies.monitor : VAZMeasurementLocator::monitor();
  if (appID.empty()) {
    monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23170, "Cannot start Measurement. App ID is empty.");
    return nullptr;
  }
  const bool facadePresent = VAZRuntimeClasses::isPresent("VOVAnalytics");
  monitor->logWithLevel(VAZMonitorLevel::Notice, 23007, std::string("Analytics v.") + VAZLibraryVersionString + " started");
  if (facadePresent) {
    monitor->logWithLevel(VAZMonitorLevel::Verbose, 23222, "Build " + std::to_string(VAZIdentity::dazErezuzirureLibraryVersion()));
  }
  // The switches printed below are built from this prefix. With the facade present, debug logging
  // is enabled by "-VOVAnalyticsDebugEnabled"; for disabling, substr(1) drops the dash and the
  // result is "-noVOVAnalyticsDebugEnabled".
  const std::string prefix = facadePresent ? "-VOVAnalytics" : "-VAZAnalytics";
  if (monitor->isDebugModeEnabled()) {
    monitor->logWithLevel(VAZMonitorLevel::Notice, 23008,
                          "To disable debug logging set the following application argument: -no" +
                              prefix.substr(1) + "DebugEnabled");
  } else {
    monitor->logWithLevel(VAZMonitorLevel::Notice, 23008,
                          "To enable debug logging set the following application argument: " + prefix + "DebugEnabled");
  }
  monitor->logWithLevel(VAZMonitorLevel::Debug, 23009, "Debug logging enabled");
  if (monitor->isVerboseLoggingEnabled()) {
    monitor->logWithLevel(VAZMonitorLevel::Debug, 23207,
                          "To disable verbose logging set the following application argument: " + prefix +
                              "VerboseLoggingDisabled");
  } else {
    monitor->logWithLevel(VAZMonitorLevel::Debug, 23207,
                          "To enable verbose logging set the following application argument: " + prefix +
                              "VerboseLoggingEnabled");
  }
  // A manager already among the dependencies wins over the separate parameter, which only fills
  // the gap.
  if (!dependencies.experimentManager) dependencies.experimentManager = std::move(experimentManager);
  return initWithDatabaseName(std::move(dependencies), appID, isAnalyticsCollectionEnabled,
                              isAnalyticsCollectionDeactivated, safelistedEvents);
}

// Takes each collaborator from the dependencies or builds a default. The order matters: the
// scheduler needs the monitor, and the alarm needs the scheduler's worker queue, the clock and the
// monitor. Nothing here may use weak_from_this, which stays empty until a shared_ptr owns the
// object; work of that kind is left to initWithDatabaseName.
VAZMeasurement::VAZMeasurement(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
  clock_ = dependencies_.clock ? dependencies_.clock : platform::dispatch::Clock::system();
  monitor_ = dependencies_.monitor ? dependencies_.monitor : VAZMeasurementLocator::monitor();
  databaseName_ = dependencies_.databaseName.empty() ? std::string(VAZDatabaseFileName) : dependencies_.databaseName;
  persistedConfig_ = dependencies_.persistedConfig ? dependencies_.persistedConfig : VAZPersistedConfig::sharedInstance();
  network_ = dependencies_.network;
  if (!network_) network_ = std::make_shared<VULNetwork>(VAZMeasurementHost(), dependencies_.httpClient);
  if (!network_) monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23010, "Failed to initialize network component");
  scheduler_ = dependencies_.scheduler;
  if (!scheduler_) scheduler_ = std::make_shared<VAZScheduler>(VAZMeasurementWorkerQueueLabel, nullptr, monitor_);
  alarm_ = dependencies_.alarm;
  if (!alarm_) {
    alarm_ = std::make_shared<VAZAlarm>(scheduler_->workerQueuePointer(), VAZMeasurementTimerName, clock_, monitor_);
  }
  experimentManager_ = dependencies_.experimentManager;
}

std::shared_ptr<VAZMeasurement> VAZMeasurement::initWithDatabaseName(
    Dependencies dependencies, const std::string& appID, bool isAnalyticsCollectionEnabled,
    bool isAnalyticsCollectionDeactivated, const std::optional<std::vector<std::string>>& safelistedEvents) {
  // Owned by a shared_ptr from the start, because the reporters' callbacks and
  // scheduleOnWorkerQueue take weak pointers to the centre; without an owner those would be empty
  // and their work would silently not happen.
  std::shared_ptr<VAZMeasurement> centre(new VAZMeasurement(std::move(dependencies)));
  centre->appID_ = appID;
  centre->isAnalyticsCollectionEnabled_ = isAnalyticsCollectionEnabled;
  centre->isAnalyticsCollectionDeactivated_ = isAnalyticsCollectionDeactivated;
  centre->safelistedEvents_ = safelistedEvents;
  if (centre->persistedConfig_) {
    // A load time is stored until the first-open or session report has used it. If the app was
    // loaded at 1000 with measurement off and is loaded again at 5000 with it on, initTimestamp_
    // is still 1000, and the first open is dated by the earlier load.
    auto stored = centre->persistedConfig_->loadTimestampValue();
    if (stored && stored->isNumber()) {
      centre->initTimestamp_ = stored->doubleValue();
    } else {
      centre->initTimestamp_ = VAZAnalytics::loadTimestamp();
      centre->persistedConfig_->setLoadTimestampValue(platform::Value(centre->initTimestamp_));
    }
  } else {
    centre->initTimestamp_ = VAZAnalytics::loadTimestamp();
  }
  // Must come before setEnabled: the start-up block may run on the worker queue as soon as it is
  // queued, and it uses the on-device conversion reporter and the SKAN reporter without null
  // checks.
  centre->makeAttributionReporters();
  if (centre->network_) {
    // Passed as a weak pointer, since the centre itself holds the network and a strong one would
    // form a cycle.
    centre->network_->setLoggerDelegate(std::weak_ptr<VULNetworkLoggerDelegate>(centre));
    centre->network_->setIsDebugModeEnabled(centre->monitor_->isDebugModeEnabled());
  }
  const bool enabled = centre->shouldEnableMeasurement();
  // This only queues the change. The centre can be returned to its caller before the identity,
  // database and settings exist; didInitializeComponents() tells when they do.
  centre->setEnabled(enabled);
  centre->wasEnabledDuringInitialization_ = enabled;
  centre->swapBackgroundTaskWithNewTaskID(0);
  return centre;
}

namespace {

// A function for a reporter that calls `call` on the centre while the centre
// lives and, once it is gone, does nothing and answers the empty value
// (false, null, zero).
template <typename Call>
auto whileCentreLives(std::weak_ptr<VAZMeasurement> weak, Call call) {
  return [weak = std::move(weak), call = std::move(call)](auto&&... args) {
    using Result = decltype(call(std::declval<VAZMeasurement&>(), args...));
    // The locked pointer is held for the length of the call, so the centre cannot be destroyed
    // halfway through it, even if its last other owner lets go on another thread.
    if (auto self = weak.lock()) return call(*self, std::forward<decltype(args)>(args)...);
    if constexpr (!std::is_void_v<Result>) return Result{};
  };
}

}  // namespace

// The centre owns both reporters, so callbacks holding it strongly would keep all three alive for
// good. Weak callbacks also let the reporters be built before start-up: they ask for the identity,
// settings and database when called, not when created.
void VAZMeasurement::makeAttributionReporters() {
  // What both reporters share with the centre, holding it weakly.
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  auto remoteConfig = whileCentreLives(weak, [](VAZMeasurement& m) { return m.remoteConfigInstance(); });
  auto identity = whileCentreLives(weak, [](VAZMeasurement& m) { return m.identity(); });
  auto isNetworkReadyForRequest = whileCentreLives(weak, [](VAZMeasurement& m) { return m.isNetworkReadyForRequest(); });
  auto setIsNetworkRequestPending =
      whileCentreLives(weak, [](VAZMeasurement& m, bool pending) { m.setIsNetworkRequestPending(pending); });

  VAZSKANReporter::Dependencies SKANDependencies;
  SKANDependencies.clock = clock_;
  SKANDependencies.monitor = monitor_;
  SKANDependencies.network = network_;
  SKANDependencies.adNetwork = dependencies_.adNetwork;
  SKANDependencies.remoteConfig = remoteConfig;
  SKANDependencies.identity = identity;
  SKANDependencies.isNetworkReadyForRequest = isNetworkReadyForRequest;
  SKANDependencies.setIsNetworkRequestPending = setIsNetworkRequestPending;
  SKANDependencies.shouldAllowAdNetworkRegistration =
      whileCentreLives(weak, [](VAZMeasurement& m) { return m.shouldAllowAdNetworkRegistration(); });
  SKANDependencies.handleInternalEvent =
      whileCentreLives(weak, [](VAZMeasurement& m, const VAZEvent& event) { m.handleInternalEventOnWorkerQueue(event); });
  SKANReporter_ = VAZSKANReporter::initWithScheduler(scheduler_, persistedConfig_, std::move(SKANDependencies));

  VAZOnDeviceConversionReporter::Dependencies conversionDependencies;
  conversionDependencies.clock = clock_;
  conversionDependencies.monitor = monitor_;
  conversionDependencies.network = network_;
  conversionDependencies.clientClass = dependencies_.privateSetMembershipClientClass;
  conversionDependencies.bundle = dependencies_.bundle;
  conversionDependencies.launchArguments = dependencies_.launchArguments;
  // Looked up on each call because the database is opened later, during start-up; a pointer taken
  // now would stay null.
  conversionDependencies.database = whileCentreLives(weak, [](VAZMeasurement& m) { return m.database(); });
  conversionDependencies.remoteConfig = remoteConfig;
  conversionDependencies.identity = identity;
  conversionDependencies.didInitializeComponents =
      whileCentreLives(weak, [](VAZMeasurement& m) { return m.didInitializeComponents(); });
  conversionDependencies.initTimestamp = whileCentreLives(weak, [](VAZMeasurement& m) { return m.initTimestamp(); });
  conversionDependencies.isNetworkReadyForRequest = isNetworkReadyForRequest;
  conversionDependencies.setIsNetworkRequestPending = setIsNetworkRequestPending;
  conversionDependencies.shouldUseBackgroundSession =
      whileCentreLives(weak, [](VAZMeasurement& m) { return m.shouldUseBackgroundSession(); });
  conversionDependencies.updateSchedule = whileCentreLives(weak, [](VAZMeasurement& m) { m.updateSchedule(); });
  conversionDependencies.setUserAttribute = whileCentreLives(
      weak, [](VAZMeasurement& m, const VAZUserAttribute& attribute) { m.setUserAttributeOnWorkerQueue(attribute); });
  conversionDependencies.removeUserAttribute = whileCentreLives(
      weak, [](VAZMeasurement& m, const std::string& name) { m.removeUserAttributeOnWorkerQueue(name); });
  conversionDependencies.writeEvent =
      whileCentreLives(weak, [](VAZMeasurement& m, const VAZEvent& event) { m.writeEventOnWorkerQueue(event); });
  onDeviceConversionReporter_ = VAZOnDeviceConversionReporter::initWithScheduler(
      scheduler_, persistedConfig_, std::move(conversionDependencies));
}

VAZMeasurement::~VAZMeasurement() {
  // Removed explicitly so that no registration outlives the centre it was made for.
  for (auto& observer : observers_) observer.remove();
}

std::shared_ptr<const VAZRemoteConfig> VAZMeasurement::remoteConfig() const {
  // The lock covers only the copying of the pointer. The caller's copy then keeps that config
  // alive, even if start-up or a reset installs another one while it is being read.
  std::lock_guard lock(componentPointersLock_);
  return remoteConfig_;
}

// A queued block does not prolong the centre's life: if the centre is gone when its turn comes,
// the block is skipped. Once it has started, the locked pointer keeps the centre alive to its end,
// so blocks may use the reference freely but must not store it.
void VAZMeasurement::scheduleOnWorkerQueue(const std::string& blockID, std::function<void(VAZMeasurement&)> block) {
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(blockID, [weak, block = std::move(block)] {
    if (auto self = weak.lock()) block(*self);
  });
}

void VAZMeasurement::dispatchCallback(std::function<void()> block) {
  if (dependencies_.callbackQueue) {
    dependencies_.callbackQueue->async(std::move(block));
  } else {
    platform::dispatch::background().async(std::move(block));
  }
}

// ---- enabled state

bool VAZMeasurement::shouldEnableMeasurement() {
  // The order of the checks is the precedence. Deactivation beats everything, then comes the
  // persisted choice (1 on, 2 off), and other states leave it to the value given at creation. For
  // example, a persisted 2 answers false even when the centre was created with collection enabled.
  if (isAnalyticsCollectionDeactivated_) return false;
  const std::int64_t state = persistedConfig_ ? persistedConfig_->measurementEnabledState() : 0;
  if (state == 1) return true;
  if (state == 2) return false;
  return isAnalyticsCollectionEnabled_;
}

void VAZMeasurement::setEnabled(bool enabled) {
  scheduleOnWorkerQueue("VAZMeasurement:622", [enabled](VAZMeasurement& self) { self.setEnabledOnWorkerQueue(enabled); });
}

void VAZMeasurement::setEnabledOnWorkerQueue(bool enabled) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("setEnabledOnWorkerQueue", monitor_.get());
  // Deactivation refuses only the switch to enabled. Disabling still passes, so the alarm and the
  // reporters are stopped in that case too.
  if (isAnalyticsCollectionDeactivated_ && enabled) {
    monitor_->logWithLevel(VAZMonitorLevel::Notice, 23206, "Analytics collection deactivated");
    return;
  }
  // Tests for an unset optional, not for zero, so the first state seen sticks until it is cleared.
  // If collection starts disabled, 1 is stored; enabling it later leaves the 1 in place, and
  // finishFirstOpen turns it into the "_dac" parameter before clearing it.
  if (!isAnalyticsCollectionDeactivated_ && !VAZAnalytics::deferredAnalyticsCollection()) {
    VAZAnalytics::setDeferredAnalyticsCollection(enabled ? 0 : 1);
  }
  // Raised before start-up because code that runs during it can ask isEnabled(), as the
  // shouldFetchExperiments callback of the settings does.
  enabled_.store(enabled);
  if (enabled) {
    if (!startMeasurementOnWorkerQueue()) {
      monitor_->logWithLevel(VAZMonitorLevel::Error, 23011, "Failed to start Analytics. Analytics is disabled");
      // Queued rather than called directly, so the disabling branch runs as a block of its own
      // after this one has returned.
      setEnabled(false);
      return;
    }
    if (sessionReporter_) sessionReporter_->setReportingEnabled(true);
    if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(true);
    monitor_->logWithLevel(VAZMonitorLevel::Notice, 23012, "Analytics collection enabled");
    const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
    if (VAZIsScreenReportingEnabled(bundle) && VAZRuntimeClasses::isPresent("VOVAnalytics")) {
      monitor_->logWithLevel(VAZMonitorLevel::Notice, 23220,
                             std::string("Analytics screen reporting is enabled. Call "
                                         "Analytics.logEvent(AnalyticsEventScreenView, parameters: [...]) to log a "
                                         "screen view event. To disable automatic screen reporting, set the flag ") +
                                 kVAZAutomaticScreenReportingEnabledKey + " to NO (boolean) in the Info.plist");
    }
  } else {
    auto settings = remoteConfig();
    // Settings may not exist yet if measurement was never started; the default instance then
    // supplies the time to live by which the cached campaign is judged.
    VAZClearAttributionCacheIfExpired(standardDefaults(), settings ? *settings : *VAZRemoteConfig::defaultInstance(),
                                      now());
    alarm_->cancel();
    if (sessionReporter_) sessionReporter_->setReportingEnabled(false);
    if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(false);
    monitor_->logWithLevel(VAZMonitorLevel::Notice, 23013, "Analytics collection disabled");
  }
}

// ---- start-up

bool VAZMeasurement::startMeasurementOnWorkerQueue() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("startMeasurementOnWorkerQueue", monitor_.get());
  {
    // Components are built once per centre, under this lock. What follows the block runs on every
    // enabling, so those steps must bear being repeated.
    std::lock_guard lock(initializeComponentsLock_);
    if (!didInitializeComponents()) {
      // A failure leaves the flag down, so the next enabling tries again.
      if (!initializeComponentsOnWorkerQueue()) return false;
      setDidInitializeComponents(true);
    }
  }
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  // The flag is removed after the report, so a process that ends in between still owes the first
  // open at its next start. Repeating the report is harmless to the count: once "_fot" is stored,
  // reportFirstOpenOnWorkerQueue takes its session-start path instead.
  if (VAZAnalytics::needFirstOpenAfterReset()) {
    reportFirstOpenOnWorkerQueue();
    VAZAnalytics::removeNeedFirstOpenAfterReset();
  }
  updateSchedule();
  if (VAZBackwardCompatibilityUtil::disableZIVAvedodozoda()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23210, "ZIVAvedodozoda has been disabled");
  }
  return true;
}

// Builds the components in dependency order. Identity comes first because the wipe decision
// compares app ids; the wipe comes before the database is opened; the settings and audiences are
// given a raw pointer to that database. Missing identity, database, settings or audiences end the
// start-up with false, while failures such as an unsuccessful wipe or stale-data clean-up are
// logged and passed over.
bool VAZMeasurement::initializeComponentsOnWorkerQueue() {
  // 1. identity
  if (!identity_) {
    // An identity handed in wins. Otherwise, a persisted config that was handed in gets an
    // identity built on it, so that a centre with its own storage does not read the process-wide
    // identifiers; the shared identity serves the rest.
    if (dependencies_.identity) {
      identity_ = dependencies_.identity;
    } else if (dependencies_.persistedConfig) {
      VAZIdentity::Dependencies identityDependencies;
      identityDependencies.identitySupport = dependencies_.identitySupport;
      std::weak_ptr<VAZMeasurement> weak = weak_from_this();
      // Answers the default config until step 10 has installed one. That covers calls made while
      // the identity is set up and the identifiers are updated, which happens before any settings
      // are loaded.
      identityDependencies.remoteConfig = [weak]() -> std::shared_ptr<const VAZRemoteConfig> {
        auto self = weak.lock();
        auto config = self ? self->remoteConfig() : nullptr;
        return config ? config : VAZRemoteConfig::defaultInstance();
      };
      identityDependencies.clock = clock_;
      identityDependencies.monitor = monitor_;
      identityDependencies.bundle = dependencies_.bundle;
      identityDependencies.sandbox = dependencies_.sandbox;
      identity_ = VAZIdentity::initWithPersistedConfig(persistedConfig_, identityDependencies);
    } else {
      identity_ = VAZIdentity::sharedInstance();
    }
  }
  if (!identity_) return false;

  // 2-3. consent and a withdrawal owed from before
  auto previousConsent = VAZConsentSettingsUtil::consentSettings();
  // The previous settings had to be copied above, since this call can replace them; read
  // afterwards, old and new consent would be the same and no withdrawal would show.
  setProspectiveConsentSettings();
  bool withdrawn = VAZConsentSettingsUtil::didWithdrawPreviousConsent(
      previousConsent ? std::optional<platform::Value>(platform::Value(*previousConsent)) : std::nullopt);
  if (!withdrawn) withdrawn = VAZAnalytics::deferredResetOnDeniedConsent();
  // Both records are cleared once they have been taken into account, so that the same start-up
  // consent or owed reset is not applied again at the next start.
  VAZAnalytics::removeStartUpConsentSettings();
  VAZAnalytics::removeDeferredResetOnDeniedConsent();

  // 4-5. data wipe on a changed app id, a withdrawn consent or a reset owed
  const bool wipe = shouldWipeDataWithAppID(appID_, identity_->appIDFromRUD(), identity_->appIDFromDeZid(),
                                            persistedConfig_->appIDFromRUD(), persistedConfig_->appIDFromDeZid());
  std::optional<std::int64_t> keptAdPersonalization;
  if (wipe || withdrawn) {
    if (withdrawn) {
      // Dropped on a withdrawal so that an instance id stored for use after an earlier reset is
      // not carried over into this one.
      VAZAnalytics::setAppInstanceIDAfterReset(std::nullopt);
      // Read before the wipe and written back in step 17, when the settings that decide whether it
      // may be kept have been loaded.
      keptAdPersonalization = VAZConsentSettingsUtil::adPersonalization();
    }
    // Counted up before the wipe and set to zero only after success. If the wipe fails or the
    // process ends during it, the count left behind makes shouldWipeDataWithAppID answer true at
    // the next start. The forcing is bounded: a failed attempt that raises the count from 9 to 10
    // is the last one it causes.
    VAZAnalytics::setResetRetryCount(VAZAnalytics::resetRetryCount() + 1);
    if (wipeoutAnalyticsDataAndResetComponents()) {
      VAZAnalytics::setResetRetryCount(0);
    } else {
      monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23208, "Failed to wipe out Analytics data");
    }
  }

  // 6-8. identifiers
  identity_->updateIdentifiers();
  // Applied after updateIdentifiers so that the stored id has the last word over whatever the
  // update settled on, and cleared at once so that it serves a single start.
  if (auto afterReset = VAZAnalytics::appInstanceIDAfterReset(); present(afterReset)) {
    identity_->setAppInstanceID(*afterReset);
    VAZAnalytics::setAppInstanceIDAfterReset(std::nullopt);
  }
  updatePersistedAppIDFromRUDAndDeZid();

  // 9. database, tried twice
  VAZDatabase::Options options;
  options.sandbox = dependencies_.sandbox;
  options.monitor = monitor_;
  options.clock = clock_;
  std::unique_ptr<VAZDatabase> database;
  for (int attempt = 0; attempt < 2 && !database; ++attempt) {
    platform::Error error;
    database = VAZDatabase::create(databaseName_, persistedConfig_, &error, options);
  }
  if (!database) return false;

  // 10. settings; a config that carries event-editing programs gets its host
  // from the script runtime.
  VAZPInstallEventEditing();
  std::shared_ptr<VAZRemoteConfig> config;
  // A factory replaces the whole default construction, including the callbacks set up below.
  // Either way the config receives a raw pointer to the database, so the database must outlive it.
  if (dependencies_.remoteConfigFactory) {
    config = dependencies_.remoteConfigFactory(appID_, database.get());
  } else {
    VAZRemoteConfig::Dependencies configDependencies;
    configDependencies.monitor = monitor_;
    configDependencies.clock = clock_;
    configDependencies.origin = [] { return VAZAnalytics::dataCollectionOrigin(); };
    configDependencies.isAnalyticsStorageDenied = [] { return VAZConsentSettingsUtil::isAnalyticsStorageDenied(); };
    configDependencies.experimentManager = experimentManager_;
    std::weak_ptr<VAZMeasurement> weak = weak_from_this();
    configDependencies.shouldFetchExperiments = [weak] {
      auto self = weak.lock();
      return self && self->isEnabled();
    };
    config = VAZRemoteConfig::create(appID_, database.get(), std::nullopt, configDependencies);
  }
  if (!config) return false;
  {
    // Both pointers change under one lock, so that a reader on another thread does not see a new
    // config beside an old database. Moving the owner does not move the database object, so the
    // raw pointer already given to the config stays valid.
    std::lock_guard lock(componentPointersLock_);
    database_ = std::move(database);
    remoteConfig_ = std::move(config);
  }
  // A handler that is already set is kept. The default one looks up the current settings at each
  // event, so it follows a replaced config without being installed again.
  if (!eventEditingHandler_) {
    std::weak_ptr<VAZMeasurement> weak = weak_from_this();
    eventEditingHandler_ = [weak](const VAZEvent& event, VAZEventEditingResult& result, platform::Error* error) {
      auto self = weak.lock();
      auto settings = self ? self->remoteConfigInstance() : nullptr;
      std::shared_ptr<VAZPEventEditing> host = settings ? settings->eventEditing() : nullptr;
      if (!host) return true;  // no program: the event is stored as it is
      return VAZPRunEventEditing(*host, event, result.editedEvent, result.createdEvents, error);
    };
  }

  // 11. audiences: a config's audience definitions go to the evaluator
  audience_ = VAZAudience::initWithDatabase(database_.get());
  if (!audience_) return false;
  if (!audienceConfigHandler_) {
    std::weak_ptr<VAZMeasurement> weakSelf = weak_from_this();
    audienceConfigHandler_ = [weakSelf](const std::vector<VAZPBAudience>& audiences, const VAZAudienceLimits& limits) {
      // Answers false when the centre or its audiences are gone, so the caller learns that the
      // definitions were not taken over.
      auto self = weakSelf.lock();
      return self && self->audience() && self->audience()->updateAudiences(audiences, limits);
    };
  }

  // 12. sessions
  VAZSessionReporter::Dependencies sessionDependencies;
  sessionDependencies.clock = clock_;
  sessionDependencies.timerQueue = dependencies_.mainQueue ? dependencies_.mainQueue : mainQueue();
  sessionDependencies.monitor = monitor_;
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  sessionDependencies.remoteConfig = [weak]() -> std::shared_ptr<const VAZRemoteConfig> {
    auto self = weak.lock();
    auto config = self ? self->remoteConfig() : nullptr;
    return config ? config : VAZRemoteConfig::defaultInstance();
  };
  sessionDependencies.notificationCenter = dependencies_.notificationCenter;
  sessionReporter_ = VAZSessionReporter::initWithPersistedConfig(persistedConfig_, sessionDependencies);

  // 13. keep the measurement folder out of backups (nothing to do here: the
  // sandbox has no backup service).
  monitor_->logWithLevel(VAZMonitorLevel::Debug, 23016, "Analytics is ready to receive events");
  monitor_->setEncodeContexts(VULAppEnvironmentUtil::isFromAppStore());

  // 16. stale data
  {
    platform::Error error;
    // A false answer without an error description is not treated as a failure. A real failure is
    // only logged, since old rows left in place do not stop new events from being stored.
    if (!database_->maybeDeleteStaleData(&error) && !error.description.empty()) {
      monitor_->logWithLevel(VAZMonitorLevel::WarningSilent, 23018, "Unable to delete stale data. Error", VAZLogContext(error));
    }
  }
  // 17. the ad-personalization consent kept over a withdrawal
  if (keptAdPersonalization && remoteConfig_->DMAConsentEnabled()) {
    persistedConfig_->setAllowPersonalizedAds(platform::Value(static_cast<long long>(*keptAdPersonalization)));
  }
  // 18. on-device conversion: the client library, an expired match
  onDeviceConversionReporter_->checkPSMDependencyOnWorkerQueue();
  onDeviceConversionReporter_->maybeDeleteExpiredPSMValueOnWorkerQueue();
  // 19. first open or session start
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  // Has to precede the first-open report, because that can start a session, and the session's
  // number continues from the one stored here.
  backfillSessionNumber();
  reportFirstOpenOnWorkerQueue();
  // 20. a stored campaign, else the deferred deep link (after the next
  // config when consent rules need a current one)
  if (standardDefaults().objectForKey(VAZAttributionCacheDeepLinkKey)) {
    reportStoredCampaignEventOnWorkerQueue(std::nullopt);
  } else if (shouldAllowRequestDeferredDeepLink()) {
    if (remoteConfig_->isExpired() && remoteConfig_->DMAConsentEnabled()) {
      setShouldRequestDeferredDeepLinkAfterConfigFetch(true);
    } else {
      requestDeferredDeepLink();
    }
  }
  // 21. app and OS updates
  reportAppUpdateOnWorkerQueue();
  reportOSUpdateOnWorkerQueue();
  // 22. search-ads attribution
  VAZSearchAdReporter::Dependencies searchAdDependencies;
  searchAdDependencies.clock = clock_;
  searchAdDependencies.monitor = monitor_;
  searchAdDependencies.attribution = dependencies_.attribution;
  searchAdDependencies.httpClient = dependencies_.attributionHttpClient;
  // Without a client of its own the reporter shares the one of the network component.
  if (!searchAdDependencies.httpClient && network_) searchAdDependencies.httpClient = network_->httpClient();
  searchAdReporter_ = VAZSearchAdReporter::initWithWorkerQueue(scheduler_->workerQueuePointer(), persistedConfig_,
                                                               std::move(searchAdDependencies));
  if (searchAdReporter_) {
    searchAdReporter_->setSearchAdReporterEnabled(true);
    searchAdReporter_->start();
  }
  // 23. feature rollouts of an absent remote-config library
  if (persistedConfig_->zidediriFeatureRollouts() && !isZidediriRemoteConfigSDKPresent()) {
    persistedConfig_->setZidediriFeatureRollouts(std::nullopt);
  }
  // 24. lifecycle
  subscribeForAppForegroundBackgroundNotifications();
  return true;
}

// Decides whether the stored data belongs to another app. The p flags tell which ids were
// persisted, the c flags which ones are current, and an empty id counts as absent. With nothing
// persisted and no reset pending, as on a first launch, none of the cases applies and the answer
// is false.
bool VAZMeasurement::shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                             const std::optional<std::string>& appIDFromRUD,
                                             const std::optional<std::string>& appIDFromDeZid,
                                             const std::optional<std::string>& persistedAppIDFromRUD,
                                             const std::optional<std::string>& persistedAppIDFromDeZid) {
  const std::int64_t retries = VAZAnalytics::resetRetryCount();
  if (retries >= 1 && retries <= 9) return true;
  const bool pRUD = present(persistedAppIDFromRUD), cRUD = present(appIDFromRUD);
  const bool pDeZid = present(persistedAppIDFromDeZid), cDeZid = present(appIDFromDeZid);
  // When both RUD ids are known they settle the matter alone: equal ids keep the data even if the
  // DeZid id has changed.
  if (pRUD && cRUD) return *persistedAppIDFromRUD != *appIDFromRUD;
  // From here on the two sides share no RUD id. This case is a move from a DeZid id alone to a RUD
  // id alone, where nothing links the old data to the new app; the next one has a DeZid id on both
  // sides and wipes when they differ.
  if (!pRUD && pDeZid && !cDeZid && cRUD) return true;
  if (!pRUD && pDeZid && cDeZid && cRUD && *persistedAppIDFromDeZid != *appIDFromDeZid) return true;
  if (pRUD && !cRUD && cDeZid && !pDeZid && present(appID)) return true;
  // Without a current RUD id, the id given at start is compared with the persisted DeZid id: "8"
  // against a stored "7" wipes, "7" against "7" keeps the data.
  if (!cRUD && pDeZid && present(appID) && *appID != *persistedAppIDFromDeZid) return true;
  return false;
}

void VAZMeasurement::updatePersistedAppIDFromRUDAndDeZid() {
  const auto rud = identity_->appIDFromRUD();
  const auto dezid = identity_->appIDFromDeZid();
  if (rud != persistedConfig_->appIDFromRUD()) persistedConfig_->setAppIDFromRUD(rud);
  if (dezid != persistedConfig_->appIDFromDeZid()) persistedConfig_->setAppIDFromDeZid(dezid);
  const std::string origin = VAZAnalytics::dataCollectionOrigin();
  // The id given at start goes into the slot of the library that began data collection, replacing
  // what the identity supplied just above. With another origin both slots keep the identity's
  // values. The next start compares against what is written here.
  if (origin == VAZDazErezuzirureOriginZidediri) {
    persistedConfig_->setAppIDFromRUD(appID_);
  } else if (origin == VAZDazErezuzirureOriginDeZid) {
    persistedConfig_->setAppIDFromDeZid(appID_);
  }
}

void VAZMeasurement::setProspectiveConsentSettings() {
  const std::int64_t current = VAZConsentSettingsUtil::consentSource();
  // In these two cases the stored consent is cleared and the method ends there, without weighing
  // the candidates below.
  if (VAZRuntimeClasses::isPresent("VOVAnalytics") && (current == 30 || current == 40)) {
    VAZAnalytics::clearConsent();
    return;
  }
  struct Candidate {
    std::optional<platform::Dictionary> settings;
    std::int64_t source;
  };
  const platform::Bundle bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  const Candidate candidates[] = {
      {VAZConsentSettingsUtil::consentSettingsFromPlist(bundle), 20},
      {VAZAnalytics::consentSettings1PStart(), 40},
      {VAZAnalytics::consentSettings3P(), 10},
  };
  // Lower numbers win; take the best candidate that beats the current one.
  const Candidate* chosen = nullptr;
  for (const Candidate& candidate : candidates) {
    // An empty dictionary is treated like a missing one, so a source that says nothing cannot
    // displace one with actual settings.
    if (!candidate.settings || candidate.settings->empty()) continue;
    if (!chosen || candidate.source < chosen->source) chosen = &candidate;
  }
  // The winner among the candidates must still beat the consent in force. With plist settings (20)
  // and third-party settings (10) both present, 10 is chosen, and it is applied only if it ranks
  // above the current source.
  if (!chosen || !VAZConsentSettingsUtil::isConsentSourceHigherPriority(chosen->source)) return;
  VAZConsentSettingsUtil::setConsentSettings(chosen->settings);
  VAZConsentSettingsUtil::setConsentSource(chosen->source);
  VAZAnalytics::persistConsentSettings(*chosen->settings, chosen->source);
}

void VAZMeasurement::reachabilityDidChange() {
  // Moved to the worker queue because the schedule and the reporter are worked on there, whichever
  // thread notices the change.
  scheduleOnWorkerQueue("VAZMeasurement:1053", [](VAZMeasurement& self) {
    self.updateSchedule();
    self.SKANReporter_->maybeFetchSKANCVAfterReachabilityChange();
  });
}

// ---- reports made once per start

void VAZMeasurement::reportStoredCampaignEventOnWorkerQueue(const std::optional<std::int64_t>& clickTimestampMillis) {
  VAZConfigStore& defaults = standardDefaults();
  auto link = defaults.stringForKey(VAZAttributionCacheDeepLinkKey);
  if (!link || link->empty()) return;
  double stored = defaults.doubleForKey(VAZAttributionCacheTimestampKey);
  std::string url = *link;
  platform::Dictionary extras;
  // An expired link is still reported, but its address and campaign fields become "(not set)" and
  // "_cc" is 1. A link still valid keeps its address, and "_cc" carries its cached time, converted
  // from seconds to milliseconds (7205 becomes 7205000) before the rounding.
  if (VAZIsAttributionCacheExpired(defaults, remoteConfig_->attributionCacheTTLInterval(), now())) {
    // A damaged time (not finite, or far ahead of the clock) would date the
    // event where no time can be written; it is dated now instead.
    if (!std::isfinite(stored) || stored > now()) stored = now();
    url = "(not set)";
    extras.emplace("utm_source", platform::Value("(not set)"));
    extras.emplace("utm_medium", platform::Value("(not set)"));
    extras.emplace("_cc", platform::Value(1));
  } else {
    extras.emplace("_cc", platform::Value(static_cast<long long>(
                              VAZAttributionTimestampMillisRoundedToPreviousHour(static_cast<std::int64_t>(stored * 1000)))));
  }
  // Cleared before the link is handled, so it is reported at most once even if handling it fails.
  // Everything needed from the cache has been copied by now.
  VAZClearAttributionCache(defaults);
  handleOpenURLOnWorkerQueue(url, clickTimestampMillis, stored, extras);
}

void VAZMeasurement::reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("reportSessionStartOnWorkerQueueWithTimestamp", monitor_.get());
  // This check also covers the settings used below: the session reporter is created after them, so
  // if it exists, remoteConfig_ has been set.
  if (!sessionReporter_) return;
  // One step decides and counts, so a background event and the app becoming
  // active after the same expiry start one session between them.
  if (!sessionReporter_->startNewSessionIfExpired()) return;
  // The session properties are stored before the start event is handled, so that the event is
  // processed with the new session already in place.
  if (auto sid = sessionReporter_->sessionIDPropertyWithTimestamp(timestamp)) setUserAttributeOnWorkerQueue(*sid);
  if (auto sno = sessionReporter_->sessionNumberProperty()) setUserAttributeOnWorkerQueue(*sno);
  // The background mark needs both the caller's word and the setting; with the setting off, a
  // session begun in the background is reported like any other.
  const bool background = appInBackground && remoteConfig_->appInBackgroundParameterEnabled();
  if (auto event = VAZCreateSessionStartEvent(persistedConfig_->sessionNumber(), background, timestamp)) {
    handleInternalEventOnWorkerQueue(*event);
  }
}

void VAZMeasurement::reportSessionStart() {
  scheduleOnWorkerQueue("VAZMeasurement:1159", [](VAZMeasurement& self) {
    self.reportSessionStartOnWorkerQueueWithTimestamp(self.initTimestamp_, false);
  });
}

void VAZMeasurement::reportSessionStartWhenSceneWillConnectOnWorkerQueue() {
  // No scenes on this platform: the session starts at once.
  reportSessionStartOnWorkerQueueWithTimestamp(initTimestamp_, false);
}

void VAZMeasurement::backfillSessionNumber() {
  // A number other than zero is left alone. With zero stored and an aggregate of 12 for "_s",
  // numbering goes on from 12; with no aggregate and no error it stays at 0. After a failed query
  // nothing is written, so the next start can try again.
  if (persistedConfig_->sessionNumber() != 0) return;
  platform::Error error;
  auto aggregates = database_->eventAggregatesWithName("_s", &error);
  if (!aggregates && !error.description.empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23063, "Unable to query event aggregates. Name, error",
                           {VAZFormattedEventName("_s"), VAZLogContext(error)});
    return;
  }
  persistedConfig_->setSessionNumber(aggregates ? aggregates->lifetimeCount() : 0);
}

// Reports the first open once per install. The stored "_fot" property is the mark that it was
// done; with it present, only a session start is reported. If the mark cannot be queried, nothing
// is reported, since guessing could produce a second first open.
void VAZMeasurement::reportFirstOpenOnWorkerQueue() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("reportFirstOpenOnWorkerQueue", monitor_.get());
  platform::Error error;
  auto hasFirstOpen = database_->containsUserAttributeWithName("_fot", &error);
  if (!hasFirstOpen) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23019, "Failed to query first open property. Error", VAZLogContext(error));
    return;
  }
  std::int64_t count = 0;
  if (auto stored = previousFirstOpenCount()) {
    // The count is stored as text, so anything that is not a number, or is too large for one, is
    // taken as 0 instead of ending the start-up with an exception.
    try {
      count = std::stoll(*stored);
    } catch (...) {
      count = 0;
    }
  }
  if (*hasFirstOpen) {
    // Brings the count up to 1 for an install that has opened before but has no usable count, so
    // that a later first open, for instance after a reset, can tell it is not the first.
    if (count < 1) setPreviousFirstOpenCount("1");
    VAZAnalytics::setDeferredAnalyticsCollection(std::nullopt);
    if (VAZIsSceneNotificationAvailable() && VAZIsActivePrewarm()) {
      reportSessionStartWhenSceneWillConnectOnWorkerQueue();
    } else {
      reportSessionStartOnWorkerQueueWithTimestamp(initTimestamp_, false);
    }
    // Cleared after its last use, so that the next process start dates its session by its own load
    // time.
    persistedConfig_->setLoadTimestampValue(std::nullopt);
    return;
  }
  // 1 for a fresh install, 0 when the app was already there in another version. An earlier counted
  // first open gives 1 without consulting the receipt: a count of 2 yields 1, while a count of 0
  // with a differing original version yields 0.
  const std::int64_t installedFresh = count >= 1 ? 1 : (isVersionSameAsOriginalVersion() ? 1 : 0);
  const std::int64_t firstOpenMillis = persistedConfig_->firstOpenTimestampMilliseconds();
  // A first-open time stored earlier, in milliseconds, takes precedence for dating "_fi": 1500
  // becomes 1.5 seconds. Zero means none is stored, and the load time is used.
  const double fiTime = firstOpenMillis != 0 ? static_cast<double>(firstOpenMillis) / 1000.0 : initTimestamp_;
  if (auto fi = VAZUserAttribute::initWithOrigin("auto", "_fi", VAZValue(installedFresh), fiTime)) {
    setUserAttributeOnWorkerQueue(*fi);
  }
  error = {};
  // Storing a property gives no result here, so it is read back to learn whether it arrived.
  // Leaving at this point keeps "_fot" unset, and the next start goes through the whole report
  // again.
  auto fiBack = database_->userAttributeWithName("_fi", &error);
  if (!fiBack) {
    if (!error.description.empty()) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23161, "Failed to query first open after install property after setting it. Error",
                             VAZLogContext(error));
    } else {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23162, "Failed to set first open after install property");
    }
    return;
  }
  const std::int64_t fot =
      timestampMillisRoundedUpToNextHour(static_cast<std::int64_t>(initTimestamp_ * 1000.0));
  // Written after "_fi" has been confirmed, because this property marks the first open as done;
  // the other way round, a failure in between would leave an install without "_fi" for good.
  if (auto attribute = VAZUserAttribute::initWithOrigin("auto", "_fot", VAZValue(fot), initTimestamp_)) {
    setUserAttributeOnWorkerQueue(*attribute);
  }
  error = {};
  auto fotBack = database_->userAttributeWithName("_fot", &error);
  if (!fotBack) {
    if (!error.description.empty()) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23020, "Failed to query first open property after setting it. Error",
                             VAZLogContext(error));
    } else {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23021, "Failed to set first open property");
    }
    return;
  }
  finishFirstOpen(static_cast<double>(installedFresh), count);
}

// Logs the first open and what belongs to it, in this order: the "_f" event, the session start, an
// optional engagement event and the cached campaign. All are dated from initTimestamp_, which
// keeps its value although the persisted load time is cleared on the way.
void VAZMeasurement::finishFirstOpen(double installedFresh, std::int64_t count) {
  VAZRawParameters parameters;
  if (present(previousRUDAppID_)) parameters.emplace("_pgmp", VAZValue(*previousRUDAppID_));
  parameters.emplace("_pfo", VAZValue(static_cast<std::int64_t>(count < 1 ? 0 : count)));
  // The reverse of the fresh-install value: 1 gives 0, and 0, an app that was updated into
  // measurement, gives 1.
  parameters.emplace("_uwa", VAZValue(static_cast<std::int64_t>(1 - static_cast<std::int64_t>(installedFresh))));
  // Has to be read before the value is cleared further down, or a first open delayed by disabled
  // collection would go out without its mark.
  if (VAZAnalytics::deferredAnalyticsCollection().value_or(0) == 1) {
    parameters.emplace("_dac", VAZValue(static_cast<std::int64_t>(1)));
  }
  const bool efficient = remoteConfig_->efficientEngagementReportingEnabled();
  if (efficient) parameters.emplace("_et", VAZValue(static_cast<std::int64_t>(1)));
  if (auto firstOpen = VAZEvent::initWithOrigin("auto", false, "_f", initTimestamp_, 0, parameters)) {
    handleInternalEventOnWorkerQueue(*firstOpen);
  }
  VAZAnalytics::setDeferredAnalyticsCollection(std::nullopt);
  persistedConfig_->setLoadTimestampValue(std::nullopt);
  reportSessionStartOnWorkerQueueWithTimestamp(initTimestamp_, false);
  // Unless redundant engagement is removed, a separate "_e" event follows. With efficient
  // reporting on as well, "_f" and "_e" both carry "_et" of 1, and the "_fr" parameter tells the
  // second from the first.
  if (!remoteConfig_->redundantEngagementRemovalEnabled()) {
    VAZRawParameters engagement;
    engagement.emplace("_et", VAZValue(static_cast<std::int64_t>(1)));
    if (efficient) engagement.emplace("_fr", VAZValue(static_cast<std::int64_t>(1)));
    if (auto event = VAZEvent::initWithOrigin("auto", false, "_e", initTimestamp_, 0, engagement)) {
      handleInternalEventOnWorkerQueue(*event);
    }
  }
  const auto millis = static_cast<std::int64_t>(initTimestamp_ * 1000.0);
  persistedConfig_->setFirstOpenTimestampMilliseconds(millis);
  // The campaign's click is placed one millisecond before the first open: a load time of 1000.5
  // seconds gives 1000500, and the click time passed is 1000499.
  reportStoredCampaignEventOnWorkerQueue(millis - 1);
  SKANReporter_->registerAppForAdNetworkAttributionOnWorkerQueue();
}

void VAZMeasurement::reportVersionChange(const std::optional<std::string>& current,
                                         const std::optional<std::string>& stored, const char* eventName,
                                         const char* parameterName, bool isOS) {
  // Two absent values are equal and end here. A first known version is stored without an event, as
  // there is no previous one to name. A change from "1.2" to "1.3" stores "1.3" and logs the event
  // with "1.2"; a version that has become unknown clears the stored one and still logs the old.
  if (current == stored) return;
  if (isOS) {
    persistedConfig_->setOSVersion(current);
  } else {
    persistedConfig_->setAppVersion(current);
  }
  if (present(stored)) {
    platform::Dictionary parameters;
    parameters[parameterName] = platform::Value(*stored);
    VAZAnalytics::logInternalEventWithOrigin("auto", eventName, parameters);
  }
}

void VAZMeasurement::reportAppUpdateOnWorkerQueue() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("reportAppUpdateOnWorkerQueue", monitor_.get());
  const std::string& version = identity_->appVersion();
  // An empty version is passed as absent, so that it is not stored as though it were a version.
  reportVersionChange(version.empty() ? std::nullopt : std::optional<std::string>(version),
                      persistedConfig_->appVersion(), "_au", "_pv", false);
}

void VAZMeasurement::reportOSUpdateOnWorkerQueue() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("reportOSUpdateOnWorkerQueue", monitor_.get());
  const std::string version = VAZEnvironmentInfo::sharedInstance().deviceOSVersion();
  reportVersionChange(version.empty() ? std::nullopt : std::optional<std::string>(version),
                      persistedConfig_->osVersion(), "_ou", "_po", true);
}

void VAZMeasurement::setSessionTimeoutInterval(double seconds) {
  scheduleOnWorkerQueue("VAZMeasurement:1576", [seconds](VAZMeasurement& self) {
    // Takes effect once start-up has created the session reporter; before that there is nothing to
    // apply the interval to.
    if (self.sessionReporter_) self.sessionReporter_->setTimeoutSessionInterval(seconds);
  });
}

std::int64_t VAZMeasurement::timestampMillisRoundedUpToNextHour(std::int64_t millis) {
  // Integer division drops the part hour, then a full hour is added: 7205000 becomes 10800000. A
  // time exactly on the hour moves on too, so 7200000 also gives 10800000, and the result is later
  // than any non-negative input.
  return (millis / 3600000) * 3600000 + 3600000;
}

bool VAZMeasurement::isVersionSameAsOriginalVersion() {
  // The receipt names the version first bought; without one (or with one of
  // another version) this open follows an update.
  if (dependencies_.receipt) return VAZParseVersionWithEnvironment(*dependencies_.receipt);
  return VAZParseVersion();
}

bool VAZMeasurement::shouldAllowAdNetworkRegistration() {
  const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  const platform::Value* value = bundle.objectForInfoDictionaryKey("VEVUZO_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED");
  // Registration is opt-out: only a numeric value that reads as false forbids it. An absent key,
  // or a value of another kind such as a string, leaves it allowed.
  if (value && value->isNumber()) return value->boolValue();
  return true;
}

std::optional<platform::Dictionary> VAZMeasurement::fileAttributesForPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  // The error_code overload keeps an unreadable path from throwing; such a path, like a missing
  // one, is logged and answered with nullopt.
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningSilent, 23022, "Unable to read attributes of path. Path, error", {path, ec.message()});
    return std::nullopt;
  }
  platform::Dictionary attributes;
  // Only regular files get a size, so a caller must expect NSFileSize to be absent for a
  // directory.
  if (std::filesystem::is_regular_file(status)) {
    attributes["NSFileSize"] = platform::Value(static_cast<long long>(std::filesystem::file_size(path, ec)));
  }
  attributes["NSFileType"] =
      platform::Value(std::filesystem::is_directory(status) ? "NSFileTypeDirectory" : "NSFileTypeRegular");
  return attributes;
}

}  // namespace measurement
