// Conditional user properties: validation at the door, storing with and
// without a trigger event, triggers, time-outs and expiries noticed when
// events are handled (on the fake clock), removal and clearing, queries
// that wait for the worker queue, and the rollback when the record or its
// user property cannot be stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>

#include "measurement/engine/VAZConditionalUserPropertyController.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "platform/dispatch/MainLoop.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

constexpr const char* kOrigin = "frc";

VAZEvent makeEvent(const std::string& name, const std::string& parameter) {
  VAZRawParameters parameters;
  parameters.emplace("_exp_id", Value(parameter));
  auto event = VAZEvent::initWithOrigin(kOrigin, false, name, 0, 0, parameters);
  EXPECT_TRUE(event) << name;
  return *event;
}

VAZConditionalUserProperty makeProperty(const std::string& name, const std::string& value,
                                        const std::string& triggerEventName = "", double triggerTimeout = 60,
                                        double timeToLive = 5) {
  VAZConditionalUserProperty property;
  property.name = name;
  property.origin = kOrigin;
  property.value = VAZValue(value);
  property.triggerEventName = triggerEventName;
  property.triggerTimeout = triggerTimeout;
  property.timeToLive = timeToLive;
  property.triggeredEvent = makeEvent("_exp_activate", name);
  property.timedOutEvent = makeEvent("_exp_timeout", name);
  property.expiredEvent = makeEvent("_exp_expire", name);
  return property;
}

class ConditionalUserProperties : public EngineFixture {
 protected:
  void SetUp() override {
    start();
    // Offline: nothing is bundled, so every event logged stays a raw event.
    centre().network()->reachability().setForcedForTesting(false);
    firstRow = rawEvents().size();
    startTime = clock->now();
    }

  VAZConditionalUserPropertyController& controller() { return VAZConditionalUserPropertyController::sharedInstance(); }

  void set(const VAZConditionalUserProperty& property) {
    controller().setConditionalUserProperty(property, property.name);
    pump();
  }
  void logEvent(const std::string& name) {
    VAZAnalytics::logEventWithName(name, std::nullopt);
    pump();
  }
  std::optional<VAZConditionalUserProperty> stored(const std::string& name) {
    platform::Error error;
    return database().conditionalUserPropertyWithName(name, &error);
  }
  // The events stored since set-up (the start's own left out), as
  // "origin:name@seconds since the start".
  std::vector<std::string> loggedSinceStart() {
    std::vector<std::string> out;
    const auto events = rawEvents();
    for (std::size_t i = firstRow; i < events.size(); ++i) {
      const VAZEvent& event = events[i].rawEvent();
      if (event.origin() == "auto") continue;
      out.push_back(event.origin() + ":" + event.name() + "@" +
                    std::to_string(static_cast<long long>(std::llround(event.timestamp() - startTime))));
    }
    return out;
  }

  double startTime = 0;
  std::size_t firstRow = 0;
};

TEST_F(ConditionalUserProperties, TimeLimitsAreCheckedAtTheDoor) {
  // (The refusals are logged at a sampled-only level.)
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double triggerTimeout;
    double timeToLive;
    bool accepted;
  };
  const Case cases[] = {
      {0.001, 0.001, true}, {15552000, 15552000, true}, {0, 5, false},   {15552000.5, 5, false},
      {nan, 5, false},      {-1, 5, false},             {60, 0, false},  {60, 15552001, false},
      {60, nan, false},
  };
  int index = 0;
  const std::size_t pending = worker->pendingCount();
  for (const Case& c : cases) {
    const std::string name = "_p" + std::to_string(index++);
    controller().setConditionalUserProperty(makeProperty(name, "v", "", c.triggerTimeout, c.timeToLive), name);
    // Nothing is queued for a refused record.
    EXPECT_EQ(worker->pendingCount() - pending, c.accepted ? 1u : 0u) << name;
    pump();
    EXPECT_EQ(stored(name).has_value(), c.accepted) << name;
  }
  // The name given wins; it, the origin and the value pass their
  // validators; a missing record is refused.
  auto renamed = makeProperty("_ignored", "v");
  controller().setConditionalUserProperty(renamed, "_renamed");
  pump();
  EXPECT_TRUE(stored("_renamed"));
  EXPECT_FALSE(stored("_ignored"));
  auto noOrigin = makeProperty("_y", "v");
  noOrigin.origin.clear();
  auto longValue = makeProperty("_z", std::string(200, 'v'));
  controller().setConditionalUserProperty(makeProperty("_x", "v"), "");
  controller().setConditionalUserProperty(noOrigin, "_y");
  controller().setConditionalUserProperty(longValue, "_z");
  controller().setConditionalUserProperty(std::nullopt, "_w");
  EXPECT_EQ(worker->pendingCount(), pending);
}

