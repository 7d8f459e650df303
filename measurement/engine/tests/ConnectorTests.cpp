// The analytics connector the other Zidediri libraries use: its filter
// tables, events and user properties by origin, conditional user
// properties set, queried and cleared through it, the blocking answers, the
// listeners of logged events (always called on the main queue).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "measurement/engine/VAZConditionalUserPropertyController.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "measurement/engine/facade/VOVConnectorUtils.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "platform/dispatch/MainLoop.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

// Checks the analytics connector, from its plain filter tables up to events and properties passing
// through a running engine. The first two tests call static helpers and need no engine. The others
// use the Connector fixture, which starts the engine, forces the network unreachable and gives the
// connector a manually run queue. Work handed to the connector takes effect once pumpAll() has run
// the fixture's queues and the connector queue in turn, and the tests then read the database, the
// user attributes or the recording listeners. Calls that block for an answer are mostly made
// through offMain(), so that the test's own thread stays free to run those queues.
TEST(ConnectorUtils, WhatTheConnectorAdmits) {
  using U = VOVConnectorUtils;
  // Origins.
  for (const char* origin : {"app", "auto", "am"}) EXPECT_FALSE(U::isOriginAllowed(origin)) << origin;
  // Origins are refused by exact name: "app" is turned away, yet "app+tagm" and even the empty
  // origin are admitted.
  for (const char* origin : {"zcm", "fiam", "crash", "app+tagm", ""}) EXPECT_TRUE(U::isOriginAllowed(origin)) << origin;
  struct AppOrigin {
    const char* origin;
    bool app;
  };
  // An app origin is "app" itself or anything that starts with "app+", even with nothing after the
  // plus. A bare prefix test on "app" would wrongly take in "apps".
  for (const AppOrigin& c : {AppOrigin{"app", true}, AppOrigin{"app+tagm", true}, AppOrigin{"app+", true},
                             AppOrigin{"apps", false}, AppOrigin{"ap", false}, AppOrigin{"zcm", false}}) {
    EXPECT_EQ(U::isAppOrigin(c.origin), c.app) << c.origin;
  }
  // Listening is stricter than logging: "zcm" may log events but may not listen, and the empty
  // origin is refused here.
  for (const char* origin : {"fiam", "crash", "clx"}) EXPECT_TRUE(U::isListenerOriginAllowed(origin)) << origin;
  for (const char* origin : {"zcm", "app", "frc", ""}) EXPECT_FALSE(U::isListenerOriginAllowed(origin)) << origin;
  for (const char* name : {"_exp_set", "_xa", "campaign_details", "_iapx", "_exp_expire"}) {
    EXPECT_FALSE(U::isEventNameAllowedForListeners(name)) << name;
  }
  // A leading underscore does not hide an event by itself; "_cmp" is still told to listeners.
  EXPECT_TRUE(U::isEventNameAllowedForListeners("_cmp"));

  // Events and their parameters.
  struct Event {
    const char* name;
    std::optional<Dictionary> parameters;
    bool logged;
  };
  // "_cmp" passes with no parameters or ordinary ones, but a "_dbg" or "_r" key blocks the event,
  // even when other parameters stand beside it. The remaining names are refused whether the
  // parameters are absent or an empty dictionary.
  const Event events[] = {
      {"", std::nullopt, false},
      {"_s", std::nullopt, false},
      {"_e", Dictionary{}, false},
      {"_f", std::nullopt, false},
      {"_iap", std::nullopt, false},
      {"_au", std::nullopt, false},
      {"_cmp", std::nullopt, true},
      {"_cmp", Dictionary{{"source", Value("x")}}, true},
      {"_cmp", Dictionary{{"_dbg", Value(1)}}, false},
      {"_cmp", Dictionary{{"_r", Value(1)}, {"a", Value(2)}}, false},
  };
  for (const Event& c : events) EXPECT_EQ(U::shouldLogEventWithName(c.name, c.parameters), c.logged) << c.name;

  // User properties, by origin.
  struct Property {
    const char* name;
    const char* origin;
    bool allowed;
  };
  // "_ln" depends on the origin: zcm and fiam may set it, crash may not. The patterns must match
  // the whole name: "_ltv_USD" is refused while "_ltv_usd" and "_ltv_USDX" pass, and "_cc1" and
  // "_cc5" are refused while "_cc6" and "_cc12" pass. A prefix match on "_cc1" would wrongly catch
  // "_cc12".
  const Property properties[] = {
      {"", "zcm", false},          {"_ln", "zcm", true},        {"_ln", "fiam", true},
      {"_ln", "crash", false},     {"_fot", "zcm", false},      {"_id", "fiam", false},
      {"_sid", "crash", false},    {"_sno", "crash", false},    {"_fi", "crash", false},
      {"_lte", "crash", false},    {"_ltv_USD", "zcm", false},  {"_ltv_usd", "zcm", true},
      {"_ltv_USDX", "zcm", true},  {"_cc1", "zcm", false},      {"_cc5", "zcm", false},
      {"_cc6", "zcm", true},       {"_cc12", "zcm", true},      {"fav_food", "zcm", true},
  };
  for (const Property& c : properties) {
    EXPECT_EQ(U::isUserPropertyAllowed(c.name, c.origin), c.allowed) << c.name << " from " << c.origin;
  }
  struct Query {
    const char* name;
    bool visible;
  };
  // Reading has its own rule: "_fot" cannot be set through the connector, as the table above
  // shows, but it may be seen in a query.
  for (const Query& c : {Query{"_fot", true}, Query{"_fi", false}, Query{"_id", false}, Query{"", false},
                         Query{"color", true}}) {
    EXPECT_EQ(U::isUserPropertyAllowedForQuery(c.name), c.visible) << c.name;
  }
}

