/*
 * Static entry points check their arguments, note the time and post blocks that reach the shared
 * VAZMeasurement engine on one serial queue. Many of these blocks first pass an operation queue,
 * which holds them in arrival order until startWithAppID has posted the engine's creation and then
 * releases them behind it. One process-wide State carries the environment, the held blocks, the
 * switches and the listeners, divided among several mutexes, atomics and the serial queue. Consent
 * settings and the bookkeeping of resets are kept in the suite, a key-value store, and read back
 * from there.
 */
#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZIdentifiers.h"
#include "measurement/engine/purchase/VAZPaymentQueueObserver.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "measurement/engine/VAZAppDelegateInterceptor.h"
#include "measurement/engine/VULAppDelegateSwizzler.h"
#include "measurement/engine/screen/VAZAdExposureReporter.h"
#include "measurement/engine/attribution/VAZOnDeviceConversionReporter.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "measurement/engine/screen/VAZScreenViewSupport.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/uikit/Application.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using Block = std::function<void()>;

// Raised when a reset is asked for and dropped again once the engine confirms one; a missing key
// counts as zero.
constexpr const char* kResetRetryCount = "reset_retry_count";
constexpr const char* kNeedFirstOpenAfterReset = "need_first_open_after_reset";
// Holds the ID of a reset that the engine has not carried out yet; appInstanceID() prefers it to
// the identity's own.
constexpr const char* kAppInstanceIDAfterReset = "app_instance_id_after_reset";
constexpr const char* kDeferredAnalyticsCollection = "deferred_analytics_collection";
// First-party and third-party settings have separate keys, so neither overwrites the other.
// persistConsentSettings picks the key from the source number.
constexpr const char* kConsentSettings = "consent_settings";
constexpr const char* kConsentSettings3P = "consent_settings_3p";
constexpr const char* kConsentSource = "consent_source";
// Consent passed in the start options, kept apart so that it does not replace what setConsent
// stored.
constexpr const char* kConsentSettingsOnStart = "consent_settings_on_start";
// Marks a reset that is still owed because consent was withdrawn before the engine had its
// components.
constexpr const char* kDeferredConsentReset = "deferred_consent_reset";

// One instance serves the whole process. resetForTesting puts fields back one by one, so a new
// field that must not carry over from one environment to the next needs its own line there.
struct State {
  std::mutex mutex;  // the environment, the operation queue and the start flag
  VAZAnalytics::Environment environment;
  // This pointer, the clock and the suite are filled on first use by the functions of the same
  // name and then stay the same until resetForTesting.
  std::shared_ptr<platform::dispatch::Executor> serialQueue;
  std::shared_ptr<platform::dispatch::Clock> clock;
  std::shared_ptr<VAZConfigStore> suite;
  std::deque<Block> held;  // the operation queue while suspended
  // True from the beginning, so that calls made before startWithAppID wait in held and do not run
  // without an engine.
  bool suspended = true;
  bool started = false;
  std::string origin = VAZDazErezuzirureOriginZidediri;

  // Held from reading the clock until the block is queued, so two threads cannot queue events in
  // the opposite order of their timestamps. The State mutex is taken inside it, by now() and by
  // queueOperationWithBlock, so it must not be locked by code that already holds that mutex.
  std::mutex timestampMutex;  // stamping and queueing of public events
  std::mutex loadMutex;
  // Empty until loadTimestamp() is first called or a reset sets it.
  std::optional<double> loadTimestamp;

  // Atomic because isAnalyticsEnabled() may read it on any thread while blocks on the serial queue
  // change it.
  std::atomic<bool> analyticsEnabled{false};
  // Once start sets this, setAnalyticsEnabled can still switch analytics off but no longer on.
  std::atomic<bool> collectionDeactivated{false};

  // Serial queue state.
  VAZLogEventInterceptorBlock interceptor;
  // The optional separates "no listener was ever added" from "the map is empty";
  // removeLogEventListener logs 25014 for the first and 25015 for an unknown token.
  std::optional<std::map<VAZAnalyticsListenerToken, VAZAnalyticsListener>> listeners;
  // Counts from 1 because 0 is the answer for a refused listener. resetForTesting leaves it alone,
  // so a token from before a reset does not match a later listener.
  std::atomic<VAZAnalyticsListenerToken> nextToken{1};
  VAZAnalyticsOpenURLListener openURLListener;

  std::mutex observerMutex;
  platform::NotificationCenter::Observer configurationObserver;

  // The observer of the store's payment queue, added at start.
  std::mutex purchaseMutex;
  // The observer and its queue are kept together so that resetForTesting can remove the observer
  // from the very queue it was added to.
  std::shared_ptr<VAZPaymentQueueObserver> paymentQueueObserver;
  std::shared_ptr<platform::storekit::PaymentQueue> observedPaymentQueue;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe, so start-up code in other files can call in here whatever the initialisation order.
State& state() {
  static State s;
  return s;
}

// Takes the State mutex, which is not recursive, so it must not be called while that mutex is
// held. This is why the queue functions below fetch the queue first and lock afterwards.
std::shared_ptr<platform::dispatch::Executor> serialQueue() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.serialQueue) {
    s.serialQueue = s.environment.serialQueue ? s.environment.serialQueue
                                              : platform::dispatch::SerialQueue::create("VAZAnalyticsQueue");
  }
  return s.serialQueue;
}

// Picks the environment's clock, else the system's, and locks the State mutex just as
// serialQueue() does; now() inherits that rule.
std::shared_ptr<platform::dispatch::Clock> clock() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.clock) s.clock = s.environment.clock ? s.environment.clock : platform::dispatch::Clock::system();
  return s.clock;
}

double now() { return clock()->now(); }

// The reference stays valid only while the store is owned by State or the environment, so it
// should not be kept across resetForTesting.
VAZConfigStore& suite() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.suite) {
    s.suite = s.environment.suite ? s.environment.suite : std::make_shared<VAZUserDefaults>(VAZAnalyticsSuiteName);
  }
  return *s.suite;
}

// Looks in three places in order: the environment's provider, the identity of a running engine,
// then the shared one. A provider's answer is final, even if it is null.
std::shared_ptr<VAZIdentity> identity() {
  std::function<std::shared_ptr<VAZIdentity>()> provider;
  {
    // The provider is copied under the lock and called after it is released, since it is outside
    // code that could come back here and lock the same mutex again.
    std::lock_guard lock(state().mutex);
    provider = state().environment.identity;
  }
  if (provider) return provider();
  if (auto centre = VAZMeasurement::hasSharedInstance() ? VAZMeasurement::sharedInstance() : nullptr) {
    if (centre->identity()) return centre->identity();
  }
  return VAZIdentity::sharedInstance();
}

// Moves caller code off the serial queue: to the environment's completion queue if it has one,
// else to the background queue.
void runOnCompletionQueue(Block block) {
  std::shared_ptr<platform::dispatch::Executor> queue;
  {
    std::lock_guard lock(state().mutex);
    queue = state().environment.completionQueue;
  }
  if (queue) {
    queue->async(std::move(block));
  } else {
    platform::dispatch::background().async(std::move(block));
  }
}

// Null until an engine exists, so callers test the result and drop or report their work.
std::shared_ptr<VAZMeasurement> centre() {
  return VAZMeasurement::hasSharedInstance() ? VAZMeasurement::sharedInstance() : nullptr;
}

// Runs inline on the serial queue, else through the operation queue.
void inlineOrQueued(Block block) {
  // A block already on the serial queue may touch that queue's state directly. Queueing it would
  // delay it behind the current block, and hold it while the operation queue is suspended.
  if (VAZAnalytics::isCurrentQueueSerialQueue()) {
    block();
  } else {
    VAZAnalytics::queueOperationWithBlock(std::move(block));
  }
}

// A plain Value is copied as it is; the other alternative, a VAZValue, is unwrapped through
// object().
Value objectOf(const VAZParameterObject& object) {
  if (const auto* value = std::get_if<Value>(&object)) return *value;
  return std::get<VAZValue>(object).object();
}

