/*
 * Builds an engine whose time and queues the test drives itself: posted work waits until pump()
 * runs it, and delayed work until advance() moves the clock. start() hands the collaborators to
 * the entry, starts it, pumps and then picks up the shared centre, so the helpers that read the
 * database need a successful start() first. Tests change the fakes through fields, or through
 * hooks that run before the centre exists. Teardown resets the process-wide entry and settings, so
 * the next test starts afresh.
 */
#pragma once
// An engine in a temporary sandbox: a fake clock, manual executors for the
// entry's serial queue, the worker queue and the component queues, an
// in-memory analytics suite, a recording monitor, a scripted HTTP client
// and a keychain of the sandbox. Tests start it through the entry and pump
// the queues with pump().

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/security/Keychain.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"

namespace measurement::test {

// Identity answers of a device without an advertising identifier.
class FakeIdentitySupport : public VAZIdentitySupport {
 public:
  bool hasStatus = true;
  std::uint64_t status = 0;
  bool hasManager = true;
  bool limited = false;
  std::optional<std::string> idfa;
  bool hasAppDataConsentStatus() const override { return hasStatus; }
  std::uint64_t appDataConsentStatus() const override { return status; }
  bool hasLimitedAdTracking() const override { return hasManager; }
  bool limitedAdTracking() const override { return limited; }
  std::optional<std::string> resettableDeviceID() const override { return idfa; }
};

// Settings a test can change without a server config.
class TestSettings : public VAZRemoteConfig {
 public:
  using VAZRemoteConfig::VAZRemoteConfig;
  // A present value wins, including 0, since value_or looks at presence and not at the number: 2
  // here makes maxEventsPerDay() return 2, while an empty optional falls through to the base
  // class.
  std::optional<std::int32_t> maxEventsPerDayValue;
  std::optional<std::int32_t> maxPublicEventsPerDayValue;
  std::optional<std::int32_t> maxErrorEventsPerDayValue;
  std::optional<std::int32_t> maxEventNameCardinalityValue;
  std::optional<bool> appBackgroundedValue;
  std::optional<std::int32_t> maxPublicEventParameterValueLengthValue;
  double adIDCacheTime() const override { return 0; }
  std::int32_t maxEventsPerDay() const override {
    return maxEventsPerDayValue.value_or(VAZRemoteConfig::maxEventsPerDay());
  }
  std::int32_t maxPublicEventsPerDay() const override {
    return maxPublicEventsPerDayValue.value_or(VAZRemoteConfig::maxPublicEventsPerDay());
  }
  std::int32_t maxErrorEventsPerDay() const override {
    return maxErrorEventsPerDayValue.value_or(VAZRemoteConfig::maxErrorEventsPerDay());
  }
  std::int32_t maxEventNameCardinality() const override {
    return maxEventNameCardinalityValue.value_or(VAZRemoteConfig::maxEventNameCardinality());
  }
  std::int32_t maxPublicEventParameterValueLength() const override {
    return maxPublicEventParameterValueLengthValue.value_or(VAZRemoteConfig::maxPublicEventParameterValueLength());
  }
  bool appBackgroundedEventEnabled() const override {
    return appBackgroundedValue.value_or(VAZRemoteConfig::appBackgroundedEventEnabled());
  }
};

inline constexpr const char* kTestAppID = "1:1234567890:ios:abcdef0123456789";
// The identifier for vendor of the fixture's install.
inline constexpr const char* kFixtureVendorID = "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8";

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    // Consent settings, host facts and the active flag live outside the fixture, so they are put
    // in a known state before anything is built. The queues that makePersisted() needs already
    // exist, because member initialisers run before this body.
    VAZConsentSettingsUtil::clearAllSettings();
    VAZHostFacts::setCurrent({});
    VAZSetAppActive(false);
    Dictionary info{{"CFBundleIdentifier", Value("com.example.measured")},
                    {"CFBundleShortVersionString", Value("1.2.3")}};
    // The file has to be on disk before makeIdentity() and centreDependencies() open a bundle on
    // this directory. A non-fatal check is used because the fatal ASSERT macros cannot be used in
    // a constructor.
    EXPECT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
    keychain = std::make_unique<VAZKeychainWrapper>(std::make_shared<platform::security::Keychain>(
        platform::security::Keychain::defaultFileForSandboxRoot(temp.path())));
    persisted = makePersisted();
  }

  ~EngineFixture() override {
    // The order matters: the entry is reset first, and the pump then runs what is still queued
    // while the centre, identity and fakes are alive. The persisted config is written out while
    // its sandbox directory still exists.
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
    identity.reset();
    if (persisted) persisted->synchronizeToDisk();
    VAZConsentSettingsUtil::clearAllSettings();
    VAZSetInternalEventLogger(nullptr);
    platform::UserDefaults::resetSharedSuites();
  }

  using Dictionary = platform::Dictionary;
  using Value = platform::Value;

  std::shared_ptr<VAZPersistedConfig> makePersisted() {
    VAZPersistedConfig::Dependencies deps;
    deps.sandbox = temp.sandbox();
    deps.queue = componentQueue;
    deps.monitor = rec.monitor;
    deps.standardDefaults = standardDefaults;
    deps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
    return VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, deps);
  }

  std::shared_ptr<VAZIdentity> makeIdentity() {
    VAZIdentity::Dependencies deps;
    deps.identitySupport = support;
    // settings is null until the centre is created, so the check runs at each call: before that
    // the identity sees the default instance, afterwards the test's settings. The written return
    // type is required since the two returns have different pointer types.
    deps.remoteConfig = [this]() -> std::shared_ptr<const VAZRemoteConfig> {
      if (settings) return settings;
      return VAZRemoteConfig::defaultInstance();
    };
    deps.clock = clock;
    deps.queue = identityQueue;
    deps.monitor = rec.monitor;
    deps.bundle = platform::Bundle(bundleRoot.path());
    deps.sandbox = temp.sandbox();
    return VAZIdentity::initWithPersistedConfig(persisted, deps);
  }

  VAZMeasurement::Dependencies centreDependencies() {
    VAZMeasurement::Dependencies deps;
    deps.sandbox = temp.sandbox();
    deps.bundle = platform::Bundle(bundleRoot.path());
    // The fixture's bundle holds no store receipt unless a test writes one.
    deps.receipt = VAZReceiptEnvironment{platform::Bundle(bundleRoot.path()), std::string(kFixtureVendorID)};
    deps.persistedConfig = persisted;
    deps.network = std::make_shared<VULNetwork>("127.0.0.1", http);
    deps.scheduler = std::make_shared<VAZScheduler>("test.worker", worker, rec.monitor);
    deps.clock = clock;
    deps.monitor = rec.monitor;
    deps.identity = identity;
    deps.callbackQueue = callbackQueue;
    deps.mainQueue = mainQueue;
    // A plain pointer, as for the keychain and application below: the fixture keeps ownership, so
    // the centre must not use them once the fixture is gone.
    deps.notificationCenter = &notifications;
    deps.keychain = keychain.get();
    deps.standardDefaults = standardDefaults;
    deps.application = &application;
    // Runs when the centre is created, not here, and ignores both arguments. A test therefore
    // cannot write to settings before start(); it overrides configure() for values needed during
    // start-up and changes settings afterwards. Each run replaces the object.
    deps.remoteConfigFactory = [this](const std::string&, VAZDatabase*) {
      settings = std::make_shared<TestSettings>();
      configure(*settings);
      return std::static_pointer_cast<VAZRemoteConfig>(settings);
    };
    adjust(deps);
    // Comes last, so a test's own function overrides what the subclass hook or the fixture chose.
    if (adjustDependencies) adjustDependencies(deps);
    return deps;
  }

  // Changes the centre's collaborators before start (outside stand-ins).
  std::function<void(VAZMeasurement::Dependencies&)> adjustDependencies;

  // Adjusts the settings the centre is created with.
  virtual void configure(TestSettings&) {}
  // Adjusts the collaborators the centre is created with.
  virtual void adjust(VAZMeasurement::Dependencies&) {}

  // Starts the engine through the entry and lets start-up finish.
  void start(std::optional<Dictionary> options = std::nullopt, const std::string& appID = kTestAppID) {
    prepareEntry();
    VAZAnalytics::startWithAppID(appID, "fa", options);
    pump();
    // Null when start-up created no shared instance. centre() and database() dereference this
    // unchecked, so a test that expects no engine must look at centreRef instead.
    centreRef = VAZMeasurement::hasSharedInstance() ? VAZMeasurement::sharedInstance() : nullptr;
  }

  // Gives the entry this fixture's queues, clock, suite, identity and the
  // collaborators of the centre it will create; nothing starts yet.
  void prepareEntry() {
    // An identity the test made earlier is kept. It has to exist before centreDependencies() is
    // called below, which copies the pointer.
    if (!identity) identity = makeIdentity();
    VAZAnalytics::Environment environment;
    environment.serialQueue = analyticsQueue;
    environment.clock = clock;
    environment.suite = suite;
    // Captured as its own pointer rather than through the fixture, so the entry keeps this
    // identity even if the member is reset or replaced.
    auto id = identity;
    environment.identity = [id] { return id; };
    environment.completionQueue = callbackQueue;
    environment.centreDependencies = centreDependencies();
    environment.store = store;
    environment.purchaseReporter = purchaseReporter;
    VAZAnalytics::setEnvironment(std::move(environment));
  }

  // Runs every queue until none has work due.
  void pump() {
    // One pass is not enough, because work on a later queue may post to one already drained. If a
    // callback posts to the worker, round one runs the callback, round two the worker's task, and
    // round three runs nothing and returns. The limit turns an endless exchange between queues
    // into a test failure.
    for (int round = 0; round < 1000; ++round) {
      std::size_t ran = analyticsQueue->runUntilIdle();
      ran += worker->runUntilIdle();
      ran += componentQueue->runUntilIdle();
      ran += identityQueue->runUntilIdle();
      ran += callbackQueue->runUntilIdle();
      ran += mainQueue->runUntilIdle();
      if (ran == 0) return;
    }
    ADD_FAILURE() << "queues never went idle";
  }

  // Moves the clock forward, running what falls due on the way.
  void advance(double seconds) {
    // Short steps let work that is rescheduled on the way fall due again within the same call. 2.5
    // seconds become moves of 1, 1 and 0.5, with a pump after each, so a task may see the clock up
    // to a second past its due time. Zero or less moves nothing and does not pump.
    const double step = 1.0;
    double left = seconds;
    while (left > 0) {
      const double move = std::min(step, left);
      clock->advance(move);
      left -= move;
      pump();
    }
  }

  void becomeActive() {
    notifications.postNotification(VAZApplicationDidBecomeActiveNotification());
    pump();
  }
  // Leaves the foreground as the application does: resigns active, then
  // enters the background.
  void resignActive() {
    // Both notifications go out before the pump, so work queued by the first runs with the second
    // already posted.
    notifications.postNotification(VAZApplicationWillResignActiveNotification());
    notifications.postNotification(VAZApplicationDidEnterBackgroundNotification());
    pump();
  }

  VAZMeasurement& centre() { return *centreRef; }
  VAZDatabase& database() { return *centreRef->database(); }

  // The stored raw events, oldest first.
  std::vector<VAZRawEventData> rawEvents() {
    std::vector<VAZRawEventData> out;
    platform::Error error;
    // SQLite leaves an implicit rowid out of the star, so it is asked for by name.
    auto rows = database().sqliteStore().recordsForQuery("SELECT rowid, * FROM raw_events ORDER BY rowid", {}, &error);
    EXPECT_TRUE(rows.has_value()) << error.description;
    // A failed query is reported and then treated as no rows; a row that cannot be decoded is
    // reported and skipped. The list can thus be shorter than the table, but then the test has
    // already failed.
    for (const auto& row : rows.value_or(std::vector<VAZRecord>{})) {
      platform::Error rowError;
      auto data = database().rawEventDataFromDictionary(row, &rowError);
      EXPECT_TRUE(data.has_value()) << rowError.description;
      if (data) out.push_back(*data);
    }
    return out;
  }
  std::vector<std::string> rawEventNames() {
    std::vector<std::string> names;
    for (const auto& raw : rawEvents()) names.push_back(raw.rawEvent().name());
    return names;
  }
  std::vector<std::string> rawEventNames(const std::string& origin) {
    std::vector<std::string> names;
    for (const auto& raw : rawEvents()) {
      if (raw.rawEvent().origin() == origin) names.push_back(raw.rawEvent().name());
    }
    return names;
  }
  std::optional<VAZUserAttribute> userAttribute(const std::string& name) {
    platform::Error error;
    // The error is dropped, so a caller has only the optional to judge by.
    return database().userAttributeWithName(name, &error);
  }
  std::optional<VAZDailyCounts> dailyCounts() {
    platform::Error error;
    return database().dailyCounts(&error);
  }

  // Members are destroyed in reverse order, so both directories outlast the objects declared
  // below.
  platform::testing::TempSandbox temp;
  platform::testing::TempSandbox bundleRoot;
  LocatorMonitor rec;
  // Declared ahead of the queues because their initialisers take it. Sharing one clock makes a
  // single advance() count for all six.
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> analyticsQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "VAZAnalyticsQueue");
  std::shared_ptr<platform::dispatch::ManualExecutor> worker =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "worker");
  std::shared_ptr<platform::dispatch::ManualExecutor> componentQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "components");
  std::shared_ptr<platform::dispatch::ManualExecutor> identityQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "identity");
  std::shared_ptr<platform::dispatch::ManualExecutor> callbackQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "callbacks");
  std::shared_ptr<platform::dispatch::ManualExecutor> mainQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "main");
  std::shared_ptr<MemoryConfigStore> suite = std::make_shared<MemoryConfigStore>();
  std::shared_ptr<MemoryConfigStore> standardDefaults = std::make_shared<MemoryConfigStore>();
  std::shared_ptr<platform::network::ScriptedHttpClient> http =
      std::make_shared<platform::network::ScriptedHttpClient>();
  std::shared_ptr<FakeIdentitySupport> support = std::make_shared<FakeIdentitySupport>();
  std::unique_ptr<VAZKeychainWrapper> keychain;
  // Must stay above application, which is initialised with it and destroyed before it.
  platform::NotificationCenter notifications;
  // The application the engine's interceptor joins and whose delegate a
  // deferred deep link is handed to.
  platform::uikit::Application application{notifications};
  std::shared_ptr<VAZPersistedConfig> persisted;
  std::shared_ptr<VAZIdentity> identity;
  std::shared_ptr<TestSettings> settings;
  std::shared_ptr<VAZMeasurement> centreRef;
  // The store the entry observes and the reporter of its purchases; the
  // process's when null.
  std::shared_ptr<platform::storekit::Store> store;
  // Has to be set before start(), since prepareEntry() copies it into the environment.
  std::shared_ptr<VAZInAppPurchaseTransactionReporter> purchaseReporter;
};

}  // namespace measurement::test
