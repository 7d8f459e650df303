// From logEvent to the raw-event row: validation, default parameters, the
// safe and block lists, metadata fingerprints, daily caps, name
// cardinality, subscription de-duplication.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/engine/upload/VAZBundleFields.h"
#include "measurement/storage/VAZHelpers.h"

namespace measurement::test {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

class WritePath : public EngineFixture {
 protected:
  void SetUp() override {
    start();
    markBaseline();
  }
  void markBaseline() {
    baseline = 0;
    for (const auto& raw : rawEvents()) baseline = std::max(baseline, raw.rowID());
  }
  // Raw events stored since the baseline (the start-up's own come before).
  std::vector<VAZRawEventData> added() {
    std::vector<VAZRawEventData> out;
    for (const auto& raw : rawEvents()) {
      if (raw.rowID() > baseline) out.push_back(raw);
    }
    return out;
  }
  std::vector<std::string> addedNames() {
    std::vector<std::string> names;
    for (const auto& raw : added()) names.push_back(raw.rawEvent().name());
    return names;
  }
  void log(const std::string& name, std::optional<Dictionary> parameters = std::nullopt) {
    VAZAnalytics::logEventWithName(name, parameters);
    pump();
  }
  // Makes every raw-event insert fail (its transaction rolls back), or
  // lets them succeed again.
  void failRawInserts(bool fail) {
    platform::Error error;
    ASSERT_TRUE(database().sqliteStore().executeSQL(
        fail ? "CREATE TEMP TRIGGER fail_raw_insert BEFORE INSERT ON raw_events "
               "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END"
             : "DROP TRIGGER fail_raw_insert",
        &error))
        << error.description;
  }
  std::int64_t baseline = 0;
};

TEST_F(WritePath, PublicEventIsStoredWithItsParametersTimeAndMetadata) {
  clock->advance(5);
  const double loggedAt = clock->now();
  log("level_up", Dictionary{{"level", Value(7)}, {"character", Value("knight")}, {"score", Value(2.5)}});
  auto events = added();
  ASSERT_EQ(events.size(), 1u);
  const VAZEvent& event = events[0].rawEvent();
  EXPECT_EQ(event.name(), "level_up");
  EXPECT_EQ(event.origin(), "app");
  EXPECT_DOUBLE_EQ(event.timestamp(), loggedAt);
  EXPECT_EQ(event.parameters().at("level").int64Value(), 7);
  EXPECT_EQ(*event.parameters().at("character").stringValue(), "knight");
  EXPECT_DOUBLE_EQ(event.parameters().at("score").doubleValue(), 2.5);

  // The metadata row describes the app and device, with the user
  // properties of that moment.
  platform::Error error;
  auto metadata = database().queryRawEventsMetadataWithFingerprint(events[0].metadataFingerprint(), &error);
  ASSERT_TRUE(metadata) << error.description;
  EXPECT_EQ(NANOGetString(*metadata, MeasurementBundleField::kPlatform), "ios");
  EXPECT_EQ(NANOGetString(*metadata, MeasurementBundleField::kAppVersion), "1.2.3");
  EXPECT_EQ(NANOGetString(*metadata, MeasurementBundleField::kAppInstanceId), identity->appInstanceID());
  EXPECT_EQ(NANOGetString(*metadata, MeasurementBundleField::kRudAppId), std::optional<std::string>(kTestAppID));
  auto attributes = NANOGetArray<VAZPBUserAttribute>(*metadata, MeasurementBundleField::kUserAttributes);
  ASSERT_TRUE(attributes);
  EXPECT_FALSE(attributes->empty());
  // Its fingerprint is the one the row is stored under.
  EXPECT_EQ(vaz_64LSBMD5(metadata->protoBuffer().value()), events[0].metadataFingerprint());
}

TEST_F(WritePath, NestedItemsSurviveTheRoundTripThroughStorage) {
  Array items{Value(Dictionary{{"item_id", Value("sku-1")}, {"price", Value(9.5)}}),
              Value(Dictionary{{"item_id", Value("sku-2")}, {"quantity", Value(3)}})};
  log("add_to_cart", Dictionary{{"items", Value(items)}, {"currency", Value("EUR")}, {"value", Value(12.0)}});
  auto events = added();
  ASSERT_EQ(events.size(), 1u);
  const auto& parameters = events[0].rawEvent().parameters();
  ASSERT_TRUE(parameters.count("items"));
  const VAZValueArray* stored = parameters.at("items").arrayValue();
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(*stored->at(0).at("item_id").stringValue(), "sku-1");
  EXPECT_DOUBLE_EQ(stored->at(0).at("price").doubleValue(), 9.5);
  EXPECT_EQ(stored->at(1).at("quantity").int64Value(), 3);
}

TEST_F(WritePath, InvalidNamesBecomeErrorEventsAndReservedNamesToo) {
  struct Case {
    const char* name;
    std::int64_t code;
  };
  const Case cases[] = {
      {"has space", 2},
      {"zidediri_event", 13},
      {"this_event_name_is_far_longer_than_forty_characters", 2},
  };
  for (const Case& c : cases) {
    const std::size_t before = rawEvents().size();
    log(c.name);
    auto all = rawEvents();
    ASSERT_EQ(all.size(), before + 1) << c.name;
    const VAZEvent& error = all.back().rawEvent();
    EXPECT_EQ(error.name(), "_err") << c.name;
    EXPECT_EQ(error.parameters().at("_err").int64Value(), c.code) << c.name;
  }
}

TEST_F(WritePath, DefaultParametersJoinEventsButGivenOnesWin) {
  VAZAnalytics::setDefaultEventParameters(Dictionary{{"campaign", Value("spring")}, {"tier", Value(1)}});
  pump();
  log("open_shop", Dictionary{{"tier", Value(2)}});
  VAZAnalytics::setDefaultEventParameters(Dictionary{{"campaign", Value(platform::Null{})}});
  pump();
  log("close_shop");
  VAZAnalytics::setDefaultEventParameters(std::nullopt);
  pump();
  log("leave");
  auto events = added();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(*events[0].rawEvent().parameters().at("campaign").stringValue(), "spring");
  EXPECT_EQ(events[0].rawEvent().parameters().at("tier").int64Value(), 2);
  // Null removed only its key; nil cleared them all.
  EXPECT_FALSE(events[1].rawEvent().parameters().count("campaign"));
  EXPECT_EQ(events[1].rawEvent().parameters().at("tier").int64Value(), 1);
  EXPECT_FALSE(events[2].rawEvent().parameters().count("tier"));
}

TEST_F(WritePath, SameStateSharesOneMetadataRowAndAUserPropertyChangesIt) {
  log("one");
  log("two");
  VAZAnalytics::setUserPropertyString(Value("gold"), "membership");
  pump();
  ASSERT_TRUE(userAttribute("membership"));
  log("three");
  auto events = added();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].metadataFingerprint(), events[1].metadataFingerprint());
  EXPECT_NE(events[1].metadataFingerprint(), events[2].metadataFingerprint());
}