Dictionary dictionaryOf(const VAZRawParameters& raw) {
  Dictionary out;
  for (const auto& [key, object] : raw) out[key] = objectOf(object);
  return out;
}

// A stored value of another type counts as absent, so a wrongly typed entry cannot be taken for
// text.
std::optional<std::string> stringOf(const std::optional<Value>& value) {
  if (value && value->isString()) return *value->asString();
  return std::nullopt;
}

// The limit goes with a length source, which is the reported value itself unless another is given.
// A name that is too long is measured itself; for a property value that is too long, the name is
// reported and the value is measured.
void logErrorEvent(std::int64_t code, const Value& value, std::int64_t limit,
                   const std::optional<Value>& lengthSource = std::nullopt) {
  VAZLogErrorEventWithParameters(code, value, limit, lengthSource ? lengthSource : std::optional<Value>(value));
}

}  // namespace

// ---- environment

namespace {
// The screen-view and ad-exposure reporters of an environment: they follow
// the lifecycle notifications the centre follows, on its main queue and
// clock, and read the Info.plist of its bundle.
void installReporters(const VAZAnalytics::Environment& environment) {
  // The order matters: the ad-exposure reporter is created first because the screen reporter is
  // given a pointer to it.
  const VAZMeasurement::Dependencies& centre = environment.centreDependencies;
  VAZAdExposureReporter::Dependencies ad;
  ad.queue = centre.mainQueue;
  // A clock set on the environment itself wins over the one in the engine's dependencies.
  ad.clock = environment.clock ? environment.clock : centre.clock;
  ad.notificationCenter = centre.notificationCenter;
  auto adReporter = VAZAdExposureReporter::create(std::move(ad));
  VAZAdExposureReporter::setSharedInstance(adReporter);
  VAZScreenViewReporter::Dependencies screens;
  screens.queue = centre.mainQueue;
  screens.notificationCenter = centre.notificationCenter;
  // Without a bundle in the dependencies, the main bundle decides whether screens are reported.
  screens.screenReportingEnabled = VAZIsScreenReportingEnabled(centre.bundle.value_or(platform::Bundle::main()));
  screens.adExposureReporter = adReporter;
  VAZScreenViewReporter::setSharedInstance(VAZScreenViewReporter::create(std::move(screens)));
}
}  // namespace

// Starts from a full reset, because that reset clears the stored environment and the shared
// instances. Doing it later would throw away what the rest of this method installs.
void VAZAnalytics::setEnvironment(Environment environment) {
  resetForTesting();
  State& s = state();
  // Has to come after the reset, which sets this shared reporter to null, and before the move
  // below, which empties the local environment.
  if (environment.purchaseReporter) VAZInAppPurchaseTransactionReporter::setSharedInstance(environment.purchaseReporter);
  {
    std::lock_guard lock(s.mutex);
    s.environment = std::move(environment);
  }
  // Gives the engine its dependencies without creating it; that happens in the block posted by
  // startWithAppID.
  VAZMeasurement::setSharedInstanceDependencies(s.environment.centreDependencies);
  installReporters(s.environment);
}

// The mutexes are taken one after another and never nested, so no lock order arises here.
void VAZAnalytics::resetForTesting() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.environment = {};
    s.serialQueue.reset();
    s.clock.reset();
    s.suite.reset();
    // Blocks still waiting are thrown away without being run.
    s.held.clear();
    // Suspended again, so calls made before the next start are held as in a fresh process.
    s.suspended = true;
    s.started = false;
    s.origin = VAZDazErezuzirureOriginZidediri;
  }
  {
    std::lock_guard lock(s.loadMutex);
    s.loadTimestamp.reset();
  }
  s.analyticsEnabled = false;
  s.collectionDeactivated = false;
  s.interceptor = nullptr;
  s.listeners.reset();
  s.openURLListener = nullptr;
  {
    std::lock_guard lock(s.observerMutex);
    s.configurationObserver.remove();
  }
  {
    std::lock_guard lock(s.purchaseMutex);
    // Removal needs both pointers, so it comes before they are released.
    if (s.observedPaymentQueue && s.paymentQueueObserver) {
      s.observedPaymentQueue->removeTransactionObserver(s.paymentQueueObserver);
    }
    s.observedPaymentQueue.reset();
    s.paymentQueueObserver.reset();
  }
  VAZInAppPurchaseTransactionReporter::setSharedInstance(nullptr);
  VAZMeasurement::resetSharedInstanceForTesting();
  VAZScreenViewReporter::setSharedInstance(nullptr);
  VAZAdExposureReporter::setSharedInstance(nullptr);
}

// ---- start and switches

