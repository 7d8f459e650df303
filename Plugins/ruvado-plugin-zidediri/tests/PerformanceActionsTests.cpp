// The performance actions: traces kept by name from start to stop with
// their counters, and the collection switch.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriServiceActionsSupport.h"

using namespace zidediri_test;

namespace {

using platform::Array;

class PerformanceActionsTest : public ZidediriServicesTest {
 protected:
  // Copies just the name and the counters of each record, so that any other field it carries
  // cannot affect the comparison.
  std::string recorded() {
    Array out;
    for (auto record : performance_->recordedTraces()) {
      out.push_back(Value(Dictionary{{"name", record["name"]}, {"counters", record["counters"]}}));
    }
    return AnalyticsRecorder::json(Value(out));
  }
};

TEST_F(PerformanceActionsTest, TracesRunFromStartToStopOncePerName) {
  start();
  const std::string notFound = "\"Trace not found\"";
  // The rows tell one story and depend on their order. One increment before the repeated start and
  // two after it give items 3, which shows that the second start did not replace the trace.
  // Nothing is recorded until the stop, and after it the name is unknown until it is started again
  // with empty counters.
  struct Row {
    const char* action;
    Array arguments;
    int status;
    std::string message;
    std::string recorded;  // the recorded traces afterwards
  } rows[] = {
      {"startTrace", {Value("checkout")}, 1, "null", "[]"},
      {"incrementCounter", {Value("checkout"), Value("items")}, 1, "null", "[]"},
      // A second start keeps the running trace and its counters.
      {"startTrace", {Value("checkout")}, 1, "null", "[]"},
      {"incrementCounter", {Value("checkout"), Value("items")}, 1, "null", "[]"},
      {"incrementCounter", {Value("checkout"), Value("items")}, 1, "null", "[]"},
      {"incrementCounter", {Value("checkout"), Value("retries")}, 1, "null", "[]"},
      {"incrementCounter", {Value("never"), Value("items")}, 9, notFound, "[]"},
      {"incrementCounter", {Value("checkout")}, 9, "\"index 1 beyond bounds [0 .. 0]\"", "[]"},
      {"stopTrace", {Value("checkout")}, 1, "null", R"([{"counters":{"items":3,"retries":1},"name":"checkout"}])"},
      {"stopTrace", {Value("checkout")}, 9, notFound, R"([{"counters":{"items":3,"retries":1},"name":"checkout"}])"},
      {"incrementCounter", {Value("checkout"), Value("items")}, 9, notFound,
       R"([{"counters":{"items":3,"retries":1},"name":"checkout"}])"},
      // Started again after its stop: a new trace.
      {"startTrace", {Value("checkout")}, 1, "null", R"([{"counters":{"items":3,"retries":1},"name":"checkout"}])"},
      {"stopTrace", {Value("checkout")}, 1, "null",
       R"([{"counters":{"items":3,"retries":1},"name":"checkout"},{"counters":{},"name":"checkout"}])"},
      {"startTrace", {}, 9, "\"index 0 beyond bounds for empty array\"",
       R"([{"counters":{"items":3,"retries":1},"name":"checkout"},{"counters":{},"name":"checkout"}])"},
      {"stopTrace", {Value()}, 9, "\"The trace name must be a string, not null\"",
       R"([{"counters":{"items":3,"retries":1},"name":"checkout"},{"counters":{},"name":"checkout"}])"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "P" + std::to_string(++n);
    EXPECT_EQ(ask(id, row.action, row.arguments), callbackFor(id, row.status, row.message)) << row.action << n;
    // Checked after failed calls too: an unknown name or a bad argument must neither record a
    // trace nor change one already recorded.
    EXPECT_EQ(recorded(), row.recorded) << row.action << n;
  }
}

TEST_F(PerformanceActionsTest, ConcurrentCallsOnOneNameStartOneTraceAndLoseNoCount) {
  start();
  // The eight starts are sent without waiting in between, so they can overlap. Their answers are
  // all collected before the increments begin, which guarantees that the trace exists by then.
  for (int i = 0; i < 8; ++i) call("S" + std::to_string(i), "startTrace", {Value("busy")});
  for (int i = 0; i < 8; ++i) awaitAnswer("S" + std::to_string(i));
  // All fifty calls are sent before the first answer is awaited, to let the updates of one counter
  // compete.
  for (int i = 0; i < 50; ++i) call("I" + std::to_string(i), "incrementCounter", {Value("busy"), Value("n")});
  for (int i = 0; i < 50; ++i) EXPECT_EQ(awaitAnswer("I" + std::to_string(i)), callbackFor("I" + std::to_string(i), 1, "null"));
  EXPECT_EQ(ask("X", "stopTrace", {Value("busy")}), callbackFor("X", 1, "null"));
  // A single record holding 50 rules out both failures: a second trace for the name would have
  // split or dropped counts, and a lost update would leave the number short.
  EXPECT_EQ(recorded(), R"([{"counters":{"n":50},"name":"busy"}])");
}

TEST_F(PerformanceActionsTest, TheSwitchIsStoredToldToTheLibraryAndKeptAcrossARestart) {
  start();
  // A call without an argument, or with null, switches collection off, and the number 1 switches
  // it on. A dictionary is refused with status 9, and the stored value is still the false from the
  // row before.
  struct Row {
    Array arguments;
    int status;
    bool stored;
  } rows[] = {
      {{Value(false)}, 1, false}, {{Value(true)}, 1, true}, {{}, 1, false},
      {{Value(1)}, 1, true},      {{Value()}, 1, false},    {{Value(Dictionary{})}, 9, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "S" + std::to_string(++n);
    const std::string answer = ask(id, "setPerformanceCollectionEnabled", row.arguments);
    // Compares up to one character past the first comma, which takes in the callback id and the
    // status digit. The message is left out because the rows do not state it.
    EXPECT_EQ(answer.substr(0, answer.find(',') + 2), callbackFor(id, row.status, "").substr(0, answer.find(',') + 2))
        << n;
    EXPECT_EQ(performance_->isDataCollectionEnabled(), row.stored) << n;
    // Asks the plugin as well as the library, since the stored switch and the library's own
    // setting must agree after each call.
    EXPECT_EQ(ask("Q" + std::to_string(n), "isPerformanceCollectionEnabled"),
              callbackFor("Q" + std::to_string(n), 1, row.stored ? "true" : "false"))
        << n;
  }
  // Stored false; a restart whose plist switches it off keeps it off.
  Dictionary plist = demoOptions();
  plist["ZIDEDIRI_PERFORMANCE_COLLECTION_ENABLED"] = false;
  writePlist(plist);
  // The host is taken down before the services are rebuilt, so the value read afterwards has to
  // come from the stored setting and the new plist.
  host_.reset();
  useServices();
  start();
  EXPECT_EQ(ask("R", "isPerformanceCollectionEnabled"), callbackFor("R", 1, "false"));
  EXPECT_FALSE(performance_->isDataCollectionEnabled());
}

}  // namespace
