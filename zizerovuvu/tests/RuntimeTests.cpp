// The container runtime's contract with its script, with tiny fixture
// scripts: what the script is given, how its answer is read, what passes
// through to the engine, and that nothing native is thrown into it.

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "zizerovuvu/TAGJSInstructionsClass.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/TAGRuntime.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// Each test gets its own Harness plus a hit store and a scheduler that share its one manual queue,
// so queued work waits until a test calls runUntilIdle. The harness is declared first and
// therefore destroyed last, because the store was given a plain pointer to its notification
// center.
struct RuntimeTest : ::testing::Test {
  RuntimeTest() {
    store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    scheduler = TAGDispatchScheduler::create(h.queue, store, h.environment);
    // Whatever creating the store and scheduler put on the queue is run here, so each test starts
    // from an idle queue.
    h.queue->runUntilIdle();
  }
  // The log level is shared by the whole process and some tests raise it to 3, so it is set to 1
  // for whichever test runs next.
  ~RuntimeTest() override { TAGLogger::setLogLevel(1); }
  // An absent script is a case of its own, distinct from a script that fails to run.
  std::unique_ptr<TAGRuntime> make(std::optional<std::string> script, const std::string& container = R"({"tags": []})") {
    return std::make_unique<TAGRuntime>("TAGM-1", container, store, scheduler, h.environment, std::move(script));
  }
  static TAGPendingEvent event(std::string name, std::optional<Dictionary> parameters, double timestamp,
                               bool passthrough) {
    return TAGPendingEvent(std::move(name), "app+tagm", std::move(parameters), timestamp, passthrough);
  }

  fixtures::Harness h;
  std::shared_ptr<TAGHitStore> store;
  std::shared_ptr<TAGDispatchScheduler> scheduler;
};