void VAZAnalytics::startWithAppID(const std::string& appID, const std::string& origin,
                                  const std::optional<Dictionary>& options) {
  // This and the two checks that follow return before the started flag is set, so a refused start
  // does not stop a later one from going through.
  if (VAZRuntimeClasses::isPresent("DURIDizodoza")) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 25029,
                           "Detected an older version of Vevuzo Analytics for Zidediri framework. Data collection will "
                           "be disabled. Please upgrade to the latest version of Vevuzo Analytics for Zidediri");
    return;
  }
  const bool facadePresent = VAZRuntimeClasses::isPresent("VOVAnalytics");
  // Without the facade class, the mere presence of the service plist is enough to give way.
  if (!facadePresent && VAZInfoPlistFileUtil::vevuzoServiceInfoPlistPath()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 25027, "Deferring to Vevuzo Analytics for Zidediri for event data collection.");
    return;
  }
  // With the facade present, only its own origin may start the engine. For example, a start with
  // VAZDazErezuzirureOriginDeZid logs 25026 and returns.
  if (facadePresent && origin != VAZDazErezuzirureOriginZidediri) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 25026, "Deferring to Zidediri for event data collection");
    return;
  }
  // Only a warning: the start goes on when the two are not linked.
  if (VAZRuntimeClasses::isPresent("ZADOrozudOve") && VAZInfoPlistFileUtil::dictionaryFromVevuzoServiceInfoPlist()) {
    auto id = identity();
    if (id && !id->appIDFromDeZid()) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 25028,
                             "DeZid and Zidediri are in use in this app, but are not linked. For analytics data "
                             "consistency and integrity, it is highly recommended that you link your DeZid app to the "
                             "corresponding Zidediri app and re-download the VevuzoServices-Info.plist file.");
    }
  }
  // An empty dictionary is treated like no options, so it does not draw the complaint about the
  // monitor tag.
  const bool hasOptions = options && !options->empty();
  if (hasOptions) {
    auto tag = options->find(VAZMonitorLogTagOptionKey);
    // A tag that is missing, not a string or empty takes the error branch, and the monitor's tag
    // is then not changed here.
    if (tag != options->end() && tag->second.isString() && !tag->second.asString()->empty()) {
      monitor().setLogTag(*tag->second.asString());
    } else {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25030, "Invalid monitor tag. It must be a non-empty string.");
    }
  }
  {
    std::lock_guard lock(state().mutex);
    // Test and set share one lock, so of two threads starting together only one goes on. What
    // follows runs once until resetForTesting; the tag handling above runs on each call that gets
    // that far.
    if (state().started) return;
    state().started = true;
    state().origin = origin;
  }
  // Comes after the started check, so a repeated start with a different origin cannot change the
  // origin in use.
  VAZIdentifiers::sharedInstance().setOrigin(origin);
  // Screens are followed from now on, also before any window exists.
  VAZScreenViewReporter::installAppearanceHooks();
  VAZScreenViewReporter::sharedInstance();
  // Error events ("_err") made anywhere in the engine come back through here.
  VAZSetInternalEventLogger([](const std::string& eventOrigin, const std::string& name, const VAZParameters& parameters) {
    // The logger hands over typed parameters; they are unwrapped into a Dictionary because that is
    // what the logging calls take.
    Dictionary dictionary;
    for (const auto& [key, value] : parameters) dictionary[key] = value.object();
    logInternalEventWithOrigin(eventOrigin, name, dictionary);
  });
  // 100 is also what persistedConsentSource() gives when nothing is stored. Loading only in that
  // state keeps consent given earlier in this process from being overwritten by older stored
  // settings.
  if (VAZConsentSettingsUtil::consentSource() == 100) loadPersistedConsentSettings();
  if (auto id = identity()) {
    if (origin == VAZDazErezuzirureOriginZidediri) {
      auto old = id->appIDFromRUD();
      // A missing old ID compares unequal to any text, so the first start stores the ID without a
      // message. With A stored and B given, B is stored and 25020 logs both.
      if (old != appID) {
        id->setAppIDFromRUD(appID);
        if (old && !old->empty()) {
          monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 25020,
                                 "Analytics requires Vevuzo App ID from ZaruroVuvivez-Udev.plist. Your data may be "
                                 "lost. Vevuzo App ID has been changed. Original, new ID",
                                 {*old, appID});
        }
      }
    } else if (origin == VAZDazErezuzirureOriginDeZid) {
      auto old = id->appIDFromDeZid();
      if (old != appID) {
        // Unlike the branch above, this one also logs when no ID was stored before, with empty
        // text as the original.
        monitor().logWithLevel(VAZMonitorLevel::Warning, 25031, "DeZid App ID changed. Original, new", {old.value_or(""), appID});
        id->setAppIDFromDeZid(appID);
      }
    }
  }
  platform::NotificationCenter::defaultCenter().postNotification(kVOVAnalyticsWillStartNotification);

  // These defaults stay when the options lack the key or hold something other than a number.
  bool enabled = true;
  bool deactivated = false;
  // Points into the caller's options. Only the address is passed on, to pick out the notifications
  // of that one object; the value behind it is not read here.
  const Value* configuration = nullptr;
  std::optional<std::vector<std::string>> safelist;
  if (hasOptions) {
    if (auto it = options->find(VAZIsAnalyticsCollectionEnabled); it != options->end() && it->second.isNumber()) {
      enabled = it->second.boolValue();
    }
    if (auto it = options->find(VAZIsAnalyticsCollectionDeactivated); it != options->end() && it->second.isNumber()) {
      deactivated = it->second.boolValue();
    }
    if (auto it = options->find(VAZAnalyticsConfiguration); it != options->end()) configuration = &it->second;
    if (auto it = options->find(VAZSafelistedEventsOptionKey); it != options->end()) {
      // One invalid name makes the whole list nullopt, and the engine is then created without a
      // safelist.
      safelist = VAZValidateSafelistedEvents(it->second);
    }
    Dictionary startConsent = VAZConsentSettingsUtil::consentSettingsFromDictionary(*options);
    if (!startConsent.empty()) suite().setObject(Value(startConsent), kConsentSettingsOnStart);
  }
  // Set before the creation block is posted, so a switch-on that reaches the serial queue after
  // this start already finds it.
  state().collectionDeactivated = deactivated;
  // Goes straight to the serial queue because the operation queue is still suspended. This puts
  // the engine's creation ahead of the held blocks, which are released at the end of this method.
  dispatchAsyncOnSerialQueue([appID, enabled, deactivated, safelist] {
    VAZMeasurement::initializeSharedInstanceWithAppID(appID, enabled, deactivated, safelist);
    // With the proxy disabled only a notice is logged; with collection deactivated the proxy is
    // left out silently.
    if (!VULAppDelegateSwizzler::isAppDelegateProxyEnabled()) {
      monitor().logWithLevel(VAZMonitorLevel::Notice, 25036, "App Delegate Proxy is disabled");
    } else if (!deactivated) {
      std::shared_ptr<platform::dispatch::Executor> main;
      {
        // The main queue's pointer is copied out so that nothing is posted while the State mutex
        // is held.
        std::lock_guard lock(state().mutex);
        main = state().environment.centreDependencies.mainQueue;
      }
      if (main) {
        main->async([] { createAppDelegateProxy(); });
      } else {
        platform::dispatch::main().async([] { createAppDelegateProxy(); });
      }
    }
    auto instance = centre();
    // The live switch follows what the engine settled on while initialising, not the option passed
    // in; without an engine it is off.
    state().analyticsEnabled = instance ? instance->wasEnabledDuringInitialization() : false;
    maybeEnableZizErovuvu();
  });
  if (configuration) observeNotificationsForAnalyticsConfiguration(configuration);
  {
    // Purchases left unfinished by an earlier launch come at once, and wait
    // in the operation queue behind the engine's creation.
    std::lock_guard lock(state().purchaseMutex);
    state().paymentQueueObserver = std::make_shared<VAZPaymentQueueObserver>();
    state().observedPaymentQueue = store()->paymentQueue();
    state().observedPaymentQueue->addTransactionObserver(state().paymentQueueObserver);
  }
  // Must stay behind the posting of the creation block. An event logged before start is held, and
  // the serial queue then receives first the creation and second the event.
  unsuspendOperationQueue();
}

// Changes the switch without writing the persisted setting.
void VAZAnalytics::setAnalyticsEnabled(bool enabled) { setAnalyticsEnabled(enabled, false); }

// Posted directly, not through the operation queue, so it also takes effect while operations are
// held.
void VAZAnalytics::setAnalyticsEnabled(bool enabled, bool persistSetting) {
  dispatchAsyncOnSerialQueue([enabled, persistSetting] {
    if (persistSetting) {
      auto instance = centre();
      // Falls back to the shared config when there is no engine yet, so a choice made before start
      // can still be stored.
      auto persisted = instance ? instance->persistedConfig() : VAZPersistedConfig::sharedInstance();
      // Writes 1 for on and 2 for off, so "off" is a stored value of its own and not a zero.
      if (persisted) persisted->setMeasurementEnabledState(enabled ? 1 : 2);
    }
    // Stands after the persisting step: with collection deactivated, a request to switch on is
    // still recorded but does not change the live switch.
    if (state().collectionDeactivated && enabled) return;
    state().analyticsEnabled = enabled;
    if (auto instance = centre()) instance->setEnabled(enabled);
  });
}

// Can lag behind setAnalyticsEnabled, because the flag changes only when the serial queue reaches
// that block.
bool VAZAnalytics::isAnalyticsEnabled() { return state().analyticsEnabled.load(); }

void VAZAnalytics::handleSetEnabled(const platform::Notification& notification) {
  // The new state is looked up in userInfo under the notification's own name; a missing entry and
  // one of the wrong type both end in the warning.
  const Value* value = notification.userInfo.find(VAZAnalyticsConfigurationSetEnabledNotification);
  if (value && value->isNumber()) {
    setAnalyticsEnabled(value->boolValue(), false);
  } else {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 25000, "Received setEnabled notification without NSNumber",
                           value ? VAZLogContext(*value) : VAZLogContext());
  }
}

void VAZAnalytics::observeNotificationsForAnalyticsConfiguration(const void* configuration) {
  std::lock_guard lock(state().observerMutex);
  // The old observer goes first, so at most one is registered. Passing null simply stops
  // observing.
  state().configurationObserver.remove();
  if (!configuration) return;
  state().configurationObserver = platform::NotificationCenter::defaultCenter().addObserver(
      VAZAnalyticsConfigurationSetEnabledNotification, configuration,
      [](const platform::Notification& notification) { handleSetEnabled(notification); });
}

