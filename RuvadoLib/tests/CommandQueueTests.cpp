#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BridgeFixture.h"
#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Utf16.h"
#include "platform/testing/LogCapture.h"

using namespace ruvado_test;
using platform::Value;

namespace {

class CommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory.registerClass<EchoPlugin>("EchoPlugin");
    host = TestHost::make(factory, clock);
    host->registry->setPluginsMap({{"echo", "EchoPlugin"}, {"ghost", "MissingClass"}});
  }
  void TearDown() override {
    platform::dispatch::runUntilIdle();  // let stray turns finish
  }

  std::shared_ptr<EchoPlugin> echo() {
    return std::static_pointer_cast<EchoPlugin>(host->getCommandInstance("echo"));
  }
  // Records the callback id of every command the plugin serves.
  std::vector<std::string>& recordOrder() {
    echo()->onCall = [this](const RVDInvokedUrlCommand& c) { order.push_back(c.callbackId().value_or("-")); };
    return order;
  }
  bool waitForScripts(std::size_t n, double timeout = 5) {
    return platform::dispatch::runUntil([&] { return host->engine->scriptCount() >= n; }, timeout);
  }
  static std::string call(const std::string& id, const std::string& service, const std::string& action,
                          const std::string& args = "[]") {
    return "[\"" + id + "\",\"" + service + "\",\"" + action + "\"," + args + "]";
  }

  RVDPluginFactory factory;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<TestHost> host;
  std::vector<std::string> order;
  platform::testing::LogCapture log;
};

TEST_F(CommandQueueTest, FindsThePluginByServiceNameInAnyCaseAndMakesItOnce) {
  const int initializedBefore = EchoPlugin::initializeCount.load();
  for (const char* service : {"Echo", "ECHO", "echo"}) {
    EXPECT_TRUE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("cb1"), service, "echo"))) << service;
  }
  EXPECT_EQ(EchoPlugin::initializeCount.load() - initializedBefore, 1);
  EXPECT_EQ(host->registry->pluginObjects().size(), 1u);
  auto plugin = echo();
  EXPECT_EQ(plugin->calls.load(), 3);
  EXPECT_EQ(plugin->className(), "EchoPlugin");
  EXPECT_EQ(plugin->commandDelegate(), host->delegate);
  EXPECT_EQ(plugin->viewController(), host);

  // Not inside a slice: the answers come on a later turn, together.
  EXPECT_EQ(host->engine->scriptCount(), 0u);
  ASSERT_TRUE(waitForScripts(1));
  const std::string answer = callbackFor("cb1", 1, "\"ok\"");
  EXPECT_EQ(host->engine->scripts(), std::vector<std::string>{callbacksOfOneTurn({answer, answer, answer})});
}

TEST_F(CommandQueueTest, CallsThatCannotBeDispatchedLogAndAnswerTheErrorCallbackOnce) {
  struct Case {
    const char* service;
    const char* action;
    std::vector<std::string> lines;
    std::string answer;  // the whole callback script the page gets
  };
  const std::vector<Case> cases = {
      {"", "echo", {"ERROR: Classname and/or methodName not found for command."},
       callbackFor("cb", 2, "\"class not found\"")},
      {"Echo", "", {"ERROR: Classname and/or methodName not found for command."},
       callbackFor("cb", 7, "\"invalid action\"")},
      {"Unknown", "echo",
       {"ERROR: Plugin 'Unknown' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."},
       callbackFor("cb", 2, "\"class not found\"")},
      {"Ghost", "echo",
       {"RVDPlugin class MissingClass (pluginName: Ghost) does not exist.",
        "ERROR: Plugin 'Ghost' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."},
       callbackFor("cb", 2, "\"class not found\"")},
      {"Echo", "nope", {"ERROR: Method 'nope:' not defined in Plugin 'Echo'"},
       callbackFor("cb", 7, "\"invalid action\"")},
      // Action names are exact.
      {"Echo", "ECHO", {"ERROR: Method 'ECHO:' not defined in Plugin 'Echo'"},
       callbackFor("cb", 7, "\"invalid action\"")},
  };
  for (const auto& c : cases) {
    log.clear();
    host->engine->clearScripts();
    EXPECT_FALSE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("cb"), c.service, c.action)))
        << c.service << "." << c.action;
    EXPECT_EQ(log.lines(), c.lines) << c.service << "." << c.action;
    platform::dispatch::runUntilIdle();
    EXPECT_EQ(host->engine->scripts(), std::vector<std::string>{c.answer})
        << c.service << "." << c.action;
  }
}

