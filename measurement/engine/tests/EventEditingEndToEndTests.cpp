// Server-side event editing through the whole engine: a config that carries
// a program edits and creates events before they are stored, and the upload
// carries the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/script/tests/support/ProgramBuilder.h"

using namespace measurement;
using namespace measurement::test;

namespace {

using namespace scripttest;

// A whole event as the service or the database holds it: name, times and
// every parameter with its wire type.
struct EventView {
  std::string name;
  std::int64_t timestamp = 0;
  std::int64_t previousTimestamp = 0;
  std::map<std::string, std::string> parameters;
  // Compares name, both times and the full parameter map, so a single EXPECT_EQ catches a
  // parameter that was added, lost or changed. The map sorts by name, so the order on the wire
  // does not matter.
  bool operator==(const EventView&) const = default;
};

// GoogleTest finds this overload through the namespace of EventView and prints a failed comparison
// as readable text instead of raw bytes.
void PrintTo(const EventView& view, std::ostream* os) {
  *os << view.name << " @" << view.timestamp << " prev " << view.previousTimestamp << " {";
  for (const auto& [name, value] : view.parameters) *os << " " << name << "=" << value;
  *os << " }";
}

// Declared ahead because itemsText and paramText call each other: an item's member may itself hold
// items.
std::string paramText(const VAZPBEventParam& param);

// Writes the nested parameters in their stored order, for example [id=s:x;price=d:2.500000;]. A
// parameter with no nested entries gives "[]".
std::string itemsText(const VAZPBEventParam& param) {
  std::string out = "[";
  for (const auto& item : NANOGetArray<VAZPBEventParam>(param, EventParamField::kParamValue).value_or(std::vector<VAZPBEventParam>{})) {
    out += NANOGetString(item, EventParamField::kName).value_or("") + "=" + paramText(item) + ";";
  }
  return out + "]";
}

// The prefix keeps the wire type in the text, so the integer 5 ("i:5") and the double 5
// ("d:5.000000") compare as different. A parameter with none of the three scalar fields falls
// through to the items form.
std::string paramText(const VAZPBEventParam& param) {
  if (NANOHasField(param, EventParamField::kStringValue)) return "s:" + NANOGetString(param, EventParamField::kStringValue).value_or("");
  if (NANOHasField(param, EventParamField::kIntValue)) return "i:" + std::to_string(NANOGetInt64(param, EventParamField::kIntValue));
  if (NANOHasField(param, EventParamField::kDoubleValue)) return "d:" + std::to_string(NANOGetDouble(param, EventParamField::kDoubleValue));
  return "items:" + itemsText(param);
}

// Flattens a protobuf event for comparison. Missing arrays and names turn into empty values, so a
// malformed event shows up as a mismatch rather than a crash. If a parameter name occurs twice,
// the later one wins in the map.
EventView viewOf(const VAZPBEvent& event) {
  EventView view{NANOGetString(event, EventField::kName).value_or(""), NANOGetInt64(event, EventField::kTimestampMillis), NANOGetInt64(event, EventField::kPreviousTimestampMillis), {}};
  for (const auto& param : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    view.parameters[NANOGetString(param, EventParamField::kName).value_or("")] = paramText(param);
  }
  return view;
}

// Reads the table on the engine's worker and returns the events in the order they were inserted. A
// failed query gives an empty list and a row that cannot be decoded is left out, so callers check
// the size before they index.
std::vector<VAZRawEventData> storedRawEvents(EngineHarness& engine) {
  std::vector<VAZRawEventData> out;
  engine.onWorker([&](VAZMeasurement& centre) {
    platform::Error error;
    // SQLite leaves an implicit rowid out of "*", so it is named here in addition.
    auto rows = centre.database()->sqliteStore().recordsForQuery("SELECT rowid, * FROM raw_events ORDER BY rowid",
                                                                  {}, &error);
    for (const auto& row : rows.value_or(std::vector<VAZRecord>{})) {
      if (auto data = centre.database()->rawEventDataFromDictionary(row, &error)) out.push_back(*data);
    }
  });
  return out;
}

// Collects across the bundles uploaded so far, in upload order, not just from the latest one.
std::vector<VAZPBEvent> uploadedEventsNamed(EngineHarness& engine, const std::string& name) {
  std::vector<VAZPBEvent> out;
  for (const auto& bundle : engine.uploadedBundles()) {
    for (auto& event : eventsNamed(bundle, name)) out.push_back(std::move(event));
  }
  return out;
}

// Opening statements shared by the editing programs below. The script function reg takes a rule
// object r and registers its "cb" member as the callback, passing r itself along.
Nodes editingPrelude() {
  return {let("registerCallback", require("internal.registerCallback")),
          let("logEvent", require("internal.eventLogger")),
          defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})};
}