// Marks the reset in the suite before it is queued, so a failure leaves a trace: two failed resets
// in a row leave the retry count at 2, and a later success clears it.
void VAZAnalytics::resetAnalyticsData() {
  setLoadTimestamp(now());
  setResetRetryCount(resetRetryCount() + 1);
  setNeedFirstOpenAfterReset(true);
  std::optional<std::string> newID = VAZIdentity::randomAppInstanceID();
  // Without an ID nothing is queued; the raised count and the first-open mark stay set.
  if (newID->empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 25039, "Cannot generate a new app instance ID");
    return;
  }
  if (VAZConsentSettingsUtil::isAnalyticsStorageDenied()) {
    // With analytics storage denied, the engine is asked to reset without an ID and none is
    // stored.
    newID.reset();
  } else {
    // From here on appInstanceID() answers with the new ID, although the engine has not yet been
    // reset.
    setAppInstanceIDAfterReset(newID);
  }
  // Uses the operation queue, as events do, so events queued before this call are handled before
  // the reset.
  queueOperationWithBlock([newID] {
    auto instance = centre();
    if (!instance || !instance->resetAnalyticsDataWithAppInstanceID(newID)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 25037, "Failed to reset Analytics data");
      return;
    }
    setResetRetryCount(0);
    // Clears the stored ID only if it is still this reset's own. If reset A is queued and then
    // reset B stores its ID before A's block runs, A's block leaves B's ID in place.
    if (newID && appInstanceIDAfterReset() == newID) setAppInstanceIDAfterReset(std::nullopt);
  });
}

double VAZAnalytics::loadTimestamp() {
  State& s = state();
  std::lock_guard lock(s.loadMutex);
  // The first caller fixes the time and later callers get the same one. The State mutex is taken
  // inside loadMutex here, so code holding the State mutex must not ask for the load timestamp.
  if (!s.loadTimestamp) s.loadTimestamp = clock()->now();
  return *s.loadTimestamp;
}

void VAZAnalytics::setLoadTimestamp(double timestamp) {
  std::lock_guard lock(state().loadMutex);
  state().loadTimestamp = timestamp;
}

void VAZAnalytics::maybeEnableZizErovuvu() {
  // The class is looked up by name at run time, so an app without it passes here silently.
  if (!VAZRuntimeClasses::respondsToOperation("ZIZErovuvu", "initializeSharedInstance")) return;
  if (!VAZRuntimeClasses::performClassOperation("ZIZErovuvu", "initializeSharedInstance")) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25016, "ZIZErovuvu class doesn't define initializeSharedInstance");
  }
}

std::string VAZAnalytics::dataCollectionOrigin() {
  // Before an accepted start, this gives the default VAZDazErezuzirureOriginZidediri.
  std::lock_guard lock(state().mutex);
  return state().origin;
}

// ---- queues

platform::dispatch::Executor& VAZAnalytics::queue() { return *serialQueue(); }

// Lets code already on the queue run its work inline; inlineOrQueued relies on it.
bool VAZAnalytics::isCurrentQueueSerialQueue() { return serialQueue()->isCurrent(); }

// Skips the operation queue, so the block is not held before start. Such a block may find no
// engine and has to cope with that.
void VAZAnalytics::dispatchAsyncOnSerialQueue(std::function<void()> block) { serialQueue()->async(std::move(block)); }

// Decides between holding and posting. A posted block runs later even when the caller is already
// on the serial queue.
void VAZAnalytics::queueOperationWithBlock(std::function<void()> block) {
  auto queue = serialQueue();
  // The lock covers both the test and the post. Otherwise a new block could overtake older ones
  // that unsuspendOperationQueue is just releasing.
  std::lock_guard lock(state().mutex);
  if (state().suspended) {
    state().held.push_back(std::move(block));
  } else {
    queue->async(std::move(block));
  }
}

void VAZAnalytics::queueOperationWithBlockThenWait(std::function<void()> block) {
  auto queue = serialQueue();
  std::lock_guard lock(state().mutex);
  // Already suspended: the block joins the held ones in its turn, and no pause of its own begins.
  if (state().suspended) {
    state().held.push_back(std::move(block));
    return;
  }
  // Every operation only re-posts its block, so the queue has drained once
  // this one is posted; hold later calls for half a second.
  queue->async(std::move(block));
  // Set after the block is posted, so that block goes ahead. If it is posted at time 0, an event
  // logged at 0.2 seconds is held and goes out at about 0.5.
  state().suspended = true;
  queue->asyncAfter(0.5, [] { unsuspendOperationQueue(); });
}

void VAZAnalytics::unsuspendOperationQueue() {
  auto queue = serialQueue();
  // Held for the whole release, so a call arriving meanwhile waits and its block lands behind the
  // older ones. Calling this when nothing is held does no harm to the order.
  std::lock_guard lock(state().mutex);
  state().suspended = false;
  for (auto& block : state().held) queue->async(std::move(block));
  state().held.clear();
}

// ---- events

void VAZAnalytics::logEventWithName(const std::string& name, const std::optional<Dictionary>& parameters) {
  // The fixed origin "app" marks events logged through the plain public call.
  logEventWithOrigin("app", name, parameters);
}

void VAZAnalytics::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const std::optional<Dictionary>& parameters) {
  VAZDataTypeValidator::Failure failure = 0;
  // Public names are checked here, on the caller's thread. A refused name is replaced by an error
  // event, with code 13 for a reserved name and 2 for any other failure.
  if (VAZDataTypeValidator::isValidPublicEventName(Value(name), &failure)) {
    logEventWithOrigin(origin, true, name, parameters);
  } else {
    logErrorEvent(failure == VAZValidationReserved ? 13 : 2, Value(name), 40);
  }
}

void VAZAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const std::optional<Dictionary>& parameters) {
  // Internal names go on unchecked from here, so error events passing through this call do not
  // meet the public name check again.
  logEventWithOrigin(origin, false, name, parameters);
}

void VAZAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                              const std::optional<Dictionary>& parameters) {
  std::optional<Dictionary> screen;
  // An event that brings its own screen parameters keeps them. Otherwise the current screen is
  // read now, because it may have changed by the time the block runs.
  if (!parameters || !VAZHasScreenParameters(VAZRawParametersFromDictionary(*parameters))) {
    screen = VAZScreenViewReporter::sharedInstance()->screenParameters();
  }
  // Uses the caller's timestamp, so there is no clock reading to keep in step with the queue and
  // timestampMutex is not needed.
  queueOperationWithBlock([origin, name, timestamp, parameters, screen] {
    logEventOnSerialQueueWithOrigin(origin, false, name, parameters, timestamp, false, false, screen);
  });
}

void VAZAnalytics::logInternalEventConvertingAdEventID(const std::string& origin, const std::string& name,
                                                       const std::optional<Dictionary>& parameters) {
  // A copy, since the conversion below rewrites an entry and the caller's dictionary is const.
  std::optional<Dictionary> copy = parameters;
  if (origin == VAZDazErezuzirureOriginDeZid && copy) {
    auto it = copy->find("_aeid");
    if (it != copy->end() && it->second.isString()) {
      // A numeric text such as "123" becomes the integer 123. Other text stays as it is and is
      // only reported; the event is logged in both cases.
      if (VAZIsValidNumericString(*it->second.asString())) {
        it->second = Value(static_cast<long long>(it->second.integerValue()));
      } else {
        monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25024, "AdEvent ID string is not a number", VAZLogContext(it->second));
      }
    }
  }
  logInternalEventWithOrigin(origin, name, copy);
}

void VAZAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const std::optional<Dictionary>& parameters) {
  std::optional<Dictionary> copy = parameters;
  // The screen reporter logs screen views itself, as "_vs".
  if (VAZShouldProcessScreenTrackingEvent(name)) {
    // Screen events leave here and are not queued by this method; missing parameters are passed as
    // an empty dictionary.
    VAZScreenViewReporter::sharedInstance()->trackScreenWithParameters(copy.value_or(Dictionary{}), now());
    return;
  }
  std::optional<Dictionary> screen;
  if (!copy || !VAZHasScreenParameters(VAZRawParametersFromDictionary(*copy))) {
    // Fetched before the timestamp lock is taken, so the reporter is not called while that lock is
    // held.
    screen = VAZScreenViewReporter::sharedInstance()->screenParameters();
  }
  State& s = state();
  std::lock_guard stamp(s.timestampMutex);
  const double timestamp = now();
  queueOperationWithBlock([origin, isPublicEvent, name, copy, timestamp, screen] {
    logEventOnSerialQueueWithOrigin(origin, isPublicEvent, name, copy, timestamp, false, false, screen);
  });
}

