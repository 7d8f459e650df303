/*
 * Runs batches of events through VAZSampleEvents against a real VAZDatabase and VAZRemoteConfig,
 * and checks which events survive, which parameters they gain and what is written back to the
 * stored aggregates. The fixture supplies a fake clock and a scripted draw in place of the random
 * roll, so a test decides which draws win and can see at which rates they were made. A test
 * usually stores aggregates for a name, samples events of that name, then reads the aggregates
 * again. Stored state and recorded rates carry over between sample calls within a test. The last
 * two tests need no fixture and cover the parameter helpers and the default random roll.
 */
#include <gtest/gtest.h>

#include <deque>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/VAZMeasurementSampling.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Error;

namespace {

constexpr const char* kAppID = "1:123:ios:abc";
// Seconds in a day. Dividing a time by it and truncating gives the UTC day number: kNoon / kDay is
// 19700.5, so day 19700.
constexpr double kDay = 86400;
// Midday of some day, in UTC.
constexpr double kNoon = 19700 * kDay + 12 * 3600;

// Times come in as seconds and are stored as milliseconds. A previousSeconds of 0 means no earlier
// occurrence and leaves that field unset; a complexEventID becomes the integer parameter "_eid".
// Without one the event has no parameter array at all.
VAZPBEvent eventNamed(const std::string& name, double seconds, double previousSeconds = 0,
                      std::optional<std::int64_t> complexEventID = std::nullopt) {
  VAZPBEvent event;
  NANOSetString(event, EventField::kName, name);
  NANOSetInt64(event, EventField::kTimestampMillis, static_cast<std::int64_t>(seconds * 1000));
  if (previousSeconds > 0) NANOSetInt64(event, EventField::kPreviousTimestampMillis, static_cast<std::int64_t>(previousSeconds * 1000));
  if (complexEventID) {
    VAZPBEventParam param;
    NANOSetString(param, EventParamField::kName, "_eid");
    NANOSetInt64(param, EventParamField::kIntValue, *complexEventID);
    NANOSetArray(event, EventField::kParams, std::vector<VAZPBEventParam>{param});
  }
  return event;
}

// Gives nullopt when the event has no parameters as well as when the name is not among them, so
// comparing with std::nullopt proves that a parameter was not added. The first match wins.
std::optional<std::int64_t> int64Param(const VAZPBEvent& event, const std::string& name) {
  const auto params = NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{});
  for (const auto& param : params) {
    if (NANOGetString(param, EventParamField::kName) == name) return NANOGetInt64(param, EventParamField::kIntValue);
  }
  return std::nullopt;
}

class Sampling : public ::testing::Test {
 protected:
  // The config is given a bare pointer to the database, so the database has to be created first
  // and outlive it. The member order ensures this: config is declared after db and is destroyed
  // before it.
  Sampling() {
    Error error;
    db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, clock, nullptr});
    VAZRemoteConfig::Dependencies deps;
    deps.monitor = rec.monitor;
    deps.clock = clock;
    config = VAZRemoteConfig::create(kAppID, db.get(), std::nullopt, deps);
    configure("1", 0);
  }

  // Sampling switched on or off, the account's zone offset, and rates:
  // "sampled" 10, "unit" 1.
  void configure(const std::string& enabled, int zoneMinutes) {
    // Builds a whole configuration on each call, so a test can call this again to change the
    // switch or the zone while the rates stay the same. The assertion leaves only this helper when
    // it fails, not the calling test.
    VAZPBMeasurementConfig server;
    NANOSetString(server, MeasurementConfigField::kAppId, kAppID);
    std::vector<VAZPBSetting> settings;
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"measurement.event_sampling_enabled", enabled},
                                                          {"measurement.account.time_zone_offset_minutes",
                                                           std::to_string(zoneMinutes)}}) {
      VAZPBSetting setting;
      NANOSetString(setting, SettingField::kName, key);
      NANOSetString(setting, SettingField::kValue, value);
      settings.push_back(setting);
    }
    NANOSetArray(server, MeasurementConfigField::kSettings, settings);
    std::vector<VAZPBEventConfig> events;
    // A name missing from this list, such as "plain", has no configured rate, which is a different
    // case from "unit" with its explicit 1.
    for (const auto& [name, rate] : std::vector<std::pair<std::string, int>>{{"sampled", 10}, {"unit", 1}}) {
      VAZPBEventConfig event;
      NANOSetString(event, EventConfigField::kName, name);
      NANOSetInt32(event, EventConfigField::kSamplingRate, rate);
      events.push_back(event);
    }
    NANOSetArray(server, MeasurementConfigField::kEventConfig, events);
    ASSERT_TRUE(config->updateMeasurementConfig(server));
  }

  // Each count starts at 1. A lastBundledDay of 0 stands for a name that has not been bundled on
  // any day yet. Tests that loop over cases call this again so that a day written by one case does
  // not decide the next.
  void storeAggregates(const std::string& name, std::int32_t lastBundledDay = 0) {
    auto aggregates = VAZEventAggregates::initWithName(name, 1, 1, 1, kNoon);
    aggregates->lastBundledDay = lastBundledDay;
    Error error;
    ASSERT_TRUE(db->updateEventAggregates(aggregates, &error));
  }

  // The name must have been stored before, as the result is dereferenced directly.
  VAZEventAggregates stored(const std::string& name) {
    Error error;
    return *db->eventAggregatesWithName(name, &error);
  }

  // Draws answered from a script; every draw is recorded.
  std::vector<VAZPBEvent> sample(const std::vector<VAZPBEvent>& events, std::deque<bool> draws) {
    Error error;
    // The script is this call's own copy, so popping from it does not affect the caller. The rates
    // go into the fixture's member and pile up over several calls until a test clears them.
    auto kept = VAZSampleEvents(events, *db, *config,
                                [&](std::int32_t rate) {
                                  rates.push_back(rate);
                                  // A script that has run out answers with a lost draw, so an
                                  // event kept beyond its end was not kept by luck.
                                  bool draw = draws.empty() ? false : draws.front();
                                  if (!draws.empty()) draws.pop_front();
                                  return draw;
                                },
                                &error);
    EXPECT_TRUE(kept.has_value()) << error.description;
    // A failed call is recorded above and then yields an empty list, which lets the test go on to
    // its own checks.
    return kept.value_or(std::vector<VAZPBEvent>{});
  }

  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(kNoon);
  std::unique_ptr<VAZDatabase> db;
  std::shared_ptr<VAZRemoteConfig> config;
  std::vector<std::int32_t> rates;
};

