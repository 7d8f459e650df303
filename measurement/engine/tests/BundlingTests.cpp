// Bundling inside the engine, without uploads: what goes into the queued
// bundles and what stays behind.

#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/tests/support/EngineHarness.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// A field left at its default is not written to the config at all: a rate of 0 means no sampling
// rate is set, not a rate of zero.
struct EventRule {
  std::string name;
  bool blocklisted = false;
  bool conversion = false;
  int rate = 0;
};

// Puts the event rules on top of the config that serverConfig() makes from the settings. Without
// rules the event list is written empty.
VAZPBMeasurementConfig configWith(const std::vector<std::pair<std::string, std::string>>& settings,
                                  const std::vector<EventRule>& rules = {}) {
  VAZPBMeasurementConfig config = serverConfig(settings);
  std::vector<VAZPBEventConfig> events;
  for (const EventRule& rule : rules) {
    VAZPBEventConfig event;
    NANOSetString(event, EventConfigField::kName, rule.name);
    if (rule.blocklisted) NANOSetBool(event, EventConfigField::kBlocklisted, true);
    if (rule.conversion) NANOSetBool(event, EventConfigField::kCustomConversion, true);
    if (rule.rate) NANOSetInt32(event, EventConfigField::kSamplingRate, rule.rate);
    events.push_back(event);
  }
  NANOSetArray(config, MeasurementConfigField::kEventConfig, events);
  return config;
}

// Gives nullopt both when the parameter is missing and when it holds no integer, so a test can
// tell a stored 0 from an absent value.
std::optional<std::int64_t> intParam(const VAZPBEvent& event, const std::string& name) {
  const auto params = NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{});
  for (const auto& param : params) {
    if (NANOGetString(param, EventParamField::kName) == name && NANOHasField(param, EventParamField::kIntValue)) return NANOGetInt64(param, EventParamField::kIntValue);
  }
  return std::nullopt;
}

// An engine that stores events but does not upload them.
class Bundling : public ::testing::Test {
 protected:
  Bundling() {
    // Must come before start(), so that events logged during start-up are not uploaded either.
    engine.network->reachability().setForcedForTesting(false);
    engine.start();
  }

  void apply(const VAZPBMeasurementConfig& config) {
    // The config is captured by value, so the worker block does not depend on the caller's object.
    engine.onWorker([config](VAZMeasurement& m) { ASSERT_TRUE(m.remoteConfigInstance()->updateMeasurementConfig(config)); });
  }

  // Every stored raw event bundled; the queue's bundles in order.
  std::vector<VAZPBMeasurementBundle> bundleAll() {
    engine.onWorker([](VAZMeasurement& m) {
      // Runs until bundleRawEvents() returns false. The cap of 100 keeps a test from hanging if it
      // kept returning true.
      for (int i = 0; i < 100 && m.bundleRawEvents(); ++i) {
      }
    });
    platform::Error error;
    // Reading does not take bundles off the queue, so a later bundleAll() returns the earlier
    // bundles as well. Tests that call it twice must count with that.
    auto rows = engine.centre()->database()->queryBundlesWithCountLimit(1000, 1 << 24, &error);
    std::vector<VAZPBMeasurementBundle> out;
    for (auto& row : rows.value_or(std::vector<VAZDatabase::BundleRow>{})) out.push_back(std::move(row.bundle));
    return out;
  }

  // Keeps the order of the queue, then the order inside a bundle; the conversion test compares its
  // results by position.
  std::vector<VAZPBEvent> allNamed(const std::vector<VAZPBMeasurementBundle>& bundles, const std::string& name) {
    std::vector<VAZPBEvent> out;
    for (const auto& bundle : bundles) {
      for (auto& event : eventsNamed(bundle, name)) out.push_back(std::move(event));
    }
    return out;
  }

  bool rawEventsLeft() {
    platform::Error error;
    return !*engine.centre()->database()->isRawEventsTableEmpty(&error);
  }

  EngineHarness engine;
};

// Events stored before their name was blocklisted are rejected when bundled.
TEST_F(Bundling, RejectedEventsLeaveNoTraceButTheirRowsGo) {
  engine.logEvent("spam");
  engine.logEvent("level_up");
  apply(configWith({}, {{"spam", true}}));
  auto bundles = bundleAll();
  EXPECT_TRUE(allNamed(bundles, "spam").empty());
  EXPECT_EQ(allNamed(bundles, "level_up").size(), 1u);
  // The rejected event's row must go too, or the next pass would meet it again.
  EXPECT_FALSE(rawEventsLeft());
}