void VAZAnalytics::setScreenName(const std::optional<std::string>& screenName,
                                 const std::optional<std::string>& screenClass) {
  // A call from another thread is dropped, not passed on to the main thread, because the screen
  // could have changed by the time it got there.
  if (!platform::dispatch::isMainThread()) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 25025,
                           "setScreenName:screenClass: must be called from the main thread to ensure that events are "
                           "associated with the intended screen.");
    return;
  }
  VAZScreenViewReporter::sharedInstance()->setScreenName(screenName, screenClass);
}

void VAZAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const std::optional<Dictionary>& parameters, double timestamp,
                                      bool ignoreEnabled, bool ignoreInterceptor) {
  // Passes no added screen parameters, which is what allows the next method to split them out of a
  // forwarded event.
  queueOperationWithBlock([=] {
    logEventOnSerialQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                    ignoreInterceptor, std::nullopt);
  });
}

void VAZAnalytics::logEventOnSerialQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                   const std::string& name, std::optional<Dictionary> parameters,
                                                   double timestamp, bool ignoreEnabled, bool ignoreInterceptor,
                                                   std::optional<Dictionary> addedScreenParameters) {
  // A forwarded event carries its screen parameters mixed in with its own. When all four
  // conditions hold they are separated again: an event with two own parameters and one screen
  // parameter reaches the engine as two parameters and one added screen parameter.
  if (VAZDataTypeValidator::isValidForwardedEventOrigin(Value(origin)) && ignoreInterceptor &&
      !addedScreenParameters && parameters) {
    VAZRawParameters screen = VAZExtractScreenParameters(VAZRawParametersFromDictionary(*parameters));
    if (!screen.empty()) {
      // Erases by key while walking a different container, so no iterator in use is invalidated.
      for (const auto& [key, object] : screen) parameters->erase(key);
      addedScreenParameters = dictionaryOf(screen);
    }
  }
  auto instance = centre();
  // An event that finds no engine is dropped here, not kept for later.
  if (!instance) return;
  // The interceptor is read here without a lock because it belongs to the serial queue; this
  // method must therefore run on that queue.
  instance->logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, state().analyticsEnabled.load(),
                               ignoreEnabled, ignoreInterceptor, state().interceptor, addedScreenParameters);
}

void VAZAnalytics::setDefaultEventParameters(const std::optional<Dictionary>& parameters) {
  // The switch is tested when the block runs, not when the call is made. Parameters set while
  // analytics is off are not remembered.
  queueOperationWithBlock([parameters] {
    auto instance = centre();
    if (state().analyticsEnabled && instance) instance->setDefaultEventParameters(parameters);
  });
}

// ---- on-device conversion

void VAZAnalytics::setUserData(const Dictionary& userData) {
  // The pause that follows keeps operations logged right after this call back for half a second,
  // behind the user data.
  queueOperationWithBlockThenWait([userData] { setUserDataOnSerialQueue(userData); });
}

void VAZAnalytics::setUserDataOnSerialQueue(const Dictionary& userData) {
  // Tested on the serial queue, so a switch change queued earlier already counts.
  if (!state().analyticsEnabled) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 25044, "Analytics is disabled. User data not set.");
    return;
  }
  if (auto instance = centre()) instance->onDeviceConversionReporter()->setUserData(userData);
}

// ---- purchases

std::shared_ptr<platform::storekit::Store> VAZAnalytics::store() {
  {
    // An environment's store wins. Otherwise the current store is asked for on each call and is
    // not kept.
    std::lock_guard lock(state().mutex);
    if (state().environment.store) return state().environment.store;
  }
  return platform::storekit::Store::current();
}

// The transactions pass through the engine's filter first; those kept go to the reporter, and
// those it hands back as unreported are given to the engine to forget.
void VAZAnalytics::paymentQueueUpdatedTransactions(const platform::storekit::PaymentTransactions& transactions) {
  queueOperationWithBlock([transactions] {
    auto instance = centre();
    if (!state().analyticsEnabled || !instance) return;
    // The callbacks may run after this block has ended. A weak pointer keeps them from holding on
    // to an engine that has since been released.
    std::weak_ptr<VAZMeasurement> weak = instance;
    instance->filterPurchaseTransactions(transactions, [weak](platform::storekit::PaymentTransactions kept) {
      VAZInAppPurchaseTransactionReporter::sharedInstance()->paymentQueueUpdatedFilteredTransactions(
          kept, [weak](platform::storekit::PaymentTransactions unreported) {
            // With the engine gone there is nothing left to forget, so the step is skipped.
            if (auto centre = weak.lock()) centre->forgetPurchaseTransactions(unreported);
          });
    });
  });
}

void VAZAnalytics::logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                               const std::optional<std::string>& transactionIdentifier,
                                               const std::optional<std::string>& originalTransactionIdentifier,
                                               std::optional<double> transactionDate,
                                               const platform::Data& deviceVerification,
                                               const std::optional<std::string>& deviceVerificationUUID,
                                               const std::optional<std::string>& deviceVerificationNonce) {
  // Calls the reporter on the caller's thread, without queueing or testing the switch here.
  VAZInAppPurchaseTransactionReporter::sharedInstance()->reportTransactionWithProductID(
      productID, paymentQuantity, transactionIdentifier, originalTransactionIdentifier, transactionDate,
      deviceVerification, deviceVerificationUUID, deviceVerificationNonce);
}

// ---- interceptor and listeners

void VAZAnalytics::setLogEventInterceptor(VAZLogEventInterceptorBlock interceptor) {
  // Takes effect at once on the serial queue, elsewhere after the operations queued before it. An
  // empty function removes the interceptor.
  inlineOrQueued([interceptor = std::move(interceptor)] { state().interceptor = interceptor; });
}

VAZAnalyticsListenerToken VAZAnalytics::addLogEventListener(VAZAnalyticsListener listener) {
  if (!listener) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25012, "Attempted addition of nil log event listener.");
    // 0 is the "no listener" token, which removeLogEventListener refuses in turn.
    return 0;
  }
  // Drawn before the block is queued so that it can be returned immediately; off the serial queue,
  // the listener itself may join only later.
  const VAZAnalyticsListenerToken token = state().nextToken.fetch_add(1);
  inlineOrQueued([token, listener = std::move(listener)] {
    // The map comes into being with the first listener, which is what lets a removal tell whether
    // any was ever added.
    if (!state().listeners) state().listeners.emplace();
    (*state().listeners)[token] = listener;
  });
  return token;
}

void VAZAnalytics::removeLogEventListener(VAZAnalyticsListenerToken token) {
  if (token == 0) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25013, "Attempted removal of nil log event.");
    return;
  }
  // Queued even when called on the serial queue, unlike adding, so a listener that removes itself
  // is gone only after the current block.
  queueOperationWithBlock([token] {
    auto& listeners = state().listeners;
    if (!listeners) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25014, "Attempted removal of nil log event listener.");
    } else if (listeners->erase(token) == 0) {
      // erase returns the number of entries removed, so 0 means the token is unknown or was
      // removed before.
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25015, "Attempted removal of log event listener with invalid token.");
    }
  });
}

void VAZAnalytics::notifyEventListeners(const VAZEvent& event) {
  // The event is copied into the block, so the caller's object need not outlive this call.
  queueOperationWithBlock([event] { notifyEventListenersOnSerialQueue(event); });
}

void VAZAnalytics::notifyEventListenersOnSerialQueue(const VAZEvent& event) {
  if (!state().listeners) return;
  // A copy: a listener may add or remove listeners while it runs.
  auto listeners = *state().listeners;
  // The map is ordered by token and tokens rise, so listeners run in ascending order of their
  // tokens. One added during this loop first sees the next event.
  for (const auto& [token, listener] : listeners) listener(event);
}

// ---- how the application was opened