TEST_F(Sampling, FirstOfTheDayIsAlwaysKeptThenOneDrawInRate) {
  // The stored bundled day is 0 and the events fall on day 19700, so the first one counts as the
  // first of its day and survives its lost draw. The second loses and is dropped, the third wins.
  storeAggregates("sampled");
  // Draws: lost, lost, won.
  auto kept = sample({eventNamed("sampled", kNoon), eventNamed("sampled", kNoon + 1), eventNamed("sampled", kNoon + 2)},
                     {false, false, true});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(NANOGetInt64(kept[0], EventField::kTimestampMillis), static_cast<std::int64_t>(kNoon * 1000));
  EXPECT_EQ(int64Param(kept[0], "_sr"), 10);
  EXPECT_EQ(int64Param(kept[0], "_efs"), 1);
  EXPECT_EQ(NANOGetInt64(kept[1], EventField::kTimestampMillis), static_cast<std::int64_t>((kNoon + 2) * 1000));
  EXPECT_EQ(int64Param(kept[1], "_sr"), 10);
  EXPECT_EQ(int64Param(kept[1], "_efs"), std::nullopt);
  // The draw is made for the exempt event too: three events, three draws.
  EXPECT_EQ(rates, (std::vector<std::int32_t>{10, 10, 10}));

  VAZEventAggregates after = stored("sampled");
  EXPECT_EQ(after.lastBundledDay, static_cast<std::int32_t>(kNoon / kDay));
  // The time is that of the last kept event, the third, not of the one that opened the day.
  EXPECT_EQ(after.lastBundledTimestamp, kNoon + 2);
  EXPECT_EQ(after.lastSamplingRate, 10);
  // Still set from the first event, although the third was kept by its draw.
  EXPECT_TRUE(after.lastExemptFromSampling);
  EXPECT_EQ(after.lifetimeCount(), 1);  // counts are not sampling's business

  // The next day starts again with an exempt event.
  rates.clear();
  // Day 19701 differs from the stored 19700, so the exemption applies once more; the second event
  // of that day loses its draw and goes.
  kept = sample({eventNamed("sampled", kNoon + kDay), eventNamed("sampled", kNoon + kDay + 1)}, {false, false});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(int64Param(kept[0], "_efs"), 1);
}