TEST_F(CommandQueueTest, CallsWithoutCallbacksThatFailAnswerNothing) {
  EXPECT_FALSE(host->queue->execute(RVDInvokedUrlCommand({}, std::nullopt, "Unknown", "echo")));
  EXPECT_FALSE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("INVALID"), "Echo", "nope")));
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(host->engine->scriptCount(), 0u);
  EXPECT_FALSE(log.contains("Invalid callback id received by sendPluginResult"));
}

// Every way a batched call can fail, each answered once with its status and
// message, and the batch goes on with the call after it.
TEST_F(CommandQueueTest, FailedCallsInABatchEachGetOneWholeErrorAnswer) {
  struct Case {
    const char* name;
    std::string command;
    std::string answer;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"unknown service", call("a", "Nowhere", "echo"), callbackFor("a", 2, "\"class not found\""),
       "ERROR: Plugin 'Nowhere' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."},
      {"unknown action", call("a", "Echo", "teleport"), callbackFor("a", 7, "\"invalid action\""),
       "ERROR: Method 'teleport:' not defined in Plugin 'Echo'"},
      {"arguments not an array", call("a", "Echo", "echo", "{\"x\":1}"),
       callbackFor("a", 8, "\"malformed arguments\""), "FAILED pluginJSON = [\"a\",\"Echo\",\"echo\",{\"x\":1}]"},
      {"service not a string", "[\"a\",7,\"echo\",[]]", callbackFor("a", 8, "\"malformed arguments\""),
       "FAILED pluginJSON = [\"a\",7,\"echo\",[]]"},
      {"too few parts", "[\"a\",\"Echo\",\"echo\"]", callbackFor("a", 8, "\"malformed arguments\""),
       "FAILED pluginJSON = [\"a\",\"Echo\",\"echo\"]"},
      {"action that throws", call("a", "Echo", "fail"), callbackFor("a", 9, "\"plugin failure\""),
       "ERROR: Method 'fail:' of Plugin 'Echo' threw: plugin failure"},
      {"string where a number is needed", call("a", "Echo", "double", "[\"7\"]"),
       callbackFor("a", 8, "\"argument 0 must be a number\""),
       "ERROR: Method 'double:' of Plugin 'Echo' threw: argument 0 must be a number"},
      {"object where a number is needed", call("a", "Echo", "double", "[{}]"),
       callbackFor("a", 8, "\"argument 0 must be a number\""),
       "ERROR: Method 'double:' of Plugin 'Echo' threw: argument 0 must be a number"},
      {"missing number", call("a", "Echo", "double", "[]"), callbackFor("a", 8, "\"argument 0 must be a number\""),
       "ERROR: Method 'double:' of Plugin 'Echo' threw: argument 0 must be a number"},
      {"answer then throw", call("a", "Echo", "answerThenFail"), callbackFor("a", 1, "\"done\""),
       "ERROR: Method 'answerThenFail:' of Plugin 'Echo' threw: failure after the answer"},
  };
  for (const auto& c : cases) {
    log.clear();
    host->engine->clearScripts();
    host->queue->enqueueCommandBatch("[" + c.command + "," + call("b", "Echo", "double", "[21]") + "]");
    host->queue->executePending();
    platform::dispatch::runUntilIdle();
    EXPECT_EQ(host->engine->scripts(), (std::vector<std::string>{c.answer, callbackFor("b", 1, "42")})) << c.name;
    EXPECT_TRUE(log.contains(c.logLine)) << c.name;
  }
}