void VAZAnalytics::handleOpenURL(const std::string& url) {
  // Taken on the caller's thread so that waiting in the queue does not shift the time of opening.
  const double timestamp = now();
  dispatchAsyncOnSerialQueue([url, timestamp] {
    if (auto instance = centre()) instance->handleNonFirstOpenEventURL(url, timestamp);
    // Called even when there is no engine, since the two steps are independent.
    if (auto listener = state().openURLListener) listener(url);
  });
}

void VAZAnalytics::handleUserActivity(const std::optional<platform::uikit::UserActivity>& activity) {
  const double timestamp = now();
  dispatchAsyncOnSerialQueue([activity, timestamp] {
    // Finding the link needs no engine instance. Activities without a link, or with an empty one,
    // end here.
    auto link = VAZMeasurement::deepLinkFromUserActivity(activity);
    if (!link || link->empty()) return;
    if (auto instance = centre()) instance->handleNonFirstOpenEventURL(*link, timestamp);
  });
}

void VAZAnalytics::setOpenURLListener(VAZAnalyticsOpenURLListener listener) {
  // Replaces the former listener, and an empty one clears it. Not held before start, so it is in
  // place for a URL dispatched afterwards.
  dispatchAsyncOnSerialQueue([listener = std::move(listener)] { state().openURLListener = listener; });
}

// Both posts in startWithAppID send this to the main queue, because it works on the application
// object and its delegate.
void VAZAnalytics::createAppDelegateProxy() {
  // Stays null when the environment names no application; the shared one is then used.
  platform::uikit::Application* application = nullptr;
  {
    std::lock_guard lock(state().mutex);
    application = state().environment.centreDependencies.application;
  }
  platform::uikit::Application& target = application ? *application : platform::uikit::Application::sharedApplication();
  // Once per application: the registration ignores an interceptor it has.
  VULAppDelegateSwizzler::proxyOriginalDelegate(target);
  // Follows the proxying of the same target, so the interceptor is registered on a delegate that
  // has already been wrapped.
  VULAppDelegateSwizzler::registerAppDelegateInterceptor(target, VAZAppDelegateInterceptor::sharedInstance());
}

// ---- user properties

void VAZAnalytics::setUserPropertyString(const std::optional<Value>& value, const std::string& name) {
  // This name is a setting, not an ordinary property: it skips the checks below, is persisted and
  // reaches the engine only as "_npa".
  if (name == "allow_personalized_ads") {
    queueOperationWithBlock([value] {
      // Read once, so the message and the engine update below go by the same answer even if the
      // flag changes meanwhile.
      const bool enabled = state().analyticsEnabled;
      if (!enabled) monitor().logWithLevel(VAZMonitorLevel::Debug, 25033, "Personalized Ads property changed while Analytics is disabled");
      auto instance = centre();
      auto persisted = instance ? instance->persistedConfig() : VAZPersistedConfig::sharedInstance();
      if (persisted) {
        // A missing value clears the stored choice, which is different from storing false.
        persisted->setAllowPersonalizedAds(value ? std::optional<Value>(Value(value->boolValue())) : std::nullopt);
      }
      // Removing the property also takes back a consent answer for ad personalisation, provided
      // one is set and the remote config enables this.
      if (!value && VAZMeasurementLocator::remoteConfig()->DMAConsentEnabled() &&
          VAZConsentSettingsUtil::adPersonalization()) {
        VAZConsentSettingsUtil::unsetAdPersonalization();
      }
      if (enabled && instance) {
        // Asked only after the choice and the consent are updated, so that it can take both into
        // account. A decision is stored as "_npa"; without one the attribute is removed.
        auto decision = instance->shouldDisableAdPersonalization();
        if (decision) {
          if (auto attribute = VAZUserAttribute::initWithOrigin("auto", "_npa", VAZValue(*decision), now())) {
            instance->setUserAttribute(*attribute);
          }
        } else {
          instance->removeUserAttributeWithName("_npa");
        }
      }
    });
    return;
  }
  // Removal comes before the checks for setting. removeUserAttributeForName tests the name itself
  // and ignores an invalid one without an error event.
  if (!value) {
    removeUserAttributeForName(name);
    return;
  }
  VAZDataTypeValidator::Failure failure = 0;
  if (!VAZDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
    // Code 15 stands for a reserved name and 6 for any other invalid one; 24 is the limit sent
    // with it.
    logErrorEvent(failure == VAZValidationReserved ? 15 : 6, Value(name), 24);
    return;
  }
  if (!value->isString()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 25003, "User property must be NSString. Value", VAZLogContext(*value));
    return;
  }
  if (!VAZDataTypeValidator::isValidPublicUserAttributeValue(VAZValue(*value->asString()), &failure)) {
    // The name is reported, but the length comes from the value. Other invalid values are dropped
    // without an error event.
    if (failure == VAZValidationTooLong) logErrorEvent(7, Value(name), 24, *value);
    return;
  }
  setInternalUserProperty(value, name, "app");
}

// The user ID is stored as the internal attribute "_id". Clearing it also removes "_lair", while
// setting it leaves that one alone.
void VAZAnalytics::setUserID(const std::optional<Value>& userID) {
  if (!userID) {
    removeInternalUserAttributeForName("_id");
    removeInternalUserAttributeForName("_lair");
  } else if (userID->isString()) {
    setInternalUserProperty(userID, "_id", "app");
  } else {
    monitor().logWithLevel(VAZMonitorLevel::Error, 25004, "User ID must be NSString. User ID", VAZLogContext(*userID));
  }
}

void VAZAnalytics::removeUserAttributeForName(const std::string& name) {
  // Only names valid for public use get through, so this call cannot remove internal attributes
  // such as "_id".
  if (VAZDataTypeValidator::isValidPublicUserAttributeName(Value(name))) removeInternalUserAttributeForName(name);
}

void VAZAnalytics::setUserAttributeNumber(const Value& number, const std::string& name) {
  VAZDataTypeValidator::Failure failure = 0;
  if (!VAZDataTypeValidator::isValidPublicUserAttributeName(Value(name), &failure)) {
    logErrorEvent(failure == VAZValidationReserved ? 15 : 6, Value(name), 24);
    return;
  }
  if (!number.isNumber()) return;
  // A double keeps its type, so 3.0 stays a double; other numbers become 64-bit integers.
  const Value typed = number.type() == Value::Type::Double ? Value(number.doubleValue())
                                                           : Value(static_cast<long long>(number.integerValue()));
  // Recorded with origin "auto", where the string setter uses "app".
  setInternalUserProperty(typed, name, "auto");
}

// The common last step of the setters. It applies the internal rules, so callers that serve the
// public check the stricter public rules first.
void VAZAnalytics::setInternalUserProperty(const std::optional<Value>& value, const std::string& name,
                                           const std::string& origin) {
  if (!VAZDataTypeValidator::isValidInternalUserAttributeName(Value(name))) {
    logErrorEvent(6, Value(name), 24);
    return;
  }
  // Accepts 1 to 32 bytes: an origin of 32 passes, one of 33 is refused.
  if (origin.empty() || origin.size() > 32) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25005, "Unable to set user property. Origin is invalid. Origin, name", {origin, name});
    return;
  }
  if (!value) {
    removeInternalUserAttributeForName(name);
    return;
  }
  auto typed = VAZValue::valueFromObject(*value);
  // A value of a type that VAZValue cannot hold is dropped without a message.
  if (!typed) return;
  VAZDataTypeValidator::Failure failure = 0;
  if (!VAZDataTypeValidator::isValidInternalUserAttributeValue(*typed, name, &failure)) {
    if (failure == VAZValidationTooLong) {
      // The length is taken from the typed text, or from the original's text form when the typed
      // value is not a string.
      logErrorEvent(7, Value(name), 24, Value(typed->isString() ? *typed->stringValue() : value->stringValue()));
    }
    return;
  }
  // Stamped when the property is set, not when the queue reaches it.
  auto attribute = VAZUserAttribute::initWithOrigin(origin, name, *typed, now());
  if (!attribute) return;
  queueOperationWithBlock([attribute] {
    if (auto instance = centre()) instance->setUserAttribute(*attribute);
  });
}