// A rule is an object with a type and a callback; the callback receives the event as e, so a body
// reaches it through get("e").
Node editRule(const Nodes& body) { return object({str("type"), str("edit"), str("cb"), fn("rule", {"e"}, body)}); }

// Builds a program with two rules that depend on each other. The edit rule renames level_up, and
// the create rule tests for the new name, so "bonus" appears only if creation sees the edited
// event.
VAZPBProgram renamingProgram() {
  auto rule = [](const std::string& type, const Nodes& body) {
    return object({str("type"), str(type), str("cb"), fn("rule", {"e"}, body)});
  };
  auto ev = [](const std::string& method, const Nodes& args) { return apply(get("e"), method, args); };
  Nodes statements = {
      let("registerCallback", require("internal.registerCallback")),
      let("logEvent", require("internal.eventLogger")),
      defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})};
  // level_up becomes level_reached; create rules see the edited event, and
  // each level_reached also logs a "bonus".
  auto ifNamed = [&](const std::string& name, const Nodes& then) {
    // The branch is handed over quoted, as statements for If to run when the names are equal,
    // rather than as a value worked out beforehand.
    return op("If", {op("IdentityEquals", {ev("getEventName", {}), str(name)}), quote(then)});
  };
  return program(statements,
                 {Activity{"reg",
                           {rule("edit", {ifNamed("level_up", {ev("setEventName", {str("level_reached")})}), ret(num(0))}),
                            rule("create", {ifNamed("level_reached", {call("logEvent", {str("bonus"), ev("getTimestamp", {}),
                                                                          object({str("points"), num(5)})})})})}}});
}

TEST(EventEditingEndToEnd, AServerProgramEditsAndCreatesEventsBeforeTheyAreStored) {
  EngineHarness engine;
  engine.config = serverConfig({});
  // The program travels inside the config, so it has to be in place before the start that fetches
  // it.
  NANOSetArray(*engine.config, MeasurementConfigField::kDynamicEventEditing, std::vector<VAZPBProgram>{renamingProgram()});
  engine.start();
  // The first pass fetches the config (and with it the program).
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  // The fake clock counts seconds and events carry milliseconds. Nothing advances the clock
  // between here and the two log calls, so the three expected events share this one time.
  const std::int64_t loggedAt = static_cast<std::int64_t>(engine.clock->now() * 1000);
  engine.logEvent("level_up", {{"level", platform::Value(3)}});
  engine.logEvent("other");
  // Taken after logging, so that the wait below ends on a new request and not on the config
  // traffic already counted.
  const std::size_t seen = engine.server.requestCount();
  ASSERT_TRUE(engine.advanceUntilRequests(seen + 1, 7200, 5));
  engine.settleNetwork();

  std::vector<EventView> uploaded;
  for (const auto& bundle : engine.uploadedBundles()) {
    for (const auto& event : NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{})) {
      EventView view = viewOf(event);
      // Names starting with an underscore are the engine's own events. They are dropped so that
      // the list holds just what the test logged and what the program created.
      if (view.name.rfind("_", 0) != 0) uploaded.push_back(std::move(view));
    }
  }
  // The renamed event keeps everything else; the created one carries what
  // the program gave it and its origin; the other event is untouched.
  const std::vector<EventView> expected = {
      {"level_reached", loggedAt, 0, {{"_o", "s:app"}, {"level", "i:3"}}},
      {"bonus", loggedAt, 0, {{"_o", "s:app"}, {"points", "d:5.000000"}}},
      {"other", loggedAt, 0, {{"_o", "s:app"}}},
  };
  // The order counts as well: the created event stands right after the one that caused it. Its
  // points arrive as a double because the number comes from the script, while level keeps the
  // integer type it was logged with.
  EXPECT_EQ(uploaded, expected);
}

}  // namespace