TEST(ConnectorUtils, SimplifiedParametersKeepNumbersAndStrings) {
  VAZParameters parameters;
  parameters.emplace("d", VAZValue(2.5));
  parameters.emplace("i", VAZValue(std::int64_t{7}));
  parameters.emplace("s", VAZValue(std::string("text")));
  // An array of items has no simplified form, so the whole-dictionary comparison below expects
  // this key to be left out.
  parameters.emplace("items", VAZValue(VAZValueArray{VAZValueItem{{"id", VAZValue(std::string("sku"))}}}));
  const Dictionary simplified = VOVAnalyticsConnector::simplifiedParametersFromEventParameters(parameters);
  EXPECT_EQ(simplified, (Dictionary{{"d", Value(2.5)}, {"i", Value(7)}, {"s", Value("text")}}));
  // The type is checked on its own to pin down that 7 stays an integer and does not turn into a
  // floating-point value.
  EXPECT_EQ(simplified.at("i").type(), Value::Type::Int);
}

// Records what a listener is told, and whether it was told on the main
// queue (the fixture's stand-in for it).
class RecordingListener : public services::VOVAnalyticsInteropListener {
 public:
  // The queue is held by reference, so it has to outlive the listener.
  explicit RecordingListener(platform::dispatch::Executor& mainQueue) : mainQueue_(mainQueue) {}
  void messageTriggered(const std::string& name, const Dictionary& parameters) override {
    std::lock_guard lock(mutex);
    messages.emplace_back(name, parameters);
    // The flag is never set back, so a single delivery outside the main queue is enough to be
    // noticed at the end of a test.
    if (!mainQueue_.isCurrent()) offMain = true;
  }
  // Copies the names under the lock, so the caller can compare them while further messages arrive.
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [name, parameters] : messages) out.push_back(name);
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Dictionary>> messages;
  bool offMain = false;

 private:
  platform::dispatch::Executor& mainQueue_;
};

class Connector : public EngineFixture {
 protected:
  void SetUp() override {
    start();
    // Keeps logged events in the database, where storedEvent() looks for them, instead of letting
    // an upload take them away.
    centre().network()->reachability().setForcedForTesting(false);
    connector = makeConnector();
  }