TEST_F(ConditionalUserProperties, WithoutTriggerEventItIsActiveAtOnce) {
  advance(3);
  auto property = makeProperty("_exp_1", "variant_a");
  set(property);
  auto record = stored("_exp_1");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->active);
  EXPECT_EQ(record->triggeredTimestamp, record->creationTimestamp);
  EXPECT_EQ(record->creationTimestamp, startTime + 3);
  auto attribute = userAttribute("_exp_1");
  ASSERT_TRUE(attribute);
  EXPECT_EQ(*attribute->value().stringValue(), "variant_a");
  EXPECT_EQ(attribute->origin(), kOrigin);
  EXPECT_EQ(attribute->lastSetTimestamp(), startTime + 3);
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"frc:_exp_activate@3"}));
}

TEST_F(ConditionalUserProperties, TriggerEventWithinTheTimeoutActivatesIt) {
  set(makeProperty("_exp_2", "b", "level_up", 60, 3600));
  EXPECT_FALSE(stored("_exp_2")->active);
  EXPECT_FALSE(userAttribute("_exp_2"));
  advance(10);
  logEvent("other_event");
  EXPECT_FALSE(stored("_exp_2")->active);
  advance(20);
  logEvent("level_up");
  auto record = stored("_exp_2");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->active);
  EXPECT_EQ(record->triggeredTimestamp, startTime + 30);
  ASSERT_TRUE(userAttribute("_exp_2"));
  EXPECT_EQ(userAttribute("_exp_2")->lastSetTimestamp(), startTime + 30);
  // The triggered event follows the event that triggered it.
  EXPECT_EQ(loggedSinceStart(),
            (std::vector<std::string>{"app:other_event@10", "app:level_up@30", "frc:_exp_activate@30"}));
  // Handling it again triggers nothing more.
  logEvent("level_up");
  EXPECT_EQ(loggedSinceStart().size(), 4u);
}

TEST_F(ConditionalUserProperties, RecordsSetBetweenEventsOnAnEmptyTableAreSeenByTheNextEvent) {
  // Events handled while no record is stored; then a record waits for
  // "level_up"; then the table is empty again and a second record comes.
  logEvent("before");
  logEvent("level_up");
  set(makeProperty("_exp_a", "a", "level_up", 60, 3600));
  advance(1);
  logEvent("level_up");
  ASSERT_TRUE(stored("_exp_a"));
  EXPECT_TRUE(stored("_exp_a")->active);
  auto removal = makeProperty("_exp_a", "a");
  removal.value.reset();
  set(removal);
  EXPECT_FALSE(stored("_exp_a"));
  advance(1);
  logEvent("level_up");
  set(makeProperty("_exp_b", "b", "level_up", 60, 3600));
  advance(1);
  logEvent("level_up");
  ASSERT_TRUE(stored("_exp_b"));
  EXPECT_TRUE(stored("_exp_b")->active);
  ASSERT_TRUE(userAttribute("_exp_b"));
  EXPECT_EQ(*userAttribute("_exp_b")->value().stringValue(), "b");
  EXPECT_FALSE(userAttribute("_exp_a"));
  EXPECT_EQ(loggedSinceStart(),
            (std::vector<std::string>{"app:before@0", "app:level_up@0", "app:level_up@1", "frc:_exp_activate@1",
                                      "frc:_exp_expire@1", "app:level_up@2", "app:level_up@3",
                                      "frc:_exp_activate@3"}));
}

