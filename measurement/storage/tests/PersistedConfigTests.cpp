/*
 * Exercises the persisted measurement settings against both places they can live: a user defaults
 * suite, or a property list file behind VAZPersistentDictionary. A flag in the analytics suite
 * selects the store when a config is created, and values left in the other store are carried over.
 * The tests share a temporary sandbox and a hand-driven queue, so a delayed write runs when a test
 * advances the queue or destroys the store. A restart is simulated by dropping the process-wide
 * suites, which means values have to reach the disk before that step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "measurement/storage/VAZPersistentDictionary.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Value;
namespace fs = std::filesystem;

namespace {

class PersistedConfig : public ::testing::Test {
 protected:
  // The suites are shared by the whole process, so they would leak into the next test. This body
  // runs before the members are destroyed, so the sandbox directory still exists at this point.
  ~PersistedConfig() override { platform::UserDefaults::resetSharedSuites(); }
  // A null random leaves the config with its own generator. Calling make() again on the same
  // sandbox stands for the next launch and finds whatever the previous config stored.
  std::shared_ptr<VAZPersistedConfig> make(std::function<std::uint32_t(std::uint32_t)> random = nullptr) {
    VAZPersistedConfig::Dependencies deps;
    deps.sandbox = temp.sandbox();
    deps.queue = queue;
    deps.monitor = rec.monitor;
    deps.standardDefaults = standard;
    deps.uniformRandom = std::move(random);
    // The default instance does not cause the store flag to be written, so the choice stays as
    // recordSwitch() left it.
    deps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
    return VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, deps);
  }
  // A new process: the suites are read from their files again.
  void restart() { platform::UserDefaults::resetSharedSuites(); }
  // Selects the store for the next make(); a config that already exists keeps the store it started
  // with. The synchronize() call puts the flag in the suite's file, so it survives a following
  // restart().
  void recordSwitch(bool on) {
    VAZUserDefaults analytics(VAZAnalyticsSuiteName, temp.sandbox());
    analytics.setBool(on, VAZPersistentConfigInApplicationSupportEnabledKey);
    analytics.synchronize();
  }
  fs::path plistFile() const { return VAZFilePathForPersistentDictionaryName(VAZMeasurementSuiteName, temp.sandbox()); }

  // Declared first and therefore destroyed last, after the queue and the stores that may refer to
  // files inside it.
  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  // Time on this queue stands still until advance() is called, which makes the write delay exact
  // and free of sleeping.
  std::shared_ptr<platform::dispatch::ManualExecutor> queue = std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<test::MemoryConfigStore> standard = std::make_shared<test::MemoryConfigStore>();
};

TEST_F(PersistedConfig, SurvivesARestartInBothStores) {
  // The second pass runs in the same sandbox, so it begins with the first pass's values already
  // stored.
  for (bool dictionary : {false, true}) {
    recordSwitch(dictionary);
    {
      auto config = make();
      ASSERT_TRUE(config);
      EXPECT_EQ(config->usesPersistentDictionary(), dictionary);
      config->setAppInstanceID(std::string("ABC"));
      // The number differs per pass. If the dictionary pass lost its write, the 11 carried over
      // from the first pass would show instead of 12.
      config->setSessionNumber(dictionary ? 12 : 11);
      config->setLastBackoffTimestamp(5.5);
      config->setDefaultEventParameters(platform::Dictionary{{"p", Value(1)}});
      queue->advance(1.0);  // the delayed write
    }
    restart();
    auto again = make();
    EXPECT_EQ(again->appInstanceID(), "ABC");
    EXPECT_EQ(again->sessionNumber(), dictionary ? 12 : 11);
    EXPECT_EQ(again->lastBackoffTimestamp(), 5.5);
    EXPECT_EQ(again->defaultEventParameters(), (platform::Dictionary{{"p", Value(1)}}));
    // The property list file exists only while the dictionary is the chosen store.
    EXPECT_EQ(fs::exists(plistFile()), dictionary);
  }
}

// Goes from defaults to dictionary and back. The app version is set before the first move and the
// OS version between the moves, so the final reads prove that both directions copy values.
TEST_F(PersistedConfig, StoreSwitchMigratesValues) {
  {
    auto config = make();
    config->setAppVersion(std::string("1.0"));
    // Without this the restart below could drop the value before it reached the suite's file.
    config->synchronizeToDisk();
  }
  recordSwitch(true);
  restart();
  {
    auto moved = make();
    EXPECT_TRUE(moved->usesPersistentDictionary());
    EXPECT_EQ(moved->appVersion(), "1.0");
    moved->setOSVersion(std::string("14.0"));
    queue->advance(1.0);
  }
  recordSwitch(false);
  restart();
  auto back = make();
  EXPECT_FALSE(back->usesPersistentDictionary());
  EXPECT_EQ(back->appVersion(), "1.0");
  EXPECT_EQ(back->osVersion(), "14.0");
  // Moving back also removes the file, so no second copy of the settings is left behind.
  EXPECT_FALSE(fs::exists(plistFile()));
}

TEST_F(PersistedConfig, SwitchIsRecordedOnceTheEngineSettingsExist) {
  VAZPersistedConfig::Dependencies deps;
  deps.sandbox = temp.sandbox();
  deps.queue = queue;
  std::shared_ptr<const VAZRemoteConfig> settings = VAZRemoteConfig::defaultInstance();
  // Captures by reference: assigning settings later changes what the existing config gets the next
  // time it asks.
  deps.remoteConfig = [&] { return settings; };
  auto config = VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, deps);
  // Any write gives the config an occasion to record the switch. With the default instance it must
  // not, so the key stays absent rather than being stored as false.
  config->setSessionNumber(1);
  EXPECT_FALSE(VAZUserDefaults(VAZAnalyticsSuiteName, temp.sandbox())
                   .objectForKey(VAZPersistentConfigInApplicationSupportEnabledKey));
  // A non-default instance whose experiment switch says yes.
  VAZRemoteConfig::Dependencies experiment;
  experiment.experimentFlag = [](const std::string& flag) -> std::optional<Value> {
    if (flag == "persistent_config_in_application_support_enabled") return Value(1);
    return std::nullopt;
  };
  platform::Error error;
  auto db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, nullptr, nullptr});
  settings = VAZRemoteConfig::create("1:1:ios:a", db.get(), std::nullopt, experiment);
  // The same kind of write now finds real engine settings and records the flag for the next
  // launch.
  config->setSessionNumber(2);
  EXPECT_TRUE(VAZUserDefaults(VAZAnalyticsSuiteName, temp.sandbox())
                  .boolForKey(VAZPersistentConfigInApplicationSupportEnabledKey));
}

TEST_F(PersistedConfig, ABurstOfWritesIsOneFileWrite) {
  auto store = VAZPersistentDictionary::initWithFileName("burst", temp.sandbox(), queue);
  ASSERT_TRUE(store);
  // Ten writes 0.05 s apart take 0.5 s, less than the one second delay. The first schedules the
  // file write and the later ones join it without pushing it back.
  for (int i = 0; i < 10; ++i) {
    store->setObject(Value(i), "k");
    queue->advance(0.05);
  }
  EXPECT_EQ(queue->pendingCount(), 1u);
  EXPECT_FALSE(fs::exists(store->fileURL()));
  queue->advance(0.6);  // one second after the first write
  EXPECT_TRUE(fs::exists(store->fileURL()));
  EXPECT_FALSE(store->hasPendingPersistence());
  // The file holds the last value, 9, because the content is taken when the write runs and not
  // when it was scheduled.
  EXPECT_EQ(platform::plist::readFile(store->fileURL())->find("k")->integerValue(), 9);
  // An equal value changes nothing and schedules nothing.
  store->setObject(Value(9), "k");
  EXPECT_EQ(queue->pendingCount(), 0u);
  // Kinds a property list cannot hold are refused.
  EXPECT_FALSE(store->setObject(Value(), "null"));
  EXPECT_TRUE(store->setObject(Value(platform::Data{1, 2}), "data"));
  EXPECT_TRUE(store->setObject(Value(platform::Date{}), "date"));
  // An empty key is refused even though the value itself could be stored.
  EXPECT_FALSE(store->setObject(Value(1), ""));
}

TEST_F(PersistedConfig, PendingWriteHappensOnDestruction) {
  fs::path file;
  {
    auto store = VAZPersistentDictionary::initWithFileName("late", temp.sandbox(), queue);
    file = store->fileURL();
    // The queue is not advanced after this, so the value can reach the file only through the
    // destructor.
    store->setObject(Value("v"), "k");
  }
  EXPECT_EQ(platform::plist::readFile(file)->find("k")->stringValue(), "v");
}

TEST_F(PersistedConfig, TypedReads) {
  auto config = make();
  // The untyped setter plants a value of the wrong kind under a key that belongs to a typed
  // property.
  config->setString(std::string("text"), "/vevuzo/measurement/session_number");
  EXPECT_EQ(config->sessionNumber(), 0);  // a string under an int64 key
  config->setInt64(5, "/vevuzo/measurement/app_version");
  EXPECT_FALSE(config->appVersion());  // a number under a string key
  config->setSearchAdCampaignValue(Value(1));
  config->setSearchAdCampaignValue(Value("yes"));
  config->setSearchAdCampaignValue(std::nullopt);
  // Neither the text nor the nullopt replaced the stored number.
  EXPECT_EQ(config->searchAdCampaignValue(), Value(1));
  config->setShouldSetLastAdvertisingIDResetUserProperty(true);
  EXPECT_TRUE(config->shouldSetLastAdvertisingIDResetUserProperty());
  config->setMeasurementEnabledState(2);
  // This state is kept in the standard defaults instead of the measurement suite, yet is read back
  // through the config.
  EXPECT_EQ(standard->objectForKey("/vevuzo/measurement/measurement_enabled_state"), Value(2));
  EXPECT_EQ(config->measurementEnabledState(), 2);
  config->clearValues();
  EXPECT_FALSE(config->appInstanceID());
  EXPECT_TRUE(config->shouldSetLastAdvertisingIDResetUserProperty() == false);
}

TEST_F(PersistedConfig, MidnightOffsetDrawnOnceEvenWithConcurrentFirstReaders) {
  std::atomic<std::uint32_t> draws{0};
  // Every draw answers something new: two draws would show as two offsets.
  auto config = make([&](std::uint32_t bound) { return (12345u + 1000u * draws++) % bound; });
  std::vector<double> seen(8);
  std::vector<std::thread> readers;
  // Each thread writes its own element of a vector that is already full size, so the results need
  // no lock.
  for (int i = 0; i < 8; ++i) readers.emplace_back([&, i] { seen[i] = config->midnightOffset(); });
  for (auto& t : readers) t.join();
  for (double offset : seen) EXPECT_EQ(offset, seen[0]);
  EXPECT_EQ(draws.load(), 1u);
  EXPECT_DOUBLE_EQ(seen[0], 12.345);
  config->synchronizeToDisk();
  restart();
  // This config has no counting generator, so 12.345 has to come from the file. The draw 12345 was
  // in milliseconds, the offset is in seconds.
  EXPECT_DOUBLE_EQ(make()->midnightOffset(), 12.345);

  // With the real generator: [0, 86400) in whole milliseconds.
  platform::testing::TempSandbox other;
  VAZPersistedConfig::Dependencies deps;
  deps.sandbox = other.sandbox();
  deps.queue = queue;
  const double offset = VAZPersistedConfig::initWithSuiteName("other", deps)->midnightOffset();
  EXPECT_GE(offset, 0);
  EXPECT_LT(offset, 86400);
  EXPECT_DOUBLE_EQ(std::round(offset * 1000) / 1000, offset);
  // The second sandbox is a local and is gone before the fixture's destructor resets the suites,
  // hence the extra reset here.
  restart();  // while the other sandbox still exists
}

}  // namespace