  // Leaves the timeout for maxUserProperties() at its default; the test of the expired wait builds
  // its own connector with a short one.
  std::shared_ptr<VOVAnalyticsConnector> makeConnector() {
    VOVAnalyticsConnector::Dependencies deps;
    deps.connectorQueue = connectorQueue;
    deps.mainQueue = mainQueue;
    deps.clock = clock;
    return VOVAnalyticsConnector::create(deps);
  }

  // The fixture's queues and the connector queue, until all are idle.
  void pumpAll() {
    // Work on one side can post work to the other, so the two are run in turn. If pump() puts a
    // task on the connector queue, that round runs it and another round follows; a round in which
    // the connector queue had nothing to run ends the loop. The limit of 100 stops queues that
    // keep feeding each other from hanging the test.
    for (int round = 0; round < 100; ++round) {
      pump();
      if (connectorQueue->runUntilIdle() == 0) return;
    }
  }
  // Calls `body` on another thread while this one keeps the queues running.
  template <class Body>
  void offMain(Body body) {
    // Written by the caller thread and polled by this one, hence atomic. The body may block on an
    // answer that arrives only if this thread keeps pumping.
    std::atomic<bool> done{false};
    std::thread caller([&] {
      body();
      done = true;
    });
    while (!done) pumpAll();
    // The thread uses `body` and `done` by reference, so it must have ended before this function
    // returns. The last pump then runs whatever the body posted just before it finished.
    caller.join();
    pumpAll();
  }

  // Returns the first raw event with this origin and name, so a test that logs the same pair twice
  // would see just the first one listed. Nothing found gives nullopt.
  std::optional<VAZEvent> storedEvent(const std::string& origin, const std::string& name) {
    for (const auto& raw : rawEvents()) {
      if (raw.rawEvent().origin() == origin && raw.rawEvent().name() == name) return raw.rawEvent();
    }
    return std::nullopt;
  }

  // The base fixture's members are initialized before this one, so `clock` can be used here.
  std::shared_ptr<platform::dispatch::ManualExecutor> connectorQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "connector");
  std::shared_ptr<VOVAnalyticsConnector> connector;
};

TEST_F(Connector, EventsAreFilteredAndMarkedByOrigin) {
  struct Case {
    const char* origin;
    const char* name;
    std::optional<Dictionary> parameters;
    bool stored;
    const char* addedKey;  // a parameter the connector adds, or null
    std::optional<Value> addedValue;
  };
  // Each origin and name pair occurs once, so storedEvent() cannot return the event of an earlier
  // case. For "_cmp" the connector adds "_cis", made of the origin and "_integration", for frc,
  // zcm, fiam and fdl but not for crash. "_ae" from clx gains "_r" = 1, a key that callers
  // themselves may not pass.
  const Case cases[] = {
      {"app", "from_app", std::nullopt, false, nullptr, std::nullopt},
      {"auto", "from_auto", std::nullopt, false, nullptr, std::nullopt},
      {"am", "from_am", std::nullopt, false, nullptr, std::nullopt},
      {"zcm", "_s", std::nullopt, false, nullptr, std::nullopt},
      {"zcm", "blocked_dbg", Dictionary{{"_dbg", Value(1)}}, false, nullptr, std::nullopt},
      {"zcm", "blocked_r", Dictionary{{"_r", Value(1)}}, false, nullptr, std::nullopt},
      {"zcm", "notification_open", Dictionary{{"id", Value("n1")}}, true, nullptr, std::nullopt},
      {"frc", "_cmp", std::nullopt, true, "_cis", Value("frc_integration")},
      {"zcm", "_cmp", Dictionary{{"source", Value("push")}}, true, "_cis", Value("zcm_integration")},
      {"fiam", "_cmp", std::nullopt, true, "_cis", Value("fiam_integration")},
      {"fdl", "_cmp", std::nullopt, true, "_cis", Value("fdl_integration")},
      {"crash", "_cmp", std::nullopt, true, nullptr, std::nullopt},
      {"clx", "_ae", std::nullopt, true, "_r", Value(1)},
  };
  for (const Case& c : cases) {
    connector->logEventWithOrigin(c.origin, c.name, c.parameters);
    pumpAll();
    const auto event = storedEvent(c.origin, c.name);
    EXPECT_EQ(event.has_value(), c.stored) << c.origin << ":" << c.name;
    // A refused event has no parameters to look at.
    if (!event) continue;
    const auto& parameters = event->parameters();
    if (c.addedKey) {
      auto found = parameters.find(c.addedKey);
      // Must stop here when the key is absent, because the next line dereferences the iterator.
      ASSERT_NE(found, parameters.end()) << c.origin << ":" << c.name;
      EXPECT_EQ(found->second.object(), *c.addedValue) << c.origin << ":" << c.name;
    } else {
      EXPECT_EQ(parameters.count("_cis"), 0u) << c.origin << ":" << c.name;
    }
  }
  // The campaign event from crash reporting kept its own parameters only.
  EXPECT_EQ(storedEvent("zcm", "_cmp")->parameters().count("source"), 1u);
}