namespace {

// An edit rule that sets one parameter on the events whose "variant" is "b".
VAZPBProgram notingProgram() {
  // Calls a method on the callback's argument e; the rule reads "variant" with it and writes
  // "note".
  auto ev = [](const std::string& method, const Nodes& args) { return apply(get("e"), method, args); };
  return program(editingPrelude(),
                 {Activity{"reg",
                           {editRule({op("If", {op("IdentityEquals", {ev("getParamValue", {str("variant")}), str("b")}),
                                                quote({ev("setParamValue", {str("note"), str("edited")})})}),
                                      ret(num(0))})}}});
}

TEST(EventEditingEndToEnd, AnEditedEventIsStoredAndUploadedWithTheProgramsChangeAndNothingElse) {
  // Each case logs the same event twice at the same moment, as "a" and as
  // "b": the program leaves the first alone and edits the second.
  struct Case {
    // The name labels a failure, and log sends one "shop" event with the given variant, so both
    // variants take the same route into the engine.
    const char* name;
    std::function<void(EngineHarness&, const char* variant)> log;
  } cases[] = {
      {"a public event", [](EngineHarness& engine, const char* variant) {
         engine.logEvent("shop", {{"variant", platform::Value(variant)}, {"count", platform::Value(2)}});
       }},
      {"an event carrying the engine's screen and internal parameters",
       [](EngineHarness& engine, const char* variant) {
         // Goes straight to the worker's entry point, because the public call in the first case
         // has no place for screen parameters, a prebuilt internal parameter or the realtime flag.
         engine.onWorker([&](VAZMeasurement& centre) {
           auto event = VAZEvent::initWithOrigin(
               "app", true, "shop", engine.clock->now(), 0,
               VAZRawParametersFromDictionary({{"variant", platform::Value(variant)}, {"price", platform::Value(2.5)}}));
           // A failed ASSERT returns from this lambda alone, not from the test. The event would
           // then be missing, and the count of stored rows below would stop the case.
           ASSERT_TRUE(event);
           ASSERT_TRUE(event->addScreenParameters(VAZRawParametersFromDictionary(
               {{"_sc", platform::Value("CheckoutView")}, {"_si", platform::Value(std::int64_t{-4242})}})));
           event->applyParameters(VAZRawParametersFromDictionary({{"_et", platform::Value(std::int64_t{7})}}));
           // Set so that the comparison of the flag below checks a value other than the plain
           // event's.
           event->setRealtime(true);
           centre.handleEventOnWorkerQueue(*event);
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case keeps stored rows, log codes and uploads of one case out of the
    // next.
    EngineHarness engine;
    engine.config = serverConfig({});
    NANOSetArray(*engine.config, MeasurementConfigField::kDynamicEventEditing, std::vector<VAZPBProgram>{notingProgram()});
    engine.start();
    ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
    engine.settleNetwork();
    ASSERT_TRUE(engine.rec.hasCode(29027));

    // Starting the engine may store events of its own, so the two new rows are found relative to
    // this count: "a" at before, "b" at before + 1.
    const std::size_t before = storedRawEvents(engine).size();
    c.log(engine, "a");
    c.log(engine, "b");
    auto raw = storedRawEvents(engine);
    ASSERT_EQ(raw.size(), before + 2);
    const VAZEvent& unedited = raw[before].rawEvent();
    const VAZEvent& edited = raw[before + 1].rawEvent();
    // Code 23223 is what a failed edit logs. Without this check an edit that was given up could
    // look like a plain mismatch.
    EXPECT_FALSE(engine.rec.hasCode(23223));

    // The expectation is the stored twin plus the two known differences. Whatever the engine adds
    // by itself is compared too, without being listed here.
    EventView expected = viewOf(unedited.protoEvent());
    expected.parameters["variant"] = "s:b";
    expected.parameters["note"] = "s:edited";
    EXPECT_EQ(viewOf(edited.protoEvent()), expected);
    // Origin, realtime flag and metadata fingerprint are not part of EventView, so a change to
    // them by the edit would go unnoticed without these three checks.
    EXPECT_EQ(edited.origin(), unedited.origin());
    EXPECT_EQ(edited.isRealtime(), unedited.isRealtime());
    EXPECT_EQ(raw[before + 1].metadataFingerprint(), raw[before].metadataFingerprint());

    const std::size_t seen = engine.server.requestCount();
    ASSERT_TRUE(engine.advanceUntilRequests(seen + 1, 7200, 5));
    engine.settleNetwork();
    auto uploaded = uploadedEventsNamed(engine, "shop");
    ASSERT_EQ(uploaded.size(), 2u);
    EventView first = viewOf(uploaded[0]);
    EventView second = viewOf(uploaded[1]);
    // Puts the unedited event first, whichever way round the upload delivered them.
    if (first.parameters["variant"] == "s:b") std::swap(first, second);
    // Bundling links the second "shop" to the first one's time.
    EventView expectedUpload = first;
    // Both events were logged at the same moment, so the previous time of the second equals its
    // own timestamp.
    expectedUpload.previousTimestamp = first.timestamp;
    expectedUpload.parameters["variant"] = "s:b";
    expectedUpload.parameters["note"] = "s:edited";
    EXPECT_EQ(second, expectedUpload);
    // The unedited event must leave the device exactly as it was stored, with a previous time
    // still untouched by bundling.
    EXPECT_EQ(first, viewOf(unedited.protoEvent()));
  }
}

}  // namespace

namespace {

// An edit rule that loops over a near-limit regular expression on every
// event before it would set a parameter.
VAZPBProgram slowMatchingProgram() {
  // The closing "!" makes the match impossible, but a backtracking matcher finds that out only
  // after trying the ways to split the run of letters into groups. For 20 letters that is 2^19, or
  // 524288, and one more letter would double it.
  const Node slowMatch = apply(str(std::string(20, 'a') + "!"), "match", {str("(a+)+$")});
  // The loop counts i from 0 to 1000 and runs one slow match per round. The edit stands after the
  // loop, so "note" on a stored event would mean that the loop had been allowed to finish.
  Nodes body = {let("i", num(0)),
                op("While", {op("LessThan", {get("i"), num(1000)}), assign("i", op("Add", {get("i"), num(1)})),
                             boolean(false), quote({slowMatch})}),
                apply(get("e"), "setParamValue", {str("note"), str("edited")}), ret(num(0))};
  return program(editingPrelude(), {Activity{"reg", {editRule(body)}}});
}

TEST(EventEditingEndToEnd, AProgramLoopingOverSlowMatchesCostsEachEventAFractionOfASecond) {
  EngineHarness engine;
  engine.config = serverConfig({});
  NANOSetArray(*engine.config, MeasurementConfigField::kDynamicEventEditing, std::vector<VAZPBProgram>{slowMatchingProgram()});
  engine.start();
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  ASSERT_TRUE(engine.rec.hasCode(29027));

  const std::size_t before = storedRawEvents(engine).size();
  const std::int64_t loggedAt = static_cast<std::int64_t>(engine.clock->now() * 1000);
  std::vector<EventView> expected;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "shop_" + std::to_string(i);
    // Measured with the real clock, since the matching burns processor time that the engine's fake
    // clock does not see.
    const auto start = std::chrono::steady_clock::now();
    engine.logEvent(name, {{"count", platform::Value(i)}});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // No "note" here: an edit that is cut short must leave the event as logged, and its failure
    // must not spoil the events after it.
    expected.push_back({name, loggedAt, 0, {{"_o", "s:app"}, {"count", "i:" + std::to_string(i)}}});
  }
  // Each edit failed and each event is stored as it was logged.
  auto raw = storedRawEvents(engine);
  ASSERT_EQ(raw.size(), before + 3);
  std::vector<EventView> stored;
  for (std::size_t i = before; i < raw.size(); ++i) stored.push_back(viewOf(raw[i].rawEvent().protoEvent()));
  EXPECT_EQ(stored, expected);
  std::vector<std::string> failures;
  // Log lines pass through the recorder's own queue, so it is drained before they are read;
  // otherwise the latest failures could be missing.
  engine.rec.queue->runUntilIdle();
  for (const auto& line : engine.rec.logger->lines()) {
    if (line.code == 23223) failures.push_back(line.message);
  }
  // The exact list shows one failure per event. The program is tried again for the next event
  // rather than being switched off after the first failure.
  EXPECT_EQ(failures, (std::vector<std::string>{"Event editing failed. Event name: shop_0",
                                                "Event editing failed. Event name: shop_1",
                                                "Event editing failed. Event name: shop_2"}));

  const std::size_t seen = engine.server.requestCount();
  ASSERT_TRUE(engine.advanceUntilRequests(seen + 1, 7200, 5));
  engine.settleNetwork();
  std::vector<EventView> uploaded;
  // Asking name by name puts the result in logging order, so the comparison does not depend on how
  // the upload arranged the events.
  for (int i = 0; i < 3; ++i) {
    for (const auto& event : uploadedEventsNamed(engine, "shop_" + std::to_string(i))) uploaded.push_back(viewOf(event));
  }
  EXPECT_EQ(uploaded, expected);
}

}  // namespace