TEST_F(CommandQueueTest, PageSuppliedNamesAreLoggedCut) {
  const std::string longName(200000, 'n');
  const std::string cut = std::string(1024, 'n') + "[...]";
  host->registry->setPluginsMap({{"echo", "EchoPlugin"}, {longName, "MissingClass"}});
  struct Case {
    std::string service, action;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"Unknown" + longName, "echo",
       {"ERROR: Plugin 'Unknown" + std::string(1017, 'n') +
        "[...]' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."}},
      {longName, "echo",
       {"RVDPlugin class MissingClass (pluginName: " + cut + ") does not exist.",
        "ERROR: Plugin '" + cut + "' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."}},
      // The action name is cut with its colon.
      {"Echo", longName, {"ERROR: Method '" + cut + "' not defined in Plugin 'Echo'"}},
      // Cut by UTF-16 units, never inside a character.
      {"\xc3\xa9" + std::string(1100, 'e'), "echo",
       {"ERROR: Plugin '\xc3\xa9" + std::string(1023, 'e') +
        "[...]' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."}},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_FALSE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("cb"), c.service, c.action)));
    EXPECT_EQ(log.lines(), c.lines) << c.service.substr(0, 20) << "." << c.action.substr(0, 20);
  }
}

TEST(LoggableCommandText, IsTheCompactJsonCutWithoutWritingItWhole) {
  // Whatever the shape, the text is the compact JSON's first 1024 units
  // plus "[...]", or the whole JSON when it is short enough.
  Value manyElements(platform::Array(300000, Value("ab")));
  platform::Dictionary longKey{{std::string(5000, 'k'), Value(1)}, {"a", Value(true)}};
  platform::Dictionary nested{{"x", Value(platform::Array{Value(1.5), Value(), Value(-7)})}, {"y", Value("q\"\n")}};
  const std::string wide = "\xf0\x9f\x98\x80";  // two units each
  const Value cases[] = {
      manyElements,
      Value(platform::Array{Value("cb"), Value(longKey)}),
      Value(nested),
      Value(platform::Array{Value("cb"), Value([&] {
                              std::string s;
                              for (int i = 0; i < 600; ++i) s += wide;
                              return s;
                            }())}),
      Value(platform::Array{Value(std::string(3000, '"'))}),  // escapes double the text
  };
  for (const Value& v : cases) {
    const std::string json = platform::json::write(v).value();
    const std::string expected = platform::utf16Length(json) > 1024
                                     ? platform::truncateUtf16(json, 1024) + "[...]"
                                     : json;
    EXPECT_EQ(RVDCommandQueue::loggableCommandText(v), expected) << json.substr(0, 40);
  }
  // Text the JSON writer refuses is still logged, with U+FFFD for bad bytes.
  EXPECT_EQ(RVDCommandQueue::loggableCommandText(Value(platform::Array{Value("a\xff")})), "[\"a\xef\xbf\xbd\"]");
}

TEST_F(CommandQueueTest, ActionThatThrowsIsLoggedAndTheBatchGoesOn) {
  host->queue->enqueueCommandBatch("[" + call("a", "Echo", "fail") + "," + call("b", "Echo", "echo") + "]");
  host->queue->executePending();
  EXPECT_TRUE(log.contains("ERROR: Method 'fail:' of Plugin 'Echo' threw: plugin failure"));
  EXPECT_FALSE(log.contains("FAILED pluginJSON"));
  EXPECT_FALSE(host->queue->currentlyExecuting());
  EXPECT_EQ(host->engine->scripts(),
            (std::vector<std::string>{callbackFor("a", 9, "\"plugin failure\""), callbackFor("b", 1, "\"ok\"")}));
}

TEST_F(CommandQueueTest, PluginThatCannotBeMadeIsLoggedNotThrown) {
  struct Unbuildable : RVDPlugin {
    Unbuildable() { throw std::runtime_error("no device"); }
  };
  factory.registerClass<Unbuildable>("Unbuildable");
  host->registry->setPluginsMap({{"echo", "EchoPlugin"}, {"broken", "Unbuildable"}});
  EXPECT_FALSE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("cb"), "Broken", "any")));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR: Plugin 'Broken' could not be made: no device",
                             "ERROR: Plugin 'Broken' not found, or is not a RVDPlugin. Check your plugin mapping in "
                             "config.xml."}));
}