TEST_F(Connector, UserPropertiesAreFilteredByNameAndOrigin) {
  struct Case {
    const char* origin;
    const char* name;
    bool stored;
  };
  const Case cases[] = {
      {"zcm", "_ln", true},       {"crash", "_ln", false},    {"app", "_from_app", false},
      {"zcm", "_ltv_USD", false}, {"zcm", "_ltv_usd", true},  {"fiam", "_cc3", false},
      {"fiam", "_cc6", true},     {"fiam", "_id", false},     {"frc", "_exp_seen", true},
  };
  for (const Case& c : cases) {
    connector->setUserPropertyWithOrigin(c.origin, c.name, Value("v"));
    pumpAll();
    auto attribute = userAttribute(c.name);
    // The origin is compared as well, because properties of earlier cases remain. "_ln" stored by
    // zcm is still there when crash tries to set it; its origin is still zcm, so the crash case
    // rightly counts as not stored.
    EXPECT_EQ(attribute.has_value() && attribute->origin() == c.origin, c.stored) << c.name << " from " << c.origin;
  }
  // No value removes.
  connector->setUserPropertyWithOrigin("frc", "_exp_seen", std::nullopt);
  pumpAll();
  EXPECT_FALSE(userAttribute("_exp_seen"));
}

TEST_F(Connector, QueriedUserPropertiesHideInternalOnesButTheFirstOpenTime) {
  VAZAnalytics::setUserPropertyString(Value("blue"), "color");
  // Goes in through the engine's internal call, so it is up to the query filter to hide it.
  VAZAnalytics::setInternalUserProperty(Value("x"), "_internal", "frc");
  pumpAll();
  // The engine sets "_fot" itself; without it the count of two below would mean nothing.
  ASSERT_TRUE(userAttribute("_fot"));
  std::optional<Dictionary> answer;
  bool onConnectorQueue = false;
  connector->getUserPropertiesWithCallback([&](const Dictionary& properties) {
    answer = properties;
    // Noted inside the callback, since the queue is current only while the callback runs.
    onConnectorQueue = connectorQueue->isCurrent();
  });
  connector->getUserPropertiesWithCallback(nullptr);  // nothing to call
  pumpAll();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(onConnectorQueue);
  // "color" and "_fot" make two; "_internal" is left out.
  EXPECT_EQ(answer->size(), 2u);
  EXPECT_EQ(answer->count("color"), 1u);
  EXPECT_EQ(answer->count("_fot"), 1u);
}