TEST_F(Bundling, ABundleWhoseEventsAreAllRejectedIsNotQueued) {
  bundleAll();  // what start-up stored
  platform::Error error;
  // Counted after the start-up events are bundled, so that only a bundle made for the two "spam"
  // events could change the number.
  const std::size_t before = engine.centre()->database()->queryBundlesWithCountLimit(1000, 1 << 24, &error)->size();
  engine.logEvent("spam");
  engine.logEvent("spam");
  // Set after logging, so that the events are already in the raw table and it is bundling that has
  // to reject them.
  apply(configWith({}, {{"spam", true}}));
  EXPECT_EQ(bundleAll().size(), before);
  EXPECT_FALSE(rawEventsLeft());
}

TEST_F(Bundling, ConversionsOverTheDailyCapLoseTheFlagUnderTheRealtimeCapTheyAreRealtime) {
  // With caps of 2 and 1, the first signup keeps both flags, the second is a conversion but not
  // real-time, and the third has neither flag.
  apply(configWith({{"measurement.upload.max_conversions_per_day", "2"},
                    {"measurement.upload.max_realtime_events_per_day", "1"}},
                   {{"signup", false, true}}));
  for (int i = 0; i < 3; ++i) engine.logEvent("signup");
  auto signups = allNamed(bundleAll(), "signup");
  // Going over a cap costs an event its flag, not its place: all three are still bundled.
  ASSERT_EQ(signups.size(), 3u);
  std::vector<std::optional<std::int64_t>> conversion, realtime;
  for (const auto& event : signups) {
    conversion.push_back(intParam(event, "_c"));
    realtime.push_back(intParam(event, "_r"));
  }
  // Compared by position, so this also checks that the earliest signups use up the cap.
  EXPECT_EQ(conversion, (std::vector<std::optional<std::int64_t>>{1, 1, std::nullopt}));
  EXPECT_EQ(realtime, (std::vector<std::optional<std::int64_t>>{1, std::nullopt, std::nullopt}));
  // The real-time bundle is marked so in the queue.
  platform::Error error;
  EXPECT_TRUE(*engine.centre()->database()->containsRealtimeBundlesWithError(&error));
}

TEST_F(Bundling, EventsOfTwoHoursGoIntoTwoBundles) {
  bundleAll();
  engine.logEvent("level_up");
  // A full 3600 seconds always lands in the next hour, wherever in the hour the clock stood
  // before.
  engine.advance(3600);
  engine.logEvent("level_up");
  auto bundles = bundleAll();
  // Collects the indexes of bundles, not events: two events sharing one bundle would give a single
  // entry and fail the check below.
  std::vector<std::size_t> holding;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    if (!eventsNamed(bundles[i], "level_up").empty()) holding.push_back(i);
  }
  ASSERT_EQ(holding.size(), 2u);
  EXPECT_EQ(eventsNamed(bundles[holding[0]], "level_up").size(), 1u);
}

TEST_F(Bundling, SamplingKeepsTheFirstOfTheDayAndNothingInDebugMode) {
  apply(configWith({{"measurement.event_sampling_enabled", "1"}}, {{"tick", false, false, 10}}));
  engine.random = [](std::uint32_t) { return 7u; };  // every draw lost
  for (int i = 0; i < 3; ++i) engine.logEvent("tick");
  auto ticks = allNamed(bundleAll(), "tick");
  // Three events were logged and all draws were lost, so the one left is there because it is the
  // first of its day, not by luck.
  ASSERT_EQ(ticks.size(), 1u);
  // The survivor carries the configured rate of 10, and "_efs" marks that it was kept as the
  // first.
  EXPECT_EQ(intParam(ticks[0], "_sr"), 10);
  EXPECT_EQ(intParam(ticks[0], "_efs"), 1);
  // Events dropped by sampling lose their rows as well.
  EXPECT_FALSE(rawEventsLeft());

  engine.rec.monitor->setDebugModeEnabled(true);
  for (int i = 0; i < 3; ++i) engine.logEvent("tick");
  auto all = allNamed(bundleAll(), "tick");
  // The one tick from the first bundling is still queued, and debug mode keeps all three new ones
  // although the draws are still lost: 1 + 3 = 4.
  EXPECT_EQ(all.size(), 4u);
  engine.rec.monitor->setDebugModeEnabled(false);
}