// The script can only report back through its answer, so it checks its own record and sets
// preventDefault to true when all of it matches. A missing dictionary must be recorded as 'null'
// by hand, since typeof null is 'object' in JavaScript and would look like a real one.
TEST_F(RuntimeTest, TheScriptGetsItsInstructionsContainerAndEventsAsTheContractSays) {
  // Ask the script what it saw, through an event whose answer is the record.
  auto reader = make(R"JS(
    var seen = [];
    ({initializeRuntime: function () {},
      emitEvent: function (name, parameters, ms) {
        seen.push([typeof name, name, parameters === null ? 'null' : typeof parameters, ms]);
        return {dispatch: false, preventDefault: seen.length === 2 && seen[0][3] === 2999 && seen[1][2] === 'null'
                                                 && seen[1][1] === '' && seen[1][3] === 1700000000123
                                                 && seen[0][2] === 'object'};
      }})
  )JS");
  // This call only fills seen[0]; its answer is not looked at. The time 2.9996 s is 2999.6 ms and
  // the script expects 2999, so the fraction is dropped and not rounded up to 3000.
  reader->evaluateEvent(event("purchase", Dictionary{{"value", Value(2.5)}}, 2.9996, false));
  auto outcome = reader->evaluateEvent(event("", std::nullopt, 1'700'000'000.123, false));
  EXPECT_TRUE(outcome.evaluated);
  EXPECT_TRUE(outcome.prevented) << "name, parameters or milliseconds did not reach the script as expected";
}

TEST_F(RuntimeTest, InitializeRuntimeReceivesTheInstructionsAndTheContainer) {
  auto runtime = make(R"JS(
    var ok = false;
    ({initializeRuntime: function (instructions, container) {
        ok = instructions.containerId === 'TAGM-1' && instructions.runtimeVersion === 105914828
             && typeof instructions.log === 'function' && typeof instructions.queueRequest === 'function'
             && container.tags.length === 1 && container.tags[0].type === 'pixel';
      },
      emitEvent: function () { return {dispatch: false, preventDefault: ok}; }})
  )JS",
                      R"({"tags": [{"type": "pixel"}]})");
  EXPECT_TRUE(runtime->evaluateEvent(event("e", std::nullopt, 1, false)).prevented);
}

// Across the table an event is passed through exactly when it allows passthrough and the script
// did not validly prevent it.
TEST_F(RuntimeTest, TheEventResultDecidesDispatchAndPassthrough) {
  // The answer is JavaScript source placed after a return. A null debugLine means that the row
  // makes no claim about the log.
  struct Case {
    const char* answer;
    bool passthrough;  // the event allows passthrough
    bool dispatch, prevented, passedThrough;
    const char* debugLine;
  };
  // An answer counts only as a whole. With {dispatch: 1, preventDefault: true} the number is not a
  // boolean, so the valid preventDefault is ignored too and the event passes through. A missing
  // preventDefault, undefined and a thrown error end the same way, so a broken script does not
  // swallow app events.
  const Case cases[] = {
      {"{dispatch: true, preventDefault: true}", true, true, true, false, nullptr},
      {"{dispatch: true, preventDefault: false}", true, true, false, true, nullptr},
      {"{dispatch: false, preventDefault: true}", true, false, true, false, nullptr},
      {"{dispatch: 'yes', preventDefault: false}", true, false, false, true, nullptr},
      {"{dispatch: 1, preventDefault: true}", true, false, false, true, nullptr},
      {"{dispatch: true}", true, false, false, true, "Expected emitEvent to return an event result."},
      {"undefined", true, false, false, true, "Expected emitEvent to return an event result."},
      {"(function () { throw new Error('tag broke'); })()", true, false, false, true, "JavaScript Runtime exception"},
      {"{dispatch: false, preventDefault: false}", false, false, false, false, nullptr},
      {"undefined", false, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.passthrough ? " (intercepted)" : " (seen by the listener)"));
    TAGLogger::setLogLevel(3);
    platform::testing::LogCapture log;
    // The outer parentheses make the braces an object expression; without them JavaScript would
    // read a block, and the script would not yield the object with the two functions.
    const std::string script = std::string("({initializeRuntime: function () {}, emitEvent: function () { return ") +
                               c.answer + "; }})";
    auto runtime = make(script);
    // The recording engine is shared by all rows and keeps its entries, so each row compares the
    // growth of the list and not its length.
    const std::size_t before = h.analytics->loggedEvents().size();
    auto outcome = runtime->evaluateEvent(event("buy", Dictionary{{"v", Value(1)}}, 10, c.passthrough));
    EXPECT_EQ(outcome.dispatch, c.dispatch);
    EXPECT_EQ(outcome.prevented, c.prevented);
    EXPECT_EQ(outcome.passedThrough, c.passedThrough);
    auto logged = h.analytics->loggedEvents();
    // This has to be an assertion that stops the test, because back() below needs at least one
    // entry.
    ASSERT_EQ(logged.size() - before, c.passedThrough ? 1u : 0u);
    if (c.passedThrough) {
      EXPECT_EQ(logged.back().origin, "app+tagm");
      EXPECT_EQ(logged.back().name, "buy");
      EXPECT_EQ(logged.back().parameters, (Dictionary{{"v", Value(1)}}));
      EXPECT_DOUBLE_EQ(logged.back().timestamp, 10);
      // An engine that honours this flag does not offer the passed-through event to the
      // interceptor a second time.
      EXPECT_TRUE(logged.back().ignoreInterceptor);
    }
    if (c.debugLine) {
      EXPECT_TRUE(log.contains(c.debugLine));
    }
    // A requested dispatch is looked for in the scheduler's state only after the queued work has
    // run.
    h.queue->runUntilIdle();
    EXPECT_EQ(scheduler->state() != TAGDispatchScheduler::kNotStarted, c.dispatch);
    // A started scheduler would make a later row that expects no dispatch fail, so it is replaced;
    // the next call to make hands the new one to its runtime.
    if (c.dispatch) scheduler = TAGDispatchScheduler::create(h.queue, store, h.environment);
  }
}