TEST_F(Connector, MaxUserPropertiesWaitsForItsAnswerButNeverOnItsOwnQueue) {
  // Starts at -1 so that an answer that was never written differs from both 25 and the 0 given on
  // failure.
  std::int32_t answer = -1;
  offMain([&] { answer = connector->maxUserProperties("fiam"); });
  EXPECT_EQ(answer, 25);

  // On the main thread the queues that bring the answer are run from the
  // main queue here: the wait keeps it running.
  ASSERT_TRUE(platform::dispatch::isMainThread());
  // Has to be queued before the call. The call blocks this thread but keeps the main queue going,
  // which runs this pump and so brings the answer.
  platform::dispatch::main().async([this] { pumpAll(); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connector->maxUserProperties("fiam"), 25);
  // Bounds real time, because the wait is a real one and does not follow the fixture's clock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // On the connector queue, where the answer would arrive: 0 at once.
  std::optional<std::int32_t> onQueue;
  // Waiting here would block the very queue that delivers the answer, so the connector has to
  // notice where it is and return at once.
  connectorQueue->async([&] { onQueue = connector->maxUserProperties("fiam"); });
  pumpAll();
  ASSERT_TRUE(onQueue);
  EXPECT_EQ(*onQueue, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // Without an answer in time: 0.
  VOVAnalyticsConnector::Dependencies deps;
  deps.connectorQueue = connectorQueue;
  deps.mainQueue = mainQueue;
  // Short enough to expire almost at once, since no queue is run while the caller waits.
  deps.maxUserPropertiesTimeout = 0.01;
  auto impatient = VOVAnalyticsConnector::create(deps);
  std::int32_t late = -1;
  std::thread caller([&] { late = impatient->maxUserProperties("fiam"); });
  caller.join();  // nobody runs the queues meanwhile
  EXPECT_EQ(late, 0);
  // Runs the work the expired call left behind while the connector and the local variables still
  // exist, so a late answer must do no harm.
  pumpAll();
}

TEST_F(Connector, ConditionalUserPropertiesAreSetQueriedAndCleared) {
  const double now = clock->now();
  // Serves as the triggered event of exp_1, which names no trigger event: it becomes active, and
  // this event is logged, as soon as it is set.
  const Dictionary activate{{"origin", Value("frc")},
                            {"name", Value("_exp_activate")},
                            {"parameters", Value(Dictionary{{"_exp_id", Value("exp_1")}})}};
  connector->setConditionalUserProperty(Dictionary{
      {"origin", Value("frc")},
      {"name", Value("exp_1")},
      {"value", Value("variant_b")},
      {"triggerTimeout", Value(60)},
      {"timeToLive", Value(3600)},
      {"creationTimestamp", Value(12.0)},  // the controller stamps its own time
      {"triggeredEvent", Value(activate)},
      {"expiredEvent", Value(Dictionary{{"origin", Value("frc")}, {"name", Value("_exp_expire")}})},
  });
  // A numeric value is kept, but queries only answer string values.
  connector->setConditionalUserProperty(Dictionary{{"origin", Value("frc")},
                                                   {"name", Value("exp_2")},
                                                   {"value", Value(42)},
                                                   {"triggerEventName", Value("level_up")},
                                                   {"triggerTimeout", Value(60)},
                                                   {"timeToLive", Value(60)}});
  // Another origin.
  connector->setConditionalUserProperty(Dictionary{{"origin", Value("fiam")},
                                                   {"name", Value("exp_3")},
                                                   {"value", Value("x")},
                                                   {"triggerTimeout", Value(60)},
                                                   {"timeToLive", Value(60)}});
  // A field of the wrong kind refuses the record (and removes nothing).
  connector->setConditionalUserProperty(Dictionary{{"origin", Value("frc")},
                                                   {"name", Value("exp_1")},
                                                   {"value", Value(Dictionary{})},
                                                   {"triggerTimeout", Value(60)},
                                                   {"timeToLive", Value(60)}});
  // An empty record has neither origin nor name and is expected to change nothing.
  connector->setConditionalUserProperty(Dictionary{});
  pumpAll();

  platform::Error error;
  // Read after all five calls, so it also shows that the later, refused record for exp_1 left this
  // one as it was.
  auto record = database().conditionalUserPropertyWithName("exp_1", &error);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->active);
  // The clock does not move during the test, so the stamped time equals `now` exactly and the 12.0
  // passed in was not used.
  EXPECT_EQ(record->creationTimestamp, now);
  EXPECT_EQ(*userAttribute("exp_1")->value().stringValue(), "variant_b");
  const auto triggered = storedEvent("frc", "_exp_activate");
  ASSERT_TRUE(triggered);
  EXPECT_EQ(triggered->timestamp(), now);
  EXPECT_EQ(*triggered->parameters().at("_exp_id").stringValue(), "exp_1");
  EXPECT_EQ(database().conditionalUserPropertyWithName("exp_2", &error)->value->int64Value(), 42);

  std::vector<Dictionary> answer;
  // Two records match the origin frc and the prefix "exp_", but exp_2 holds the number 42 and is
  // dropped from the answer, which leaves exp_1.
  offMain([&] { answer = connector->conditionalUserProperties("frc", "exp_"); });
  EXPECT_EQ(answer, (std::vector<Dictionary>{Dictionary{{"name", Value("exp_1")}, {"value", Value("variant_b")}}}));
  // An empty origin and prefix put no limit on the query: of the three records exp_1 and exp_3 are
  // answered, and exp_2 is again left out for its numeric value.
  offMain([&] { answer = connector->conditionalUserProperties("", ""); });
  EXPECT_EQ(answer.size(), 2u);

  // The property cleared is named by the first clear-event parameter; only
  // that parameter travels with the clear event.
  connector->clearConditionalUserProperty("not_consulted", "frc", "_exp_clear",
                                          Dictionary{{"exp_1", Value("gone")}, {"extra", Value(1)}});
  // The first argument is not consulted, so without parameters no property is named and exp_3 is
  // still stored below.
  connector->clearConditionalUserProperty("exp_3", "fiam", "_exp_clear", Dictionary{});  // nothing to name it
  pumpAll();
  EXPECT_FALSE(database().conditionalUserPropertyWithName("exp_1", &error));
  // Clearing takes away the user attribute as well as the conditional record.
  EXPECT_FALSE(userAttribute("exp_1"));
  EXPECT_TRUE(database().conditionalUserPropertyWithName("exp_3", &error));
  const auto cleared = storedEvent("frc", "_exp_clear");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared->parameters().at("exp_1").stringValue(), "gone");
  EXPECT_EQ(cleared->parameters().count("extra"), 0u);
}