// Each event's metadata row carries the user properties stored when it was
// written, however they changed between events: set, changed, set by
// another origin, removed.
TEST_F(WritePath, EveryEventsMetadataHasTheUserPropertiesStoredAtItsTime) {
  // The stored properties, each as its upload form, read straight from the
  // table in row order.
  const auto storedNow = [&] {
    std::vector<platform::Data> out;
    sqlite3* db = database().sqliteStore().sqliteHandle();
    sqlite3_stmt* names = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM user_attributes ORDER BY rowid", -1, &names, nullptr), SQLITE_OK);
    while (sqlite3_step(names) == SQLITE_ROW) {
      const std::string name(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)));
      auto attribute = userAttribute(name);
      EXPECT_TRUE(attribute) << name;
      if (attribute) out.push_back(attribute->protoUserAttribute().protoBuffer().value_or(platform::Data{}));
    }
    sqlite3_finalize(names);
    return out;
  };
  const std::function<void()> changes[] = {
      [] {},
      [] { VAZAnalytics::setUserPropertyString(Value("gold"), "membership"); },
      [] { VAZAnalytics::setUserPropertyString(Value("silver"), "membership"); },
      [] { VAZAnalytics::setUserPropertyString(Value("north"), "zone"); },
      [] { VAZAnalytics::setUserPropertyString(std::nullopt, "membership"); },
      [] {},
  };
  std::vector<std::vector<platform::Data>> expected;
  for (const auto& change : changes) {
    change();
    pump();
    clock->advance(1);
    log("step");
    expected.push_back(storedNow());
  }
  auto events = added();
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    platform::Error error;
    auto metadata = database().queryRawEventsMetadataWithFingerprint(events[i].metadataFingerprint(), &error);
    ASSERT_TRUE(metadata) << i << " " << error.description;
    std::vector<platform::Data> recorded;
    for (const auto& attribute :
         NANOGetArray<VAZPBUserAttribute>(*metadata, MeasurementBundleField::kUserAttributes).value_or(std::vector<VAZPBUserAttribute>{})) {
      recorded.push_back(attribute.protoBuffer().value_or(platform::Data{}));
    }
    EXPECT_EQ(recorded, expected[i]) << "event " << i;
  }
  // The property's story as the rows tell it.
  EXPECT_NE(expected[1], expected[0]);
  EXPECT_NE(expected[2], expected[1]);
  EXPECT_EQ(expected[4].size(), expected[3].size() - 1);
  EXPECT_EQ(expected[5], expected[4]);
}