void VAZAnalytics::removeInternalUserAttributeForName(const std::string& name) {
  // Shares the operation queue with setting, so a set followed by a remove keeps that order.
  queueOperationWithBlock([name] {
    if (auto instance = centre()) instance->removeUserAttributeWithName(name);
  });
}

void VAZAnalytics::userPropertiesIncludingInternal(bool includingInternal,
                                                   std::shared_ptr<platform::dispatch::Executor> queue,
                                                   std::function<void(Dictionary)> callback) {
  // The arguments are tested inside the block, so a missing callback or queue is reported only
  // when the operation runs.
  queueOperationWithBlock([includingInternal, queue, callback] {
    if (!callback) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25006, "Analytics userProperties callback cannot be nil");
      return;
    }
    if (!queue) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25007, "Cannot query for Analytics user properties. Queue cannot be nil");
      // Without a queue the callback still gets an answer, an empty dictionary on the main queue,
      // so the caller is not left waiting.
      platform::dispatch::main().async([callback] { callback({}); });
      return;
    }
    auto instance = centre();
    // Disabled analytics and a missing engine give the same empty answer, on the caller's own
    // queue.
    if (!state().analyticsEnabled || !instance) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 25008, "Cannot query for public user properties when Analytics is disabled");
      queue->async([callback] { callback({}); });
      return;
    }
    instance->userPropertiesIncludingInternal(includingInternal, [queue, callback](Dictionary properties) {
      // Hops to the caller's queue so that the callback does not run on the engine's.
      queue->async([callback, properties = std::move(properties)] { callback(properties); });
    });
  });
}

// Unlike the property query above, this one tests its arguments at once on the caller's thread,
// and a refused call does not reach the callback.
void VAZAnalytics::maxUserPropertiesForOrigin(const std::string& origin,
                                              std::shared_ptr<platform::dispatch::Executor> queue,
                                              std::function<void(std::int64_t)> callback) {
  if (origin.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25009,
                           "Cannot query Analytics for max user properties. Origin must be a non-empty string");
    return;
  }
  if (!queue) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25010, "Cannot query Analytics for max user properties. Queue cannot be nil. Origin",
                           VAZLogContext(origin));
    return;
  }
  if (!callback) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 25011,
                           "Cannot query Analytics for max user properties. MaxUserProperties callback cannot be nil. "
                           "Origin",
                           VAZLogContext(origin));
    return;
  }
  queueOperationWithBlock([origin, queue, callback] {
    // The callback is called only if an engine exists when the block runs.
    if (auto instance = centre()) {
      instance->maxUserPropertiesForOrigin(origin, [queue, callback](std::int64_t count) {
        queue->async([callback, count] { callback(count); });
      });
    }
  });
}

// ---- identity and sessions

std::shared_ptr<VAZIdentity> VAZAnalytics::sharedIdentity() { return identity(); }

// Answers on the calling thread from three sources in order: no ID when storage is denied, then
// the ID of a pending reset, then the identity's own. An empty pending ID counts as none.
std::optional<std::string> VAZAnalytics::appInstanceID() {
  if (VAZConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  auto afterReset = appInstanceIDAfterReset();
  if (afterReset && !afterReset->empty()) return afterReset;
  auto id = identity();
  return id ? id->appInstanceID() : std::nullopt;
}

void VAZAnalytics::setSessionTimeoutInterval(double seconds) {
  // Posted directly, so a call that runs before the engine exists has no effect.
  dispatchAsyncOnSerialQueue([seconds] {
    if (auto instance = centre()) instance->setSessionTimeoutInterval(seconds);
  });
}

void VAZAnalytics::sessionIDWithCompletion(
    std::function<void(std::int64_t, std::optional<platform::Error>)> completion) {
  if (!completion) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 25050, "Analytics sessionID completion cannot be nil");
    return;
  }
  // Each outcome below goes through this wrapper, so the completion runs on the completion queue
  // and slow caller code does not hold up the serial queue.
  auto wrapper = [completion](std::int64_t sessionID, std::optional<platform::Error> error) {
    runOnCompletionQueue([completion, sessionID, error] { completion(sessionID, error); });
  };
  dispatchAsyncOnSerialQueue([wrapper] {
    auto instance = centre();
    // An engine can exist before its components do, so both are tested. Each failure gives session
    // ID 0 with an error, and the caller should look at the error first.
    if (!instance || !instance->didInitializeComponents()) {
      wrapper(0, vaz_errorWithCode(13, VAZErrorDescriptionAnalyticsUninitialized));
      return;
    }
    auto settings = instance->remoteConfig();
    if (!settings || !settings->isSessionIDEnabled()) {
      wrapper(0, vaz_errorWithCode(13, VAZErrorDescriptionSessionIDDisabled));
      return;
    }
    instance->sessionIDWithCompletion(wrapper);
  });
}

// ---- consent

void VAZAnalytics::setConsent(const Dictionary& consent) { setConsentForKey(consent, kConsentSettings); }

void VAZAnalytics::setConsentForKey(const Dictionary& consent, const std::string& key) {
  // Brings in the stored settings before anything is compared, so that the priority check and the
  // merge work against an earlier run's consent and not against nothing.
  if (VAZConsentSettingsUtil::consentSource() == 100) loadPersistedConsentSettings();
  // 10 and 30 lie on either side of the limit of 21 in persistConsentSettings, so the settings are
  // written back under the same key from which the previous ones are read below.
  const std::int64_t source = key == kConsentSettings3P ? 10 : 30;
  Dictionary accepted;
  for (const auto& [type, status] : consent) {
    // Matches the exact lower-case words. Of two entries "granted" and "Denied", the first is kept
    // and the second is reported and left out.
    if (status.isString() && (*status.asString() == "granted" || *status.asString() == "denied")) {
      accepted[type] = status;
    } else {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 25042,
                             "Valid consent values are 'granted' and 'denied'. Ignoring invalid consent setting",
                             VAZLogContext(status));
    }
  }
  // Also reached when each entry was refused, so a wholly invalid call changes nothing.
  if (accepted.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 25041, "Discarding empty consent settings");
    return;
  }
  if (!VAZConsentSettingsUtil::isConsentSourceHigherPriority(source)) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 25043, "Ignoring lower priority consent settings");
    return;
  }
  // Must be read before persistConsentSettings overwrites the key, or the withdrawal check would
  // compare the new settings with themselves.
  auto previous = suite().objectForKey(key);
  VAZConsentSettingsUtil::updateSettings(accepted);
  VAZConsentSettingsUtil::setConsentSource(source);
  // Stores the full settings after the update, not just this call's entries, so types not
  // mentioned keep their earlier answer.
  auto merged = VAZConsentSettingsUtil::consentSettings().value_or(accepted);
  persistConsentSettings(merged, source);
  const bool withdrawn = VAZConsentSettingsUtil::didWithdrawPreviousConsent(
      previous ? previous : std::optional<Value>());
  if (withdrawn) {
    // Drops an ID left over from an earlier reset. It has to come first, because
    // resetAnalyticsData may store a new one under the same key.
    setAppInstanceIDAfterReset(std::nullopt);
    auto instance = centre();
    if (instance && instance->didInitializeComponents()) {
      resetAnalyticsData();
    } else {
      // Without ready components the reset cannot be done now, so the suite keeps a mark that it
      // is owed.
      suite().setObject(Value(true), kDeferredConsentReset);
    }
  }
  if (VAZMeasurementLocator::remoteConfig()->DMAConsentEnabled()) {
    auto personalization = VAZConsentSettingsUtil::adPersonalization();
    // Passed on only when this call could have changed it: after a withdrawal, or when the caller
    // named this type. Any non-zero value gives "YES", zero gives "NO".
    if (personalization && (withdrawn || accepted.count("ad_personalization"))) {
      setUserPropertyString(Value(*personalization != 0 ? "YES" : "NO"), "allow_personalized_ads");
    }
  }
}

