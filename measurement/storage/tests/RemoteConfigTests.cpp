/*
 * Tests the settings that the server sends: how a config message is validated, stored in the
 * database, parsed into settings and read back, and which defaults apply when a value is missing
 * or out of range. The fixture builds a database and a config that share one fake clock, and tests
 * feed it messages through updateMeasurementConfig(). Other tests cover expiry, the upload and
 * fetch URLs, and readers on other threads while configs are being replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Error;

namespace {

constexpr const char* kAppID = "1:123:ios:abc";

// The app id defaults to the fixture's own because a config for a different app is refused.
VAZPBMeasurementConfig configWith(const std::vector<std::pair<std::string, std::string>>& settings,
                                  const char* appID = kAppID) {
  return test::measurementConfigWith(settings, appID);
}

class RemoteConfig : public ::testing::Test {
 protected:
  RemoteConfig() {
    Error error;
    // The database must exist before the config, which receives it as a plain pointer.
    db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, clock, nullptr});
    VAZRemoteConfig::Dependencies deps;
    deps.monitor = rec.monitor;
    deps.clock = clock;
    // Reads the member at the time of the call, so a test can change the answer after the config
    // was built.
    deps.isAnalyticsStorageDenied = [this] { return analyticsDenied; };
    config = VAZRemoteConfig::create(kAppID, db.get(), std::nullopt, deps);
  }
  // The environment belongs to the process, and the destructor also runs when an ASSERT ends a
  // test early, so the override cannot reach later tests.
  ~RemoteConfig() override { unsetenv(kVAZMeasurementHostEnvironmentVariable); }

  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  // Declared before config and therefore destroyed after it, which keeps the config's plain
  // pointer valid for its whole life.
  std::unique_ptr<VAZDatabase> db;
  std::shared_ptr<VAZRemoteConfig> config;
  bool analyticsDenied = false;
};

TEST(ConfigSettingTable, TextsAndTheirAnswers) {
  test::LocatorMonitor rec;
  // The setting's enum value is the index into the table, so the rows must stand in the same order
  // as the enum.
  auto row = [](VAZConfigSetting s) { return VAZConfigSettingRows()[static_cast<std::size_t>(s)]; };
  // Out of range means the default, not the nearest bound: 1000000 events per day is accepted, but
  // 1000001 gives 100000. Time settings are sent in milliseconds and answered in seconds, so the
  // range check for "5000" sees 5.
  struct Case {
    VAZConfigSetting setting;
    std::optional<std::string> text;
    double expected;
  } cases[] = {
      {VAZConfigSetting::uploadingInterval, "60000", 60},         // milliseconds to seconds
      {VAZConfigSetting::uploadingInterval, "5000", 3600},        // 5 s is under the minimum: default
      {VAZConfigSetting::uploadingInterval, "soon", 3600},        // not a number: default
      {VAZConfigSetting::uploadingInterval, std::nullopt, 3600},  // not sent
      {VAZConfigSetting::uploadingInterval, "15000", 15},         // bounds are inclusive
      {VAZConfigSetting::uploadingInterval, "60999.9", 60.999},   // the integer part of the milliseconds
      {VAZConfigSetting::blocklistPublic, "1", 1},
      {VAZConfigSetting::blocklistPublic, "0", 0},
      {VAZConfigSetting::blocklistPublic, "2", 0},  // a bool outside 0/1: default
      {VAZConfigSetting::appInBackgroundParameterEnabled, "2", 1},
      {VAZConfigSetting::maxEventsPerDay, "1000000", 1000000},
      {VAZConfigSetting::maxEventsPerDay, "1000001", 100000},
      {VAZConfigSetting::maxEventsPerDay, "12.7", 12},  // 32-bit reader truncates
      {VAZConfigSetting::analyticsAccountTimeZoneOffsetMinutes, "-900", -900},
      {VAZConfigSetting::uploadMaxSizeLimitBytes, "10485760", 10485760},
      {VAZConfigSetting::hashPrefixBitLengthEmail, "30", 14},
      {VAZConfigSetting::maxBundlesCreatedPerIteration, "100000", 100},  // through the interval reader
      {VAZConfigSetting::maxBundlesCreatedPerIteration, "100", 100},     // 0.1 is under 1: default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VAZConfigSettingValue(row(c.setting), c.text), c.expected)
        << row(c.setting).key << " = " << c.text.value_or("(none)");
  }
  EXPECT_EQ(VAZConfigSettingRows().size(), 71u);  // 61 plain rows and the 10 settings of special rows
}

TEST_F(RemoteConfig, DefaultsThenServerValues) {
  ASSERT_TRUE(config);
  // Before any server config each setting answers its default, and the version is -1.
  EXPECT_EQ(config->uploadingInterval(), 3600);
  EXPECT_EQ(config->maxQueueTime(), 2419200);
  EXPECT_EQ(config->version(), -1);
  VAZPBMeasurementConfig server = configWith({{"measurement.upload.interval", "60000"},
                                              {"measurement.upload.max_bundles", "7"},
                                              {"measurement.psm_start_count", "4"},
                                              {"measurement.upload.blacklist_internal", "1"}});
  NANOSetInt64(server, MeasurementConfigField::kVersion, 9);
  VAZPBPsmSetting psm;
  // The text table would turn 30 into its default of 14; this route skips that check, and 30 is
  // what the getter answers.
  NANOSetInt32(psm, PsmSettingField::kLEmailFirstOpen, 30);  // from its own message, taken as sent
  NANOSetMessage(server, MeasurementConfigField::kPsmSetting, psm);
  ASSERT_TRUE(config->updateMeasurementConfig(server));
  EXPECT_EQ(config->uploadingInterval(), 60);
  EXPECT_EQ(config->uploadMaxBundlesLimit(), 7);
  EXPECT_EQ(config->maxPSMStartCount(), 4);
  EXPECT_EQ(config->hashPrefixBitLengthEmail(), 30);
  EXPECT_EQ(config->version(), 9);
  EXPECT_EQ(config->settingText("measurement.upload.max_bundles"), "7");
  // The server setting blocks the internal "_e" but leaves the ordinary "level_up" alone.
  EXPECT_TRUE(config->isEventBlocklisted("_e"));
  EXPECT_FALSE(config->isEventBlocklisted("level_up"));
  rec.monitor->setDebugModeEnabled(true);
  // Debug mode overrides the server's 4 with 10 for as long as it is on.
  EXPECT_EQ(config->maxPSMStartCount(), 10);
  rec.monitor->setDebugModeEnabled(false);

  // The stored config is parsed again by the next engine.
  VAZRemoteConfig::Dependencies deps;
  deps.monitor = rec.monitor;
  // No update is sent to this instance, so its 60 seconds can only come from the database.
  auto next = VAZRemoteConfig::create(kAppID, db.get(), std::nullopt, deps);
  EXPECT_EQ(next->uploadingInterval(), 60);

  config->reset();
  EXPECT_EQ(config->uploadingInterval(), 3600);
  EXPECT_EQ(config->version(), -1);
  // Without any consent configuration the region counts as a DMA region, the stricter answer.
  EXPECT_TRUE(config->isDMARegion());
}

TEST_F(RemoteConfig, ConfigOfAnotherAppIsRefused) {
  ASSERT_TRUE(config->updateMeasurementConfig(configWith({{"measurement.upload.interval", "60000"}})));
  // The message is valid apart from its app id. The refusal must leave the settings in memory and
  // the stored message both untouched, which the next checks confirm.
  EXPECT_FALSE(config->updateMeasurementConfig(configWith({{"measurement.upload.interval", "120000"}}, "1:999:ios:x")));
  EXPECT_EQ(config->uploadingInterval(), 60);
  Error error;
  EXPECT_EQ(NANOGetString(*db->queryMeasurementConfigWithError(&error), MeasurementConfigField::kAppId), kAppID);
  // A config cannot be created without an app id or without a database, and a default-constructed
  // one refuses updates.
  EXPECT_FALSE(VAZRemoteConfig::create("", db.get()));
  EXPECT_FALSE(VAZRemoteConfig::create(kAppID, nullptr));
  EXPECT_FALSE(VAZRemoteConfig().updateMeasurementConfig(configWith({})));
}

TEST_F(RemoteConfig, ExpiryCountsBothDirections) {
  ASSERT_TRUE(config->updateMeasurementConfig(configWith({})));
  EXPECT_FALSE(config->isExpired());
  // The successful update started the period. At 3599 seconds it is still fresh, and at exactly
  // 3600 it has expired.
  clock->advance(3599);
  EXPECT_FALSE(config->isExpired());
  clock->advance(1);
  EXPECT_TRUE(config->isExpired());
  Error error;
  // A timestamp 3600 seconds ahead, as after the device clock was set back, must also count as
  // expired. Otherwise no new fetch would be due until the clock caught up.
  ASSERT_TRUE(db->updateRemoteConfigSuccessfulTimestamp(clock->now() + 3600, &error));  // "in the future"
  EXPECT_TRUE(config->isExpired());
  EXPECT_FALSE(VAZRemoteConfig().isExpired());
}

TEST_F(RemoteConfig, EventRulesAndCollections) {
  VAZPBMeasurementConfig server = configWith({});
  std::vector<VAZPBEventConfig> events;
  // The rates surround the accepted range: 65535 is kept, while 70000 is too large and is answered
  // as 1.
  const std::pair<const char*, std::int32_t> rates[] = {{"ad_impression", 2}, {"a", 1}, {"b", 70000}, {"c", 65535}};
  for (const auto& [name, rate] : rates) {
    VAZPBEventConfig event;
    NANOSetString(event, EventConfigField::kName, name);
    NANOSetInt32(event, EventConfigField::kSamplingRate, rate);
    // Only "a" is blocklisted.
    NANOSetBool(event, EventConfigField::kBlocklisted, std::string(name) == "a");
    events.push_back(event);
  }
  NANOSetArray(server, MeasurementConfigField::kEventConfig, events);
  VAZPBDataControl control;
  NANOSetString(control, DataControlField::kName, "app_instance_id");
  NANOSetArray(server, MeasurementConfigField::kDataControls, std::vector<VAZPBDataControl>{control});
  VAZPBConsentConfig consent;
  VAZPBConsentDefaultEntry entry;
  // Type 1 with status 2 is what consentDefaults() later reports as "ad_storage" being "denied".
  NANOSetInt32(entry, ConsentDefaultEntryField::kType, 1);
  NANOSetInt32(entry, ConsentDefaultEntryField::kStatus, 2);
  NANOSetArray(consent, ConsentConfigField::kDefaults, std::vector<VAZPBConsentDefaultEntry>{entry});
  NANOSetBool(consent, ConsentConfigField::kIsDmaRegion, false);
  NANOSetMessage(server, MeasurementConfigField::kConsentConfig, consent);
  ASSERT_TRUE(config->updateMeasurementConfig(server));

  EXPECT_EQ(config->samplingRateForEvent("_ai"), 2);  // found under the internal name
  EXPECT_EQ(config->samplingRateForEvent("a"), 1);
  EXPECT_EQ(config->samplingRateForEvent("b"), 1);
  EXPECT_EQ(config->samplingRateForEvent("c"), 65535);
  // This tells whether the server sent a rate, not whether it was usable: "b" has one even though
  // its 70000 was replaced by 1.
  EXPECT_TRUE(config->eventHasSamplingRate("b"));
  EXPECT_FALSE(config->eventHasSamplingRate("zzz"));
  EXPECT_TRUE(config->isEventBlocklisted("a"));
  EXPECT_EQ(config->dataControls(), (std::vector<std::string>{"app_instance_id"}));
  EXPECT_EQ(config->consentDefaults(), (std::map<std::string, std::string>{{"ad_storage", "denied"}}));
  EXPECT_FALSE(config->isDMARegion());
  // A later config without consent configuration keeps it.
  ASSERT_TRUE(config->updateMeasurementConfig(configWith({})));
  EXPECT_FALSE(config->isDMARegion());
  // Data controls behave differently from consent: a config that lacks them empties the list.
  EXPECT_TRUE(config->dataControls().empty());
}

TEST_F(RemoteConfig, UploadHostOnlyFromOneLabel) {
  // The subdomain is placed in front of the host, so only a single DNS label is accepted. Dots,
  // slashes, "@", an empty text and 64 characters, one more than a label may have, all lead back
  // to the plain host.
  struct Case {
    std::optional<std::string> subdomain;
    std::string expected;
  } cases[] = {
      {std::nullopt, "https://measurement.vevuzo.com/a"},
      {"eu-1", "https://eu-1.measurement.vevuzo.com/a"},
      {"evil.example.com/x?", "https://measurement.vevuzo.com/a"},
      {"a.b", "https://measurement.vevuzo.com/a"},
      {"", "https://measurement.vevuzo.com/a"},
      {std::string(64, 'a'), "https://measurement.vevuzo.com/a"},
      {"x@evil", "https://measurement.vevuzo.com/a"},
  };
  for (const Case& c : cases) {
    VAZPBMeasurementConfig server = configWith({});
    // A missing subdomain is left unset, which is a different message from one that carries an
    // empty text.
    if (c.subdomain) NANOSetString(server, MeasurementConfigField::kUploadSubdomain, *c.subdomain);
    ASSERT_TRUE(config->updateMeasurementConfig(server));
    EXPECT_EQ(config->uploadURL(), c.expected) << c.subdomain.value_or("(none)");
  }
  // The host override wins over the server's subdomain.
  setenv(kVAZMeasurementHostEnvironmentVariable, "http://127.0.0.1:8080", 1);
  VAZPBMeasurementConfig server = configWith({});
  NANOSetString(server, MeasurementConfigField::kUploadSubdomain, "eu-1");
  ASSERT_TRUE(config->updateMeasurementConfig(server));
  // The override replaces scheme, host and port; the path is still appended.
  EXPECT_EQ(config->uploadURL(), "http://127.0.0.1:8080/a");
}

TEST_F(RemoteConfig, FetchURL) {
  EXPECT_EQ(config->remoteConfigURLWithAppInstanceID("ABC", "ios", 101700, 0),
            "https://measurement.vevuzo.com/config/app/1:123:ios:abc?app_instance_id=ABC&platform=ios&runtime_version=0"
            "&rud_version=101700");
  // Without an app instance id there is no URL at all.
  EXPECT_FALSE(config->remoteConfigURLWithAppInstanceID(std::nullopt, "ios", 1, 0));
  analyticsDenied = true;
  auto url = config->remoteConfigURLWithAppInstanceID("ABC", "ios", 1, 0);
  ASSERT_TRUE(url);
  // When analytics storage is denied the URL is still built, but the id is blank. Finding "&"
  // directly after "=" proves that nothing was written there.
  EXPECT_NE(url->find("app_instance_id=&"), std::string::npos);
}

TEST_F(RemoteConfig, ReadersNeverSeeAnEmptiedOrStaleTable) {
  // Two configs alternate while other threads read: every answer is one of
  // the two server values, never the default of an emptied cache.
  const VAZPBMeasurementConfig a =
      configWith({{"measurement.upload.interval", "60000"}, {"measurement.upload.max_events_per_day", "10"}});
  const VAZPBMeasurementConfig b =
      configWith({{"measurement.upload.interval", "120000"}, {"measurement.upload.max_events_per_day", "20"}});
  // Has to happen before the readers start, because the defaults they would otherwise see count as
  // bad answers.
  ASSERT_TRUE(config->updateMeasurementConfig(a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The two settings are read by separate calls, and an update may fall between them. One
        // interval from a and one count from b is allowed, so each value is checked alone.
        const double interval = config->uploadingInterval();
        const std::int32_t events = config->maxEventsPerDay();
        if (interval != 60 && interval != 120) ++bad;
        if (events != 10 && events != 20) ++bad;
        ++reads;
      }
    });
  }
  // Starts with b, because a is already in place, so each update really changes the values. The
  // last round, i = 299, applies a, and the extra update after the loop makes b the final one.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(config->updateMeasurementConfig(i % 2 ? a : b));
  ASSERT_TRUE(config->updateMeasurementConfig(b));
  stop = true;
  // Joining before the checks makes the counters final.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Guards against an empty pass: zero bad answers would mean nothing if no reader had run.
  EXPECT_GT(reads.load(), 0);
  // The last parse wins; nothing older is pinned.
  EXPECT_EQ(config->uploadingInterval(), 120);
  EXPECT_EQ(config->maxEventsPerDay(), 20);
}

}  // namespace