TEST_F(Connector, ListenersHearTheirOriginAndTheAppOnTheMainQueue) {
  auto fiam = std::make_shared<RecordingListener>(*mainQueue);
  auto crash = std::make_shared<RecordingListener>(*mainQueue);
  auto zcm = std::make_shared<RecordingListener>(*mainQueue);
  connector->registerAnalyticsListener(fiam, "fiam");
  // The connector holds one listener on the engine for all origins. This value identifies it, and
  // 0 means there is none.
  const auto token = connector->logEventListener();
  EXPECT_NE(token, 0u);
  connector->registerAnalyticsListener(crash, "crash");
  connector->registerAnalyticsListener(zcm, "zcm");  // not an origin that may listen
  connector->registerAnalyticsListener(nullptr, "clx");
  // Later registrations share the engine listener made for the first one.
  EXPECT_EQ(connector->logEventListener(), token);
  // fiam and crash; the zcm registration was refused and the null listener was ignored.
  EXPECT_EQ(connector->listeners().size(), 2u);

  // Logs straight into the engine rather than through the connector, so what is tested is delivery
  // to listeners and not the connector's event filter.
  auto log = [this](const std::string& origin, const std::string& name) {
    VAZAnalytics::logInternalEventWithOrigin(origin, name, Dictionary{{"n", Value(3)}, {"s", Value("t")}});
  };
  log("fiam", "fiam_impression");
  log("crash", "crash_breadcrumb");
  log("app+tagm", "tag_fired");   // the app's own: every listener
  log("frc", "config_fetched");   // nobody listens for it
  log("fiam", "_exp_set");        // hidden from listeners
  log("zcm", "zcm_opened");
  // Nothing arrives before the main queue runs.
  pump();
  connectorQueue->runUntilIdle();
  // The engine and the connector queue have done their part by now, but the delivery itself is
  // still waiting on the main queue.
  EXPECT_TRUE(fiam->names().empty());
  pumpAll();
  // Exact lists check the order as well, and that config_fetched, _exp_set and zcm_opened reached
  // nobody.
  EXPECT_EQ(fiam->names(), (std::vector<std::string>{"fiam_impression", "tag_fired"}));
  EXPECT_EQ(crash->names(), (std::vector<std::string>{"crash_breadcrumb", "tag_fired"}));
  EXPECT_TRUE(zcm->names().empty());
  EXPECT_FALSE(fiam->offMain);
  EXPECT_FALSE(crash->offMain);
  const Dictionary& parameters = fiam->messages.front().second;
  EXPECT_EQ(parameters.at("n"), Value(3));
  EXPECT_EQ(parameters.at("s"), Value("t"));
  // Not among the logged parameters: the event's origin is added on the way to the listener.
  EXPECT_EQ(parameters.at("_o"), Value("fiam"));

  // A second registration for an origin replaces the first.
  auto fiam2 = std::make_shared<RecordingListener>(*mainQueue);
  connector->registerAnalyticsListener(fiam2, "fiam");
  log("fiam", "again");
  pumpAll();
  EXPECT_EQ(fiam2->names(), std::vector<std::string>{"again"});
  // Still the two messages from before, so "again" went to the replacement alone.
  EXPECT_EQ(fiam->names().size(), 2u);

  // The engine listener goes with the last origin, and comes back new.
  connector->unregisterAnalyticsListenerWithOrigin("fiam");
  // crash is still registered, so the shared engine listener has to stay the same one.
  EXPECT_EQ(connector->logEventListener(), token);
  connector->unregisterAnalyticsListenerWithOrigin("crash");
  EXPECT_EQ(connector->logEventListener(), 0u);
  EXPECT_TRUE(connector->listeners().empty());
  log("crash", "unheard");
  pumpAll();
  EXPECT_EQ(crash->names().size(), 2u);
  connector->registerAnalyticsListener(crash, "crash");
  EXPECT_NE(connector->logEventListener(), 0u);
  // A different value shows that a new engine listener was made and the old one not picked up
  // again.
  EXPECT_NE(connector->logEventListener(), token);
  log("crash", "heard");
  pumpAll();
  EXPECT_EQ(crash->names().back(), "heard");

  // A connector that is gone reaches nobody.
  connector.reset();
  log("crash", "after_the_connector");
  pumpAll();
  // The last message is still "heard", so the event logged after the connector went away was not
  // delivered.
  EXPECT_EQ(crash->names().back(), "heard");
}