TEST_F(CommandQueueTest, AnswerInsideTheSliceGoesOutAtOnceAndLaterAnswersFollow) {
  host->queue->enqueueCommandBatch("[" + call("bg", "Echo", "echoInBackground") + "," +
                                   call("later", "Echo", "echoLater") + "," + call("now", "Echo", "echo") + "]");
  host->queue->executePending();
  // The answer given inside its action has gone out at once, the one posted
  // to the main loop not yet. The background thread may have answered
  // before "now" did: then its answer went out just before, as sent.
  const std::string now = callbackFor("now", 1, "\"ok\""), background = callbackFor("bg", 1, "\"background\""),
                    later = callbackFor("later", 1, "\"later\"");
  const auto atOnce = host->engine->scripts();
  ASSERT_FALSE(atOnce.empty());
  EXPECT_EQ(atOnce.back(), now);
  EXPECT_TRUE(atOnce.size() == 1 || (atOnce.size() == 2 && atOnce[0] == background)) << atOnce.size();
  // The others come in one later turn or in two, whichever their senders
  // reach first.
  ASSERT_TRUE(platform::dispatch::runUntil(
      [&] {
        std::string text;
        for (const auto& script : host->engine->scripts()) text += script;
        return text.find(background) != std::string::npos && text.find(later) != std::string::npos;
      },
      5));
  EXPECT_FALSE(host->engine->evaluatedOffMain());
}

TEST_F(CommandQueueTest, LongBatchParsedInTheBackgroundRunsBeforeALaterShortOne) {
  auto& calls = recordOrder();
  // Over 4096 UTF-16 units: parsed off the main thread.
  const std::string big(5000, 'x');
  host->queue->enqueueCommandBatch("[" + call("long1", "Echo", "noAnswer", "[\"" + big + "\"]") + "," +
                                   call("long2", "Echo", "noAnswer") + "]");
  host->queue->enqueueCommandBatch("[" + call("short", "Echo", "noAnswer") + "]");
  host->queue->executePending();
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return calls.size() == 3; }, 5));
  EXPECT_EQ(calls, (std::vector<std::string>{"long1", "long2", "short"}));
}

TEST_F(CommandQueueTest, ShortBatchIsMeasuredInUtf16UnitsNotBytes) {
  auto& calls = recordOrder();
  // 3000 two-byte characters: 6000 bytes but fewer than 4096 units, so the
  // batch is parsed and run in the same call.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\xc3\xa9";
  host->queue->enqueueCommandBatch("[" + call("inline", "Echo", "noAnswer", "[\"" + text + "\"]") + "]");
  host->queue->executePending();
  EXPECT_EQ(calls, std::vector<std::string>{"inline"});
}

TEST_F(CommandQueueTest, BatchesWithNothingToRunLeaveTheLine) {
  // Each of these once could stop every batch behind it.
  const std::vector<std::string> batches = {
      "[]",
      "{}",
      "[[",
      "not json",
      "[\"" + std::string(5000, 'y'),  // unparsable and long: parsed in the background
  };
  for (const auto& batch : batches) {
    order.clear();
    auto& calls = recordOrder();
    host->queue->enqueueCommandBatch(batch);
    host->queue->enqueueCommandBatch("[" + call("after", "Echo", "noAnswer") + "]");
    host->queue->executePending();
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return calls.size() == 1; }, 5)) << batch.substr(0, 20);
    EXPECT_EQ(calls, std::vector<std::string>{"after"});
  }
  EXPECT_EQ(log.count("NSString JSONObject error: "), 3u);
  EXPECT_TRUE(log.contains("-[RVDCommandQueue executePending] [Line 142] FAILED pluginJSON = {}"));
}