TEST_F(Bundling, EngagementAddsUpIntoTheLifetimeProperty) {
  bundleAll();
  engine.logEvent("_e_probe");  // keeps the write path warm; not engagement
  VAZAnalytics::logInternalEventWithOrigin("auto", "_e", platform::Dictionary{{"_et", platform::Value(1500)}});
  engine.pump();
  VAZAnalytics::logInternalEventWithOrigin("auto", "_e", platform::Dictionary{{"_et", platform::Value(500)}});
  engine.pump();
  auto bundles = bundleAll();
  std::optional<VAZPBUserAttribute> lifetime;
  for (const auto& bundle : bundles) {
    // A later bundle overwrites the value of an earlier one, so the total compared below comes
    // from the last bundle holding an "_e" event.
    if (!eventsNamed(bundle, "_e").empty()) lifetime = userAttribute(bundle, "_lte");
  }
  ASSERT_TRUE(lifetime);
  platform::Error error;
  auto stored = engine.centre()->database()->userAttributeWithName("_lte", &error);
  ASSERT_TRUE(stored);
  // The total sent with the bundle and the one kept in the database must agree.
  EXPECT_EQ(NANOGetInt64(*lifetime, UserAttributeField::kIntValue), stored->value().int64Value());
  // The two events above add 1500 + 500 = 2000. A lower total would mean that one replaced the
  // other instead of being added.
  EXPECT_GE(stored->value().int64Value(), 2000);
}

}  // namespace

namespace {

// Stored rows that cannot be read, or whose metadata row is gone, must not
// hold back the events stored after them.
TEST_F(Bundling, UnreadableRawEventsDoNotBlockTheQueue) {
  bundleAll();
  platform::Error error;
  VAZSqliteStore& store = engine.centre()->database()->sqliteStore();
  // Written straight into the table, because insertRawEvent() takes a finished event and could not
  // store such data. No metadata row is inserted for fingerprint 12345 either.
  const VAZRecord garbage = {{"name", platform::Value("level_up")},
                             {"timestamp", platform::Value(engine.clock->now())},
                             {"metadata_fingerprint", platform::Value(12345)},
                             {"data", platform::Value(platform::Data{0xff, 0xff, 0xff})},
                             {"is_realtime", platform::Value(0)}};
  ASSERT_TRUE(store.upsertRecord(garbage, "raw_events", &error)) << error.description;
  // Logged after the bad row, so bundling has to get past that row to reach this event.
  engine.logEvent("after_garbage");
  auto bundles = bundleAll();
  EXPECT_EQ(allNamed(bundles, "after_garbage").size(), 1u);
  // The unreadable row must be deleted too; left in place, it would be met again on later passes.
  EXPECT_FALSE(rawEventsLeft());
}

TEST_F(Bundling, EventsWhoseMetadataRowIsGoneStillTravel) {
  bundleAll();
  platform::Error error;
  VAZDatabase* db = engine.centre()->database();
  auto event = VAZEvent::initWithOrigin("app", false, "orphan", engine.clock->now(), 0, {});
  // Only the event is inserted. Nothing stores metadata under 777, so bundling finds none for it.
  ASSERT_TRUE(db->insertRawEvent(event, 777, false, &error));
  auto bundles = bundleAll();
  auto orphans = allNamed(bundles, "orphan");
  ASSERT_EQ(orphans.size(), 1u);
  for (const auto& bundle : bundles) {
    // The list also holds the bundles of the start-up events, which say nothing about the orphan.
    if (eventsNamed(bundle, "orphan").empty()) continue;
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kAppId), kBundleIdentifier);  // filled in by bundling
  }
  EXPECT_FALSE(rawEventsLeft());
}

}  // namespace

namespace {

TEST_F(Bundling, PurchasesCarryTheReceiptCheck) {
  bundleAll();
  // Logged with a product id only, so "validated" below can only have been added by the engine.
  VAZAnalytics::logInternalEventWithOrigin("auto", "_iap",
                                           platform::Dictionary{{"product_id", platform::Value("gold_pack")}});
  engine.pump();
  auto purchases = allNamed(bundleAll(), "_iap");
  ASSERT_EQ(purchases.size(), 1u);
  // The parameter must be present with the value 0; a missing one would read as nullopt and fail.
  EXPECT_EQ(intParam(purchases[0], "validated"), 0);  // no receipt in this bundle
  EXPECT_EQ(intParam(purchases[0], "sandbox"), std::nullopt);
}

}  // namespace