TEST_F(Connector, RegisteringWhileEventsAreDispatchedIsSafe) {
  // Stays registered for clx throughout, while the other thread touches only fiam and crash. One
  // origin is therefore left at all times, and the shared engine listener is not dropped during
  // the churn.
  auto steady = std::make_shared<RecordingListener>(*mainQueue);
  connector->registerAnalyticsListener(steady, "clx");
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    auto other = std::make_shared<RecordingListener>(*mainQueue);
    while (!stop) {
      connector->registerAnalyticsListener(other, "fiam");
      connector->registerAnalyticsListener(other, "crash");
      connector->unregisterAnalyticsListenerWithOrigin("fiam");
      connector->unregisterAnalyticsListenerWithOrigin("crash");
    }
  });
  for (int i = 0; i < 50; ++i) {
    VAZAnalytics::logInternalEventWithOrigin("clx", "tick", std::nullopt);
    VAZAnalytics::logInternalEventWithOrigin("app+tagm", "app_tick", std::nullopt);
    pumpAll();
  }
  // Must come before the join, as the other thread loops until it sees this flag.
  stop = true;
  churn.join();
  pumpAll();
  // Each of the 50 rounds logs one event from clx itself and one from the app, and both go to this
  // listener: 50 x 2 = 100. A lost or doubled delivery would change the count.
  EXPECT_EQ(steady->names().size(), 100u);
}

}  // namespace
}  // namespace measurement::test