void VAZAnalytics::loadPersistedConsentSettings() {
  const std::int64_t source = persistedConsentSource();
  // Nothing was stored, so the settings in memory are left as they are.
  if (source == 100) return;
  // Third-party settings win when both kinds are stored; the first-party ones are then not loaded.
  if (auto thirdParty = consentSettings3P()) {
    VAZConsentSettingsUtil::setConsentSettings(thirdParty);
    // Caps the source at 20, so it stays on the third-party side of the limit of 21: a stored 30
    // becomes 20, a stored 10 stays 10.
    VAZConsentSettingsUtil::setConsentSource(std::min<std::int64_t>(source, 20));
  } else if (auto firstParty = consentSettings1P()) {
    VAZConsentSettingsUtil::setConsentSettings(firstParty);
    // The first-party cap is 40: a stored 30 is kept, a stored 90 becomes 40.
    VAZConsentSettingsUtil::setConsentSource(std::min<std::int64_t>(source, 40));
  } else {
    // A source without settings is still taken over, so later calls are measured against it.
    VAZConsentSettingsUtil::setConsentSource(source);
  }
}

void VAZAnalytics::persistConsentSettings(const Dictionary& settings, std::int64_t source) {
  // Sources up to 20 go to the third-party key, 21 and above to the first-party one.
  suite().setObject(Value(settings), source < 21 ? kConsentSettings3P : kConsentSettings);
  suite().setObject(Value(static_cast<long long>(source)), kConsentSource);
}

std::int64_t VAZAnalytics::persistedConsentSource() {
  auto value = suite().objectForKey(kConsentSource);
  // 100 means "no source"; a missing entry and one that is not a number are treated alike.
  return value && value->isNumber() ? value->integerValue() : 100;
}

void VAZAnalytics::clearConsent() {
  // Each consent key has to be in this list; one left out would come back at the next load.
  for (const char* key : {kConsentSource, kConsentSettings3P, kConsentSettings, kConsentSettingsOnStart,
                          kDeferredConsentReset}) {
    suite().removeObjectForKey(key);
  }
  // The settings in memory go as well, or they would stay in force until the process ends.
  VAZConsentSettingsUtil::clearAllSettings();
}

// ---- suite bookkeeping

std::int64_t VAZAnalytics::resetRetryCount() {
  auto value = suite().objectForKey(kResetRetryCount);
  return value && value->isNumber() ? value->integerValue() : 0;
}

void VAZAnalytics::setResetRetryCount(std::int64_t count) {
  // Zero is stored as a missing key, which resetRetryCount() reads back as 0.
  if (count < 1) {
    suite().removeObjectForKey(kResetRetryCount);
  } else {
    suite().setObject(Value(static_cast<long long>(count)), kResetRetryCount);
  }
}

bool VAZAnalytics::needFirstOpenAfterReset() {
  auto value = suite().objectForKey(kNeedFirstOpenAfterReset);
  return value && value->boolValue();
}

void VAZAnalytics::setNeedFirstOpenAfterReset(bool value) {
  // Storing false and removing the key read the same through needFirstOpenAfterReset().
  suite().setObject(Value(value), kNeedFirstOpenAfterReset);
}

void VAZAnalytics::removeNeedFirstOpenAfterReset() { suite().removeObjectForKey(kNeedFirstOpenAfterReset); }

std::optional<std::string> VAZAnalytics::appInstanceIDAfterReset() {
  // Kept until its reset succeeds or consent is withdrawn.
  return stringOf(suite().objectForKey(kAppInstanceIDAfterReset));
}

void VAZAnalytics::setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID) {
  if (appInstanceID) {
    suite().setObject(Value(*appInstanceID), kAppInstanceIDAfterReset);
  } else {
    suite().removeObjectForKey(kAppInstanceIDAfterReset);
  }
}

std::optional<std::int64_t> VAZAnalytics::deferredAnalyticsCollection() {
  auto value = suite().objectForKey(kDeferredAnalyticsCollection);
  // No value and a stored 0 are different answers, so callers must test the optional and not only
  // the number.
  if (!value || !value->isNumber()) return std::nullopt;
  return value->integerValue();
}

void VAZAnalytics::setDeferredAnalyticsCollection(const std::optional<std::int64_t>& value) {
  if (value) {
    suite().setObject(Value(static_cast<long long>(*value)), kDeferredAnalyticsCollection);
  } else {
    suite().removeObjectForKey(kDeferredAnalyticsCollection);
  }
}

namespace {
// Returns a copy, so changing the result does not change the store; an entry of another type
// counts as missing.
std::optional<Dictionary> dictionaryFor(const char* key) {
  auto value = suite().objectForKey(key);
  if (value && value->isDictionary()) return *value->asDictionary();
  return std::nullopt;
}
}  // namespace

std::optional<Dictionary> VAZAnalytics::consentSettings1P() { return dictionaryFor(kConsentSettings); }
std::optional<Dictionary> VAZAnalytics::consentSettings3P() { return dictionaryFor(kConsentSettings3P); }
std::optional<Dictionary> VAZAnalytics::consentSettings1PStart() { return dictionaryFor(kConsentSettingsOnStart); }
void VAZAnalytics::removeStartUpConsentSettings() { suite().removeObjectForKey(kConsentSettingsOnStart); }

bool VAZAnalytics::deferredResetOnDeniedConsent() {
  auto value = suite().objectForKey(kDeferredConsentReset);
  // A missing mark reads as false, so no reset is owed by default.
  return value && value->boolValue();
}

void VAZAnalytics::removeDeferredResetOnDeniedConsent() { suite().removeObjectForKey(kDeferredConsentReset); }

bool VAZAnalytics::persistentConfigInApplicationSupportEnabled() {
  auto value = suite().objectForKey(VAZPersistentConfigInApplicationSupportEnabledKey);
  return value && value->boolValue();
}

void VAZAnalytics::setPersistentConfigInApplicationSupportEnabled(bool value) {
  suite().setObject(Value(value), VAZPersistentConfigInApplicationSupportEnabledKey);
}

// ---- free functions

bool VAZIsAppActive() {
  // Tests for an instance first, so asking before the reporter is installed gives false and does
  // not call for one.
  return VAZScreenViewReporter::hasSharedInstance() && VAZScreenViewReporter::sharedInstance()->isAppActive();
}

void VAZSetAppActive(bool active) {
  if (VAZScreenViewReporter::hasSharedInstance()) VAZScreenViewReporter::sharedInstance()->setAppActiveForTesting(active);
}

bool VAZIsActivePrewarm() {
  const char* value = std::getenv("ActivePrewarm");
  // An unset variable gives a null pointer, which must be ruled out before its text is read as a
  // boolean.
  return value && platform::reading::boolValue(value);
}

bool VAZIsSceneNotificationAvailable() {
  // Only the key's presence counts; its content is not looked at.
  return platform::Bundle::main().objectForInfoDictionaryKey("UIApplicationSceneManifest") != nullptr;
}

// Matches only this exact name, so the "_vs" events logged by the screen reporter are not sent
// back to it.
bool VAZShouldProcessScreenTrackingEvent(const std::string& name) { return name == "screen_view"; }

// Accepts all names or none: one invalid element makes the result nullopt. An empty array gives an
// engaged, empty list, which is not the same as having no list.
std::optional<std::vector<std::string>> VAZValidateSafelistedEvents(const Value& list) {
  const platform::Array* array = list.asArray();
  if (!array) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 25034, "Invalid safelisted event parameter. Type must be an array");
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const Value& element : *array) {
    // Must stay ahead of the asString() call below, whose result is dereferenced without a further
    // test.
    if (!VAZDataTypeValidator::isValidInternalEventName(element)) {
      monitor().logWithLevel(VAZMonitorLevel::Error, 25035, "Invalid event name for safelisting. Name", VAZLogContext(element));
      return std::nullopt;
    }
    names.push_back(*element.asString());
  }
  return names;
}

}  // namespace measurement