TEST_F(ConditionalUserProperties, TimeOutsExpiriesAndTriggersAreLoggedInOrder) {
  // Waits for "never" and times out after 60 s.
  set(makeProperty("_exp_wait", "w", "never", 60, 100));
  // Active at once; expires 5 s after.
  advance(56);
  set(makeProperty("_exp_live", "l", "", 60, 5));
  // Waits for "go" (set at 56 s, so still within its time-out at 62 s).
  set(makeProperty("_exp_go", "g", "go", 60, 100));
  ASSERT_TRUE(userAttribute("_exp_live"));
  advance(6);
  logEvent("go");
  EXPECT_FALSE(stored("_exp_wait"));
  EXPECT_FALSE(stored("_exp_live"));
  EXPECT_FALSE(userAttribute("_exp_live"));
  EXPECT_TRUE(stored("_exp_go")->active);
  EXPECT_TRUE(userAttribute("_exp_go"));
  EXPECT_EQ(loggedSinceStart(),
            (std::vector<std::string>{"frc:_exp_activate@56", "frc:_exp_timeout@62", "frc:_exp_expire@62",
                                      "app:go@62", "frc:_exp_activate@62"}));
  EXPECT_TRUE(rec.hasCode(10002));
  EXPECT_TRUE(rec.hasCode(10005));
}

TEST_F(ConditionalUserProperties, ADroppedDuplicateTriggerStillLogsTheTriggeredEvent) {
  set(makeProperty("_exp_ssr", "v", "_ssr", 60, 100));
  advance(1);
  // A session start with rollouts that did not change is dropped as a
  // duplicate; the record it activated keeps its event.
  VAZAnalytics::logInternalEventWithOrigin("auto", "_ssr", std::nullopt);
  pump();
  const auto autoNames = rawEventNames("auto");
  EXPECT_EQ(std::count(autoNames.begin(), autoNames.end(), "_ssr"), 0);
  EXPECT_TRUE(stored("_exp_ssr")->active);
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"frc:_exp_activate@1"}));
}

TEST_F(ConditionalUserProperties, ATriggerThatComesTooLateOnlyTimesItOut) {
  set(makeProperty("_exp_3", "c", "level_up", 60, 100));
  advance(61);
  logEvent("level_up");
  EXPECT_FALSE(stored("_exp_3"));
  EXPECT_FALSE(userAttribute("_exp_3"));
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"frc:_exp_timeout@61", "app:level_up@61"}));
}

TEST_F(ConditionalUserProperties, ReplacingAnActiveRecordKeepsItActiveWithTheNewValue) {
  set(makeProperty("_exp_4", "old", "", 60, 10));
  advance(4);
  auto replacement = makeProperty("_exp_4", "new", "ignored_trigger", 30, 100);
  replacement.origin = "fiam";  // the stored origin stays
  set(replacement);
  auto record = stored("_exp_4");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->active);
  EXPECT_EQ(record->origin, kOrigin);
  EXPECT_EQ(record->triggeredTimestamp, startTime);
  EXPECT_TRUE(record->triggerEventName.empty());
  EXPECT_EQ(record->timeToLive, 100);
  EXPECT_EQ(*userAttribute("_exp_4")->value().stringValue(), "new");
  // Only the first activation logged its event.
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"frc:_exp_activate@0"}));
  // The new time to live counts from the first trigger.
  advance(20);
  logEvent("tick");
  EXPECT_TRUE(stored("_exp_4"));
}

TEST_F(ConditionalUserProperties, ClearingAndRemovingLogTheirEvent) {
  set(makeProperty("_exp_5", "v"));
  set(makeProperty("_exp_6", "v", "later", 60, 100));
  advance(2);
  // A cleared active record takes its user property with it; the clear
  // event carries the stored record's origin.
  auto clearEvent = VAZEvent::initWithOrigin("fiam", false, "_exp_clear", 0, 0, {});
  controller().clearConditionalUserPropertyWithClearEvent(clearEvent, "_exp_5");
  pump();
  EXPECT_FALSE(stored("_exp_5"));
  EXPECT_FALSE(userAttribute("_exp_5"));
  // A set without a value removes, logging the record's expired event.
  auto removal = makeProperty("_exp_6", "v");
  removal.value.reset();
  set(removal);
  EXPECT_FALSE(stored("_exp_6"));
  // Clearing a name that is not stored logs nothing but a message.
  controller().clearConditionalUserPropertyWithClearEvent(clearEvent, "_exp_none");
  pump();
  EXPECT_TRUE(rec.hasCode(11018));
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"frc:_exp_activate@0", "frc:_exp_clear@2",
                                                          "frc:_exp_expire@2"}));
}