// Events whose raw row cannot be stored are rolled back whole: the day's
// counts, as stored and as the engine goes on counting them, hold only the
// events that were kept.
TEST_F(WritePath, EventsRolledBackLeaveTheDailyCountsAsTheyWere) {
  const auto storedCounts = [&] {
    sqlite3* db = database().sqliteStore().sqliteHandle();
    sqlite3_stmt* row = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count, "
                                 "daily_error_events_count, daily_real_time_conversion_events_count "
                                 "FROM app_metadata WHERE rowid = 1",
                                 -1, &row, nullptr),
              SQLITE_OK);
    std::vector<long long> out;
    if (sqlite3_step(row) == SQLITE_ROW) {
      for (int i = 0; i < 6; ++i) out.push_back(sqlite3_column_int64(row, i));
    }
    sqlite3_finalize(row);
    return out;
  };
  const auto engineCounts = [&] {
    auto counts = dailyCounts();
    EXPECT_TRUE(counts);
    if (!counts) return std::vector<long long>{};
    return std::vector<long long>{counts->day(), counts->conversionsCount(), counts->allEventsCount(),
                                  counts->publicEventsCount(), counts->errorEventsCount(), counts->realtimeCount()};
  };
  log("kept");
  const auto before = storedCounts();
  ASSERT_EQ(before.size(), 6u);
  EXPECT_EQ(engineCounts(), before);
  ASSERT_NO_FATAL_FAILURE(failRawInserts(true));
  for (int i = 0; i < 3; ++i) log("lost");
  EXPECT_EQ(storedCounts(), before);
  EXPECT_EQ(engineCounts(), before);
  ASSERT_NO_FATAL_FAILURE(failRawInserts(false));
  log("kept");
  auto after = before;
  after[2] += 1;  // all events
  after[3] += 1;  // public events
  EXPECT_EQ(storedCounts(), after);
  EXPECT_EQ(engineCounts(), after);
  EXPECT_EQ(addedNames(), (std::vector<std::string>{"kept", "kept"}));
}