TEST_F(CommandQueueTest, EmptyTextQueuesNothing) {
  host->queue->enqueueCommandBatch("");
  host->queue->executePending();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CommandQueueTest, EntriesThatAreNotCommandsAreLoggedAndSkipped) {
  auto& calls = recordOrder();
  host->queue->enqueueCommandBatch(
      R"([5, ["cb","Echo"], ["cb",1,"noAnswer",[]], ["cb","Echo","noAnswer",{}], {"a":1}, ["ok","Echo","noAnswer",[]]])");
  host->queue->executePending();
  EXPECT_EQ(calls, std::vector<std::string>{"ok"});
  const std::string prefix = "-[RVDCommandQueue executePending] [Line 142] FAILED pluginJSON = ";
  for (const char* text : {"5", R"(["cb","Echo"])", R"(["cb",1,"noAnswer",[]])", R"(["cb","Echo","noAnswer",{}])",
                           R"({"a":1})"}) {
    EXPECT_TRUE(log.contains(prefix + text)) << text;
  }
}

TEST_F(CommandQueueTest, ALoneSurrogateChangesOnlyItsOwnTextAndTheBatchRuns) {
  auto& calls = recordOrder();
  host->queue->enqueueCommandBatch("[" + call("a", "Echo", "echo", R"(["x\ud800y"])") + "," +
                                   call("b", "Echo", "echo", R"(["\ud83d\ude00"])") + "]");
  host->queue->executePending();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(waitForScripts(2));
  EXPECT_EQ(host->engine->scripts()[0], callbackFor("a", 1, "\"x\xef\xbf\xbdy\""));
  EXPECT_EQ(host->engine->scripts()[1], callbackFor("b", 1, "\"\xf0\x9f\x98\x80\""));
}

TEST_F(CommandQueueTest, FailedCommandIsLoggedCutTo1024Characters) {
  const std::string arg(2000, 'z');
  const std::string command = call("cb", "Echo", "missing", "[\"" + arg + "\"]");
  host->queue->enqueueCommandBatch("[" + command + "]");
  host->queue->executePending();
  EXPECT_TRUE(log.contains("-[RVDCommandQueue executePending] [Line 142] FAILED pluginJSON = " +
                           command.substr(0, 1024) + "[...]"));

  // A command just at the limit is logged whole.
  const std::size_t overhead = call("cb", "Echo", "missing", "[\"\"]").size();
  const std::string exact = call("cb", "Echo", "missing", "[\"" + std::string(1024 - overhead, 'q') + "\"]");
  ASSERT_EQ(exact.size(), 1024u);
  log.clear();
  host->queue->enqueueCommandBatch("[" + exact + "]");
  host->queue->executePending();
  EXPECT_TRUE(log.contains("FAILED pluginJSON = " + exact));
  EXPECT_FALSE(log.contains("[...]"));
}

TEST_F(CommandQueueTest, ManyQuickCommandsRunInSlicesOfEightMilliseconds) {
  auto plugin = echo();
  std::vector<int> callsPerTurn;
  plugin->onCall = [&](const RVDInvokedUrlCommand&) { clock->advance(0.003); };
  std::string batch = "[";
  for (int i = 0; i < 10; ++i) batch += (i ? "," : "") + call("c" + std::to_string(i), "Echo", "noAnswer");
  host->queue->enqueueCommandBatch(batch + "]");
  host->queue->executePending();
  // 3 ms each: the budget is passed after the third command.
  EXPECT_EQ(plugin->calls.load(), 3);
  EXPECT_FALSE(host->queue->currentlyExecuting());
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return plugin->calls.load() == 10; }, 5));
  EXPECT_FALSE(log.contains("THREAD WARNING"));
}

TEST_F(CommandQueueTest, SlowActionIsReported) {
  auto plugin = echo();
  plugin->onCall = [&](const RVDInvokedUrlCommand&) { clock->advance(0.011); };
  EXPECT_TRUE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("cb"), "Echo", "noAnswer")));
  EXPECT_TRUE(log.contains(
      "THREAD WARNING: ['Echo'] took '11.000000' ms. Plugin should use a background thread."));
}