TEST_F(ConditionalUserProperties, WorkQueuedBeforeAnalyticsWasDisabledIsDropped) {
  set(makeProperty("_exp_7", "v"));
  controller().setConditionalUserProperty(makeProperty("_exp_8", "v"), "_exp_8");
  controller().clearConditionalUserPropertyWithClearEvent(std::nullopt, "_exp_7");
  centre().setEnabledOnWorkerQueue(false);
  pump();
  EXPECT_TRUE(rec.hasCode(11007));
  EXPECT_TRUE(rec.hasCode(11015));
  EXPECT_TRUE(stored("_exp_7"));
  EXPECT_FALSE(stored("_exp_8"));
  // Queries answer nothing while disabled.
  std::optional<std::vector<VAZConditionalUserProperty>> answer;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    answer = controller().conditionalUserPropertiesWithNamePrefix(Value("_exp"), std::nullopt);
    done = true;
  });
  while (!done) pump();
  caller.join();
  EXPECT_FALSE(answer);
  EXPECT_TRUE(rec.hasCode(11005));
}

// ---- queries

class ConditionalUserPropertyQueries : public ConditionalUserProperties {
 protected:
  void SetUp() override {
    ConditionalUserProperties::SetUp();
    set(makeProperty("_exp_a1", "1"));
    set(makeProperty("_exp_a2", "2", "later"));
    auto other = makeProperty("_exp_b1", "3");
    other.origin = "fiam";
    set(other);
    set(makeProperty("_expXa3", "4"));  // "_" of the prefix is not a wildcard
  }
  // Asks from another thread while this one keeps the queues running.
  std::optional<std::vector<std::string>> namesOffMain(std::optional<Value> prefix, std::optional<Value> origin) {
    std::optional<std::vector<VAZConditionalUserProperty>> answer;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      answer = controller().conditionalUserPropertiesWithNamePrefix(prefix, origin);
      done = true;
    });
    while (!done) pump();
    caller.join();
    return names(answer);
  }
  static std::optional<std::vector<std::string>> names(
      const std::optional<std::vector<VAZConditionalUserProperty>>& answer) {
    if (!answer) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& property : *answer) out.push_back(property.name);
    return out;
  }
};

TEST_F(ConditionalUserPropertyQueries, ByPrefixAndOrigin) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(namesOffMain(Value("_exp_a"), std::nullopt), (Names{"_exp_a1", "_exp_a2"}));
  EXPECT_EQ(namesOffMain(Value("_exp_"), Value("fiam")), (Names{"_exp_b1"}));
  EXPECT_EQ(namesOffMain(std::nullopt, Value(kOrigin)), (Names{"_exp_a1", "_exp_a2", "_expXa3"}));
  EXPECT_EQ(namesOffMain(Value(""), Value("")), (Names{"_exp_a1", "_exp_a2", "_exp_b1", "_expXa3"}));
  EXPECT_EQ(namesOffMain(Value("_none"), std::nullopt), Names{});
  // Arguments that are not strings are refused before anything waits.
  EXPECT_FALSE(controller().conditionalUserPropertiesWithNamePrefix(Value(7), std::nullopt));
  EXPECT_FALSE(controller().conditionalUserPropertiesWithNamePrefix(std::nullopt, Value(Dictionary{})));
}