// The aggregates row an event wrote in a transaction that was rolled back
// is gone with it: the next event of that name writes it again, and so
// does the first event after a reset.
TEST_F(WritePath, AnEventsAggregatesRowIsWrittenAgainAfterARollbackAndAReset) {
  const auto aggregateRows = [&](const std::string& name) {
    platform::Error error;
    auto rows = database().sqliteStore().recordsForQuery(
        "SELECT name, lifetime_count, current_bundle_count FROM events WHERE name = ?", {Value(name)}, &error);
    EXPECT_TRUE(rows) << error.description;
    std::vector<std::string> out;
    for (const auto& row : rows.value_or(std::vector<VAZRecord>{})) {
      out.push_back(row.at("name").stringValue() + " " + std::to_string(row.at("lifetime_count").integerValue()) +
                    " " + std::to_string(row.at("current_bundle_count").integerValue()));
    }
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(failRawInserts(true));
  log("level_up");
  EXPECT_TRUE(aggregateRows("level_up").empty());
  ASSERT_NO_FATAL_FAILURE(failRawInserts(false));
  log("level_up");
  EXPECT_EQ(aggregateRows("level_up"), (std::vector<std::string>{"level_up 0 0"}));
  EXPECT_EQ(addedNames(), (std::vector<std::string>{"level_up"}));

  VAZAnalytics::resetAnalyticsData();
  pump();
  EXPECT_TRUE(aggregateRows("level_up").empty());
  log("level_up");
  EXPECT_EQ(aggregateRows("level_up"), (std::vector<std::string>{"level_up 0 0"}));
  EXPECT_EQ(rawEventNames().back(), "level_up");
}

class Caps : public WritePath {
 protected:
  void configure(TestSettings& s) override {
    s.maxEventsPerDayValue = 1000;  // lower bound of the overall cap is 0
    s.maxPublicEventsPerDayValue = 3;
  }
};

TEST_F(Caps, EventDroppedOverThePublicCapGivesBackWhatItAddedToTheDay) {
  // Fill the public cap of the day.
  for (int i = 0; i < 3; ++i) log("public_event");
  auto counts = dailyCounts();
  ASSERT_TRUE(counts);
  const std::int32_t allBefore = counts->allEventsCount();
  // An event with two items is dropped by the public cap: it counted three
  // towards the day (itself and its items) and must give all three back.
  Array items{Value(Dictionary{{"item_id", Value("a")}}), Value(Dictionary{{"item_id", Value("b")}})};
  log("add_to_cart", Dictionary{{"items", Value(items)}});
  counts = dailyCounts();
  // The error event "_err" (code 16) reporting the drop is stored and counted.
  const auto names = addedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "add_to_cart"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "_err"), 1);
  EXPECT_EQ(counts->allEventsCount(), allBefore + 1) << "only the error event counts";
  EXPECT_EQ(std::count(names.begin(), names.end(), "public_event"), 3);
}

TEST_F(Caps, DailyCountsStartAfreshOnANewDay) {
  for (int i = 0; i < 4; ++i) log("public_event");
  const auto dropped = addedNames();
  EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "public_event"), 3);
  advance(86400);  // uploads may move stored events meanwhile
  markBaseline();
  log("public_event");
  EXPECT_EQ(addedNames(), std::vector<std::string>{"public_event"});
  EXPECT_EQ(dailyCounts()->publicEventsCount(), 1);
}

class OverallCap : public WritePath {
 protected:
  void configure(TestSettings& s) override { s.maxEventsPerDayValue = 0; }
};

TEST_F(OverallCap, EveryEventIsDroppedOnceTheOverallCapIsReached) {
  log("anything");
  log("anything_else");
  EXPECT_TRUE(addedNames().empty());
  EXPECT_TRUE(rec.hasCode(23055));
}

class NameCardinality : public WritePath {
 protected:
  void configure(TestSettings& s) override { s.maxEventNameCardinalityValue = 500; }
};

TEST_F(NameCardinality, NewPublicNamesBeyondTheLimitAreRefusedKnownOnesGoOn) {
  for (int i = 0; i < 500; ++i) {
    VAZAnalytics::logEventWithName("name_" + std::to_string(i), std::nullopt);
  }
  pump();
  log("one_too_many");
  log("name_7");
  const auto names = addedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "one_too_many"), 0);
  EXPECT_EQ(names.back(), "name_7");
  EXPECT_TRUE(rec.hasCode(23065));
  // The refusal is reported with error code 8.
  bool reported = false;
  for (const auto& raw : added()) {
    if (raw.rawEvent().name() == "_err" && raw.rawEvent().parameters().at("_err").int64Value() == 8) reported = true;
  }
  EXPECT_TRUE(reported);
}

TEST_F(WritePath, SafelistKeepsOnlyListedEventsAndMarksThem) {
  VAZAnalytics::resetForTesting();
  pump();
  start(Dictionary{{VAZSafelistedEventsOptionKey, Value(Array{Value("purchase"), Value("_s")})}});
  markBaseline();
  log("purchase", Dictionary{{"value", Value(1.0)}, {"currency", Value("USD")}});
  log("not_listed");
  auto events = added();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rawEvent().name(), "purchase");
  EXPECT_EQ(events[0].rawEvent().parameters().at("ga_safelisted").int64Value(), 1);
  EXPECT_TRUE(rec.hasCode(23174));
}