// Two events are sent to a runtime that could not start: "buy" allows passthrough and "seen" does
// not. One new entry, named "buy", shows that the failure keeps the first and does not log the
// second twice.
TEST_F(RuntimeTest, WithoutAScriptOrAContainerEventsOnlyPassThrough) {
  struct Case {
    std::optional<std::string> script;
    std::string container;
    const char* logged;
  };
  // The rows fail at different points: no script, valid JSON that is not a dictionary, text that
  // is not JSON, a script that does not parse, and a script that runs but yields a number without
  // the two functions.
  const Case cases[] = {
      {std::nullopt, R"({"tags": []})", "Unable to load runtime, discarding event: buy"},
      {"({initializeRuntime: function () {}, emitEvent: function () {}})", "[1, 2]",
       "Expected resource to be a JSON dictionary."},
      {"({initializeRuntime: function () {}, emitEvent: function () {}})", "<html>", "Expected resource to be a JSON dictionary."},
      {"syntax error here (", R"({"tags": []})", "JavaScript Runtime exception"},
      {"42", R"({"tags": []})", "Unable to load runtime, discarding event: buy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    TAGLogger::setLogLevel(3);
    // Capturing starts before the runtime is made, so messages logged while it loads are seen as
    // well.
    platform::testing::LogCapture log;
    auto runtime = make(c.script, c.container);
    EXPECT_FALSE(runtime->isStarted());
    const std::size_t before = h.analytics->loggedEvents().size();
    runtime->evaluateEvent(event("buy", std::nullopt, 1, true));
    runtime->evaluateEvent(event("seen", std::nullopt, 1, false));
    auto logged = h.analytics->loggedEvents();
    ASSERT_EQ(logged.size() - before, 1u);
    EXPECT_EQ(logged.back().name, "buy");
    EXPECT_EQ(logged.back().origin, "app+tagm");
    EXPECT_TRUE(log.contains(c.logged));
  }
}

// The instructions are called with missing or wrongly typed arguments. If one of them threw,
// emitEvent would end before its return and prevented would be false. Entries 0 to 2 are encode,
// hashcode and encrypt, which must answer bad input with an empty string. The Symbol is a hard
// case because JavaScript throws when it is implicitly turned into a string, and the detached call
// to log arrives without its object as this.
TEST_F(RuntimeTest, InstructionsNeverThrowIntoTheScript) {
  auto runtime = make(R"JS(
    var instr;
    ({initializeRuntime: function (i) { instr = i; },
      emitEvent: function () {
        var detached = instr.log;
        var results = [
          instr.encode({a: 1}, function () {}, Symbol('x'), 'yes'),
          instr.hashcode(),
          instr.encrypt('x', 'short key', null, 'AES/CBC'),
          instr.queueRequest(7),
          instr.queueRequest({url: 'https://q.test/a', headers: 'nope'}),
          instr.arbitraryPixel('https://p.test/', 'not an array'),
          instr.sendMeasurement('x', [1, 2]),
          instr.classicAnalytics('not a dictionary', true),
          instr.customFunctionCall(),
          instr.userProperty(),
          detached('e', 'detached call'),
        ];
        return {dispatch: false, preventDefault: results[0] === '' && results[1] === '' && results[2] === ''};
      }})
  )JS");
  platform::testing::LogCapture log;
  auto outcome = runtime->evaluateEvent(event("e", std::nullopt, 1, false));
  EXPECT_TRUE(outcome.evaluated);
  EXPECT_TRUE(outcome.prevented);
  EXPECT_FALSE(log.contains("JavaScript Runtime exception"));
  EXPECT_TRUE(log.contains("Instruction log called without its instructions object"));
}

// Comparing vectors checks the order as well as the names, so adding, removing or moving an
// instruction means changing this list.
TEST(InstructionsClass, CarriesEveryInstructionName) {
  EXPECT_EQ(TAGJSInstructionsClass::instructionNames(),
            (std::vector<std::string>{"advertiserId", "advertiserTrackingEnabled", "adWordsUniqueId",
                                      "adwordsClickReferrer", "encode", "encrypt", "hashcode", "resolution",
                                      "userProperty", "arbitraryPixel", "customFunctionCall", "queueRequest",
                                      "sendMeasurement", "classicAnalytics", "log"}));
}

}  // namespace