TEST_F(ConditionalUserPropertyQueries, OnTheMainThreadTheWaitKeepsTheMainQueueRunning) {
  ASSERT_TRUE(platform::dispatch::isMainThread());
  // Here the worker queue is run from the main thread: a wait that held the
  // main thread would wait for itself until the time-out.
  platform::dispatch::main().async([this] { pump(); });
  const auto started = std::chrono::steady_clock::now();
  auto answer = names(controller().conditionalUserPropertiesWithNamePrefix(Value("_exp_a"), std::nullopt));
  EXPECT_EQ(answer, (std::vector<std::string>{"_exp_a1", "_exp_a2"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ConditionalUserPropertyQueries, OnTheWorkerQueueItAnswersNothingAtOnce) {
  std::optional<std::optional<std::vector<VAZConditionalUserProperty>>> answer;
  const auto started = std::chrono::steady_clock::now();
  centre().scheduleOnWorkerQueue("test", [&](VAZMeasurement&) {
    answer = controller().conditionalUserPropertiesWithNamePrefix(Value("_exp"), std::nullopt);
  });
  pump();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(rec.hasCode(30004));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ConditionalUserPropertyQueries, AWaitThatTimesOutAnswersNothing) {
  VAZConditionalUserPropertyController impatient(
      [this] { return centreRef; }, /*queryTimeout=*/0.01);
  std::optional<std::vector<VAZConditionalUserProperty>> answer = std::vector<VAZConditionalUserProperty>{};
  std::thread caller([&] { answer = impatient.conditionalUserPropertiesWithNamePrefix(Value("_exp"), std::nullopt); });
  caller.join();  // nobody runs the worker queue meanwhile
  EXPECT_FALSE(answer);
  // The abandoned block still runs later, harmlessly.
  pump();
}

// ---- the rollback when something cannot be stored

class ConditionalUserPropertyFaults : public ConditionalUserProperties {
 protected:
  // Every write of a user property fails, as a failing disk would make it.
  void failUserPropertyWrites(bool fail) {
    platform::Error error;
    const char* sql = fail ? "CREATE TEMP TRIGGER fail_user_attribute_insert BEFORE INSERT ON user_attributes "
                             "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END"
                           : "DROP TRIGGER fail_user_attribute_insert";
    ASSERT_TRUE(database().sqliteStore().executeSQL(sql, &error)) << error.description;
  }
  // The record table holds its limit of records.
  void fillRecordTable() {
    ASSERT_TRUE(database().performTransaction([&] {
      for (int i = 0; i < VAZDatabaseConditionalUserPropertyMaxCount; ++i) {
        auto filler = makeProperty("_fill" + std::to_string(i), "x", "never", 15552000, 5);
        platform::Error error;
        if (!database().updateConditionalUserProperty(filler, &error)) return false;
      }
      return true;
    }));
  }
};

TEST_F(ConditionalUserPropertyFaults, NothingIsKeptWhenTheRecordOrItsPropertyCannotBeStored) {
  struct Case {
    const char* label;
    std::function<void()> fault;
    std::function<void()> repair;
    std::int64_t code;
  };
  const Case cases[] = {
      {"full record table", [this] { fillRecordTable(); },
       [this] {
         platform::Error error;
         ASSERT_TRUE(database().sqliteStore().executeSQL("DELETE FROM conditional_properties", &error));
       },
       11014},
      {"failed property write", [this] { failUserPropertyWrites(true); }, [this] { failUserPropertyWrites(false); },
       11011},
  };
  for (const Case& c : cases) {
    c.fault();
    rec.clear();
    // Active at once: its property would be written before the record.
    set(makeProperty("_exp_f", "v"));
    EXPECT_TRUE(rec.hasCode(c.code)) << c.label;
    EXPECT_FALSE(rec.hasCode(11013)) << c.label;
    EXPECT_FALSE(stored("_exp_f")) << c.label;
    EXPECT_FALSE(userAttribute("_exp_f")) << c.label;
    EXPECT_EQ(loggedSinceStart(), std::vector<std::string>{}) << c.label;
    c.repair();
  }
  // Once the fault is gone the same record is kept, with its event.
  set(makeProperty("_exp_f", "v"));
  EXPECT_TRUE(stored("_exp_f"));
  EXPECT_TRUE(userAttribute("_exp_f"));
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"frc:_exp_activate@0"}));
}

TEST_F(ConditionalUserPropertyFaults, AFailedPropertyWriteNeverActivatesTheRecord) {
  set(makeProperty("_exp_t", "v", "level_up", 60, 100));
  set(makeProperty("_exp_old", "v", "never", 5, 100));
  advance(10);
  failUserPropertyWrites(true);
  rec.clear();
  logEvent("level_up");
  EXPECT_TRUE(rec.hasCode(10009));
  EXPECT_TRUE(rec.hasCode(23050));
  auto record = stored("_exp_t");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->active);
  EXPECT_FALSE(userAttribute("_exp_t"));
  // The whole step rolled back, the time-out of the other record included;
  // the handled event itself is still stored.
  EXPECT_TRUE(stored("_exp_old"));
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"app:level_up@10"}));
  // The next trigger, once writes work again, activates it.
  failUserPropertyWrites(false);
  logEvent("level_up");
  EXPECT_TRUE(stored("_exp_t")->active);
  EXPECT_TRUE(userAttribute("_exp_t"));
  EXPECT_FALSE(stored("_exp_old"));
  EXPECT_EQ(loggedSinceStart(), (std::vector<std::string>{"app:level_up@10", "frc:_exp_timeout@10",
                                                          "app:level_up@10", "frc:_exp_activate@10"}));
}

}  // namespace
}  // namespace measurement::test