TEST_F(Sampling, NamesWithoutARateAboveOneAreNeverDrawn) {
  storeAggregates("unit");
  storeAggregates("plain");
  // The second "unit" event is not the first of its day and the script is empty, yet it is kept: a
  // rate of 1 does not reach the draw.
  auto kept = sample({eventNamed("unit", kNoon), eventNamed("plain", kNoon), eventNamed("", kNoon),
                      eventNamed("unit", kNoon + 1)},
                     {});
  ASSERT_EQ(kept.size(), 3u);  // the nameless event is dropped
  for (const VAZPBEvent& event : kept) {
    EXPECT_EQ(int64Param(event, "_sr"), std::nullopt);
    EXPECT_EQ(int64Param(event, "_efs"), std::nullopt);
  }
  EXPECT_TRUE(rates.empty());
  // Aggregates are brought up to date for kept events even when the name has no rate.
  EXPECT_EQ(stored("plain").lastBundledTimestamp, kNoon);
}

TEST_F(Sampling, SwitchedOffKeepsEverything) {
  configure("0", 0);
  storeAggregates("sampled");
  // Both draws would lose, so two kept events and no recorded rate show that the roll was not
  // consulted.
  auto kept = sample({eventNamed("sampled", kNoon), eventNamed("sampled", kNoon + 1)}, {false, false});
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(rates.empty());
}

TEST_F(Sampling, WithoutABundledDayThePreviousOccurrenceDecides) {
  struct Case {
    const char* what;
    double previous;
    bool kept;
  } cases[] = {
      {"previous occurrence the same day", kNoon - 3600, false},
      {"previous occurrence the day before", kNoon - kDay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storeAggregates("sampled", 0);
    auto kept = sample({eventNamed("sampled", kNoon, c.previous)}, {false});
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
  }
}

TEST_F(Sampling, ComplexEventIDOfADroppedEvent) {
  const auto today = static_cast<std::int32_t>(kNoon / kDay);
  // Marking today as already bundled takes away the first-of-day exemption, so the lost draw
  // really drops the event and its "_eid" of 77 is remembered.
  storeAggregates("sampled", today);
  EXPECT_TRUE(sample({eventNamed("sampled", kNoon, 0, 77)}, {false}).empty());
  EXPECT_EQ(stored("sampled").lastSampledComplexEventID, 77);

  // A first-of-day event kept anyway leaves the id.
  EXPECT_EQ(sample({eventNamed("sampled", kNoon + kDay)}, {false}).size(), 1u);
  EXPECT_EQ(stored("sampled").lastSampledComplexEventID, 77);
  // One kept by the draw clears it.
  EXPECT_EQ(sample({eventNamed("sampled", kNoon + kDay + 1)}, {true}).size(), 1u);
  EXPECT_EQ(stored("sampled").lastSampledComplexEventID, std::nullopt);
}

TEST_F(Sampling, DaysFollowTheAccountsTimeZone) {
  // 23:30 UTC is already tomorrow at UTC+1.
  const double lateEvening = 19700 * kDay + 23.5 * 3600;
  // 19700.979 truncates to 19700, the UTC day, whatever zone the case then configures.
  const auto today = static_cast<std::int32_t>(lateEvening / kDay);
  struct Case {
    int zoneMinutes;
    bool firstOfDay;
  } cases[] = {{0, false}, {60, true}, {-60, false}};
  // With 60 minutes added, 23:30 becomes 00:30 on day 19701, which differs from the stored 19700
  // and makes the event exempt. With 0 or -60 it stays on day 19700 and the lost draw drops it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoneMinutes);
    configure("1", c.zoneMinutes);
    storeAggregates("sampled", today);
    EXPECT_EQ(sample({eventNamed("sampled", lateEvening)}, {false}).size(), c.firstOfDay ? 1u : 0u);
  }
}

TEST(SamplingParams, RateIsAddedOnce) {
  test::LocatorMonitor rec;
  VAZPBEvent event = eventNamed("sampled", kNoon);
  VAZAddSamplingParam(event, 4);
  // The second call must leave the 4 in place and add nothing; it only reports code 23156.
  VAZAddSamplingParam(event, 9);
  auto params = *NANOGetArray<VAZPBEventParam>(event, EventField::kParams);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(NANOGetInt64(params[0], EventParamField::kIntValue), 4);
  EXPECT_TRUE(VAZHasProtoParameter(params, "_sr"));
  EXPECT_FALSE(VAZHasProtoParameter(params, "_efs"));
  EXPECT_TRUE(rec.hasCode(23156));
}

TEST(SamplingParams, DefaultRollKeepsAboutOneInRate) {
  int won = 0;
  // At one in ten, 20000 rolls win about 2000 times with a standard deviation near 42. The bounds
  // lie 500 away on either side, so chance alone practically cannot fail the test.
  for (int i = 0; i < 20000; ++i) won += VAZDefaultSamplingRoll(10) ? 1 : 0;
  EXPECT_GT(won, 1500);
  EXPECT_LT(won, 2500);
  EXPECT_TRUE(VAZDefaultSamplingRoll(1));
}

}  // namespace