TEST_F(CommandQueueTest, ExecutePendingInsideASliceRunsNothing) {
  auto plugin = echo();
  int callsSeenByNestedRun = -1;
  plugin->onCall = [&](const RVDInvokedUrlCommand& c) {
    if (c.callbackId() != "first") return;
    EXPECT_TRUE(host->queue->currentlyExecuting());
    host->queue->executePending();
    callsSeenByNestedRun = plugin->calls.load();
  };
  host->queue->enqueueCommandBatch("[" + call("first", "Echo", "noAnswer") + "," + call("second", "Echo", "noAnswer") + "]");
  host->queue->executePending();
  EXPECT_EQ(callsSeenByNestedRun, 1);
  EXPECT_EQ(plugin->calls.load(), 2);
}

TEST_F(CommandQueueTest, FetchRunsWhatThePageHands) {
  host->engine->answer = [&](const std::string& script) {
    return script == RVDCommandQueue::kFetchScript ? Value("[" + call("f1", "Echo", "echo") + "]") : Value();
  };
  host->queue->fetchCommandsFromJs();
  ASSERT_TRUE(waitForScripts(2));
  EXPECT_EQ(host->engine->scripts(),
            (std::vector<std::string>{RVDCommandQueue::kFetchScript, callbackFor("f1", 1, "\"ok\"")}));
}

// A fetch that fails or that the page answers with something other than a
// batch runs nothing, and the log says why.
TEST_F(CommandQueueTest, AFetchWithoutABatchIsLoggedAndRunsNothing) {
  auto plugin = echo();
  struct Case {
    const char* name;
    std::optional<platform::Error> error;
    Value answer;
    std::string line;
  };
  const std::string huge(5000, 'x');
  const std::vector<Case> cases = {
      {"evaluation failed", platform::Error{"WebKitJavascriptError", 699, "ReferenceError: Can't find variable: ruvado", ""},
       Value(), "RVDCommandQueue: the page's pending commands could not be fetched: ReferenceError: Can't find variable: ruvado"},
      {"null", std::nullopt, Value(),
       "RVDCommandQueue: the page answered the fetch of its pending commands with " + Value().description() +
           ", not a string"},
      {"number", std::nullopt, Value(7),
       "RVDCommandQueue: the page answered the fetch of its pending commands with 7, not a string"},
      {"forged array", std::nullopt, Value(platform::Array{Value(huge)}),
       "RVDCommandQueue: the page answered the fetch of its pending commands with " +
           rvdLoggableText(Value(platform::Array{Value(huge)}).description()) + ", not a string"},
      {"oversized error", platform::Error{"WebKitJavascriptError", 699, huge, ""}, Value(),
       "RVDCommandQueue: the page's pending commands could not be fetched: " + rvdLoggableText(huge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->engine->clearScripts();
    log.clear();
    host->engine->answer = [&](const std::string&) { return c.answer; };
    host->engine->failure = [&](const std::string&) { return c.error; };
    host->queue->fetchCommandsFromJs();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return !log.lines().empty(); }, 5));
    platform::dispatch::runUntilIdle();
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(host->engine->scripts(), std::vector<std::string>{RVDCommandQueue::kFetchScript});
    EXPECT_EQ(plugin->calls.load(), 0);
  }
}

TEST_F(CommandQueueTest, BatchQueuedFromAnotherThreadRunsOnTheMainThread) {
  auto plugin = echo();
  std::atomic<bool> offMain{false};
  plugin->onCall = [&](const RVDInvokedUrlCommand&) {
    if (!platform::dispatch::isMainThread()) offMain = true;
  };
  host->delegate->runInBackground([queue = host->queue] {
    queue->enqueueCommandBatch(R"([["t1","Echo","noAnswer",[]],["t2","Echo","noAnswer",[]]])");
    queue->executePending();
  });
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return plugin->calls.load() == 2; }, 5));
  EXPECT_FALSE(offMain.load());
}

TEST_F(CommandQueueTest, DisposedQueueFindsNoPlugin) {
  host->queue->dispose();
  EXPECT_FALSE(host->queue->execute(RVDInvokedUrlCommand({}, std::string("cb"), "Echo", "echo")));
  EXPECT_TRUE(log.contains("ERROR: Plugin 'Echo' not found"));
}

}  // namespace