TEST_F(WritePath, RepeatedSubscriptionIsDroppedAndHousekeepingFailureKeepsTheEvent) {
  const Dictionary subscription{{"_did", Value(4242)}, {"product_id", Value("monthly")}};
  VAZAnalytics::logInternalEventWithOrigin("auto", "_assc", subscription);
  pump();
  VAZAnalytics::logInternalEventWithOrigin("auto", "_assc", subscription);
  pump();
  auto names = addedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "_assc"), 1);
  EXPECT_TRUE(rec.hasCode(23182));

  // The table of seen ids disappears: saving fails, and so does the
  // deletion of old ids; neither loses a new purchase.
  platform::Error error;
  ASSERT_TRUE(database().sqliteStore().dropTableWithName("subscriptions", &error)) << error.description;
  VAZAnalytics::logInternalEventWithOrigin("auto", "_assc", Dictionary{{"_did", Value(777)}});
  pump();
  names = addedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "_assc"), 2);
}

TEST_F(WritePath, DisabledEngineStoresNothing) {
  VAZAnalytics::setAnalyticsEnabled(false);
  pump();
  log("ignored");
  EXPECT_TRUE(addedNames().empty());
}

// One engine through the cases of the upload schedule: its first events,
// an event after an upload, failed uploads and their backoff, a real-time
// event, a reset. After each step: the schedule's log lines (the timer set,
// kept or cancelled, no data, no network, failed reads) and when the timer
// is due.
class ScheduleRun : public EngineFixture {
 public:
  void TestBody() override {}
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    auto record = [&](const char* step) {
      out.push_back(std::string("-- ") + step);
      rec.queue->runUntilIdle();  // the monitor's queued lines
      for (const auto& line : rec.logger->lines()) {
        if ((line.code >= 23023 && line.code <= 23032) || line.code == 23117 || line.code == 23118) {
          out.push_back(std::to_string(line.code) + " " + line.message);
        }
      }
      auto due = centre().alarm()->scheduledTimestamp();
      out.push_back(due ? "timer due at " + std::to_string(*due - start_) : "no timer");
      rec.clear();
    };
    const auto answerEverything = [&](int status) { http->setDefault({status, {}, {}, std::nullopt, 0}); };
    rec.monitor->setVerboseLoggingEnabled(true);
    answerEverything(204);
    start_ = clock->now();
    start();
    becomeActive();
    record("start-up and the first events");
    log("level_up", Dictionary{{"level", Value(1)}});
    record("an event");
    advance(3700);
    record("an hour later");
    log("level_up", Dictionary{{"level", Value(2)}});
    record("an event after an upload");
    answerEverything(500);
    log("level_up", Dictionary{{"level", Value(3)}});
    advance(3700);
    record("a failed upload");
    log("level_up", Dictionary{{"level", Value(4)}});
    record("an event in the backoff");
    advance(1800);
    record("later in the backoff");
    answerEverything(204);
    log("purchase", Dictionary{{"value", Value(1.5)}, {"currency", Value("EUR")}});
    record("a real-time event");
    advance(120);
    record("after the real-time upload");
    VAZAnalytics::resetAnalyticsData();
    pump();
    record("a reset");
    log("level_up", Dictionary{{"level", Value(5)}});
    record("an event after the reset");
    advance(4000);
    record("an hour after the reset");
    return out;
  }

 private:
  void log(const std::string& name, const Dictionary& parameters) {
    VAZAnalytics::logEventWithName(name, parameters);
    pump();
  }
  double start_ = 0;
};

TEST(UploadSchedule, TimerAndLogLinesAreThoseOfReadingEveryAnswerFromTheFile) {
  std::vector<std::string> kept;
  std::vector<std::string> read;
  {
    ScheduleRun run;
    kept = run.trace();
  }
  VAZDatabase::setKeepsScheduleFactsForTesting(false);
  {
    ScheduleRun run;
    read = run.trace();
  }
  VAZDatabase::setKeepsScheduleFactsForTesting(true);
  std::string all;
  for (const auto& line : kept) all += line + "\n";
  SCOPED_TRACE(all);
  EXPECT_EQ(kept, read);
  // The run went through the kinds of decision the timer takes.
  const auto logged = [&](const char* code) {
    return std::count_if(kept.begin(), kept.end(), [&](const std::string& line) { return line.rfind(code, 0) == 0; });
  };
  EXPECT_GT(logged("23028"), 2) << "the timer was set";
  EXPECT_GT(logged("23027"), 0) << "a timer was kept";
  EXPECT_GT(logged("23024"), 0) << "no data left to upload";
}

}  // namespace
}  // namespace measurement::test
