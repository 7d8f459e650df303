#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/BridgeFixture.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"

using namespace ruvado_test;
using platform::Value;

namespace {

class CommandDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory.registerClass<EchoPlugin>("EchoPlugin");
    host = TestHost::make(factory);
    host->registry->setPluginsMap({{"echo", "EchoPlugin"}});
  }
  void TearDown() override { platform::dispatch::runUntilIdle(); }
  bool waitForScripts(std::size_t n) {
    return platform::dispatch::runUntil([&] { return host->engine->scriptCount() >= n; }, 5);
  }

  RVDPluginFactory factory;
  std::shared_ptr<TestHost> host;
  platform::testing::LogCapture log;
};

TEST_F(CommandDelegateTest, CallbackIdsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::optional<std::string> id;
    bool sent;
    bool logged;
  };
  const std::vector<Case> cases = {
      {std::string(100, 'a'), true, false},
      {std::string(101, 'a'), false, true},
      {"Dev.1_x-9", true, false},
      {"a b", false, true},
      {"a'b", false, true},
      {"a/b", false, true},
      {"a\"b", false, true},
      {"caf\xc3\xa9", false, true},
      {"", true, false},
      {std::nullopt, false, true},
      {"INVALID", false, false},
  };
  for (const auto& c : cases) {
    log.clear();
    const std::size_t before = host->engine->scriptCount();
    host->delegate->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), c.id);
    platform::dispatch::runUntilIdle();
    const std::string label = c.id.value_or("<none>");
    EXPECT_EQ(host->engine->scriptCount() - before, c.sent ? 1u : 0u) << label;
    EXPECT_EQ(log.contains("Invalid callback id received by sendPluginResult"), c.logged) << label;
    if (!c.logged) {
      EXPECT_TRUE(log.lines().empty()) << label;
    }
  }
}

TEST_F(CommandDelegateTest, ResultFromABackgroundThreadIsEvaluatedOnTheMainThreadLater) {
  std::atomic<bool> sent{false};
  host->delegate->runInBackground([&] {
    host->delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, 7), "bg1");
    sent = true;
  });
  ASSERT_TRUE(waitForScripts(1));
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return sent.load(); }, 5));
  EXPECT_EQ(host->engine->scripts(), std::vector<std::string>{callbackFor("bg1", 1, "7")});
  EXPECT_FALSE(host->engine->evaluatedOffMain());
}

std::string evalJsWrapped(const std::string& js) {
  return "try{ruvado.require('ruvado/exec').nativeEvalAndFetch(function(){" + js +
         "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
}

TEST_F(CommandDelegateTest, ScriptsSentBeforeTheNextTurnAreEvaluatedTogetherInSendOrder) {
  // A step is a result for the callback id, or (starting with "js:") an
  // evalJs script; none is evaluated before the delegate's next turn.
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> evaluated;
  };
  const std::string a = callbackFor("a", 1, "\"ok\""), b = callbackFor("b", 1, "\"ok\""),
                    c = callbackFor("c", 1, "\"ok\"");
  const std::vector<Case> cases = {
      {{"a"}, {a}},
      {{"a", "b", "c"}, {callbacksOfOneTurn({a, b, c})}},
      {{"js:x()"}, {evalJsWrapped("x()")}},
      {{"a", "js:x()", "b", "c", "js:y()", "js:z()", "a"},
       {a, evalJsWrapped("x()"), callbacksOfOneTurn({b, c}), evalJsWrapped("y()"), evalJsWrapped("z()"), a}},
  };
  for (const auto& c : cases) {
    const std::size_t before = host->engine->scriptCount();
    for (const auto& step : c.steps) {
      if (step.rfind("js:", 0) == 0) {
        host->delegate->evalJs(step.substr(3));
      } else {
        host->delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "ok"),
                                         step);
      }
    }
    EXPECT_EQ(host->engine->scriptCount(), before);
    platform::dispatch::runUntilIdle();
    const auto scripts = host->engine->scripts();
    EXPECT_EQ(std::vector<std::string>(scripts.begin() + before, scripts.end()), c.evaluated)
        << ::testing::PrintToString(c.steps);
  }
}

TEST_F(CommandDelegateTest, ScriptsEvaluatedAtOnceComeAfterTheOnesSentBefore) {
  // An answer from inside an action goes out at once, an unscheduled
  // evalJs too: whatever waits for the next turn is evaluated before them.
  host->delegate->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), "early");
  host->delegate->evalJs("x()");
  host->queue->enqueueCommandBatch(R"([["d1","Echo","echo",[]]])");
  host->queue->executePending();
  EXPECT_EQ(host->engine->scripts(), (std::vector<std::string>{callbackFor("early", 1, "null"), evalJsWrapped("x()"),
                                                               callbackFor("d1", 1, "\"ok\"")}));
  host->delegate->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), "late");
  host->delegate->evalJsScheduledOnRunLoop("y()", false);
  EXPECT_EQ(host->engine->scriptCount(), 5u);
  platform::dispatch::runUntilIdle();
  const auto scripts = host->engine->scripts();
  EXPECT_EQ(std::vector<std::string>(scripts.begin() + 3, scripts.end()),
            (std::vector<std::string>{callbackFor("late", 1, "null"), evalJsWrapped("y()")}));
}

TEST_F(CommandDelegateTest, CallsAnEvalJsScriptHandsBackRunAmongResultsOfTheSameTurn) {
  // The page's waiting calls are the value of the evalJs script: results
  // evaluated in the same turn must not take its place.
  host->engine->answer = [](const std::string& script) {
    return script.find("nativeEvalAndFetch") != std::string::npos ? Value(R"([["fetched","Echo","echo",[]]])")
                                                                   : Value();
  };
  host->delegate->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), "a");
  host->delegate->evalJs("x()");
  host->delegate->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), "b");
  ASSERT_TRUE(waitForScripts(4));
  EXPECT_EQ(echo(host)->calls.load(), 1);
  EXPECT_EQ(host->engine->scripts().back(), callbackFor("fetched", 1, "\"ok\""));
}

TEST_F(CommandDelegateTest, WhatTheEvaluationReturnsIsRunAsABatch) {
  // The page hands back the calls it made while the callback ran.
  host->engine->answer = [](const std::string& script) {
    if (script.find("nativeCallback('first'") != std::string::npos) {
      return Value(R"([["second","Echo","echo",["two"]],["third","Echo","echo",[3]]])");
    }
    return Value("");
  };
  host->delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "one"), "first");
  ASSERT_TRUE(waitForScripts(3));
  EXPECT_EQ(host->engine->scripts(),
            (std::vector<std::string>{callbackFor("first", 1, "\"one\""), callbackFor("second", 1, "\"two\""),
                                      callbackFor("third", 1, "3")}));
}

TEST_F(CommandDelegateTest, EvalJsWrapsTheScriptAndSchedulesIt) {
  const std::string wrapped = evalJsWrapped("ruvado.fireDocumentEvent('resume');");
  host->delegate->evalJs("ruvado.fireDocumentEvent('resume');");
  EXPECT_EQ(host->engine->scriptCount(), 0u);
  ASSERT_TRUE(waitForScripts(1));
  EXPECT_EQ(host->engine->scripts()[0], wrapped);

  // Not scheduled: handed over at once.
  host->delegate->evalJsScheduledOnRunLoop("ruvado.fireDocumentEvent('resume');", false);
  EXPECT_EQ(host->engine->scriptCount(), 2u);
  EXPECT_EQ(host->engine->scripts()[1], wrapped);

  // Off the main thread it still reaches the web view on the main thread.
  host->delegate->runInBackground(
      [delegate = host->delegate] { delegate->evalJsScheduledOnRunLoop("ruvado.fireDocumentEvent('pause');", false); });
  ASSERT_TRUE(waitForScripts(3));
  EXPECT_FALSE(host->engine->evaluatedOffMain());
}

TEST_F(CommandDelegateTest, FlushWithDelayedJsHoldsAnswersForALaterTurn) {
  // The second action evaluates script unscheduled: that goes out at once,
  // but does not take the held answer with it.
  echo(host)->onCall = [delegate = host->delegate](const RVDInvokedUrlCommand& command) {
    if (command.callbackId() == "d1b") delegate->evalJsScheduledOnRunLoop("x()", false);
  };
  host->queue->enqueueCommandBatch(R"([["d1","Echo","echo",[]],["d1b","Echo","noAnswer",[]]])");
  host->delegate->flushCommandQueueWithDelayedJs();
  echo(host)->onCall = nullptr;
  EXPECT_EQ(echo(host)->calls.load(), 2);
  EXPECT_EQ(host->engine->scripts(), std::vector<std::string>{evalJsWrapped("x()")});
  ASSERT_TRUE(waitForScripts(2));
  EXPECT_EQ(host->engine->scripts()[1], callbackFor("d1", 1, "\"ok\""));

  // And afterwards answers inside a slice go out at once again.
  host->queue->enqueueCommandBatch(R"([["d2","Echo","echo",[]]])");
  host->queue->executePending();
  EXPECT_EQ(host->engine->scriptCount(), 3u);
}

TEST_F(CommandDelegateTest, OwnerGoneMeansNothingIsLookedUpOrEvaluated) {
  auto delegate = host->delegate;
  auto engine = host->engine;
  std::weak_ptr<TestHost> weakHost = host;
  host->settingsDictionary["k"] = Value("v");
  EXPECT_EQ(delegate->settings().size(), 1u);
  host.reset();
  ASSERT_TRUE(weakHost.expired());
  EXPECT_EQ(delegate->getCommandInstance("Echo"), nullptr);
  EXPECT_TRUE(delegate->settings().empty());
  EXPECT_EQ(delegate->pathForResource("index.html"), std::nullopt);
  delegate->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), "cb");
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(engine->scriptCount(), 0u);
}

TEST_F(CommandDelegateTest, PathForResourceLooksInTheWebFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("rvd-bundle-" + std::to_string(::getpid()));
  fs::create_directories(root / "www" / "a" / "b");
  fs::create_directories(root / "site");
  std::ofstream(root / "www" / "index.html") << "x";
  std::ofstream(root / "www" / "a" / "b" / "f.js") << "x";
  std::ofstream(root / "site" / "page.html") << "x";
  {
    platform::testing::ScopedEnvironment env;
    env.setMainBundle(platform::Bundle(root));
    EXPECT_EQ(host->delegate->pathForResource("index.html"), (root / "www" / "index.html").string());
    EXPECT_EQ(host->delegate->pathForResource("a/b/f.js"), (root / "www" / "a" / "b" / "f.js").string());
    EXPECT_EQ(host->delegate->pathForResource("missing.html"), std::nullopt);
    EXPECT_EQ(host->delegate->pathForResource("a/f.js"), std::nullopt);
    EXPECT_EQ(host->delegate->pathForResource("../site/page.html"), std::nullopt);
    host->www = "site";
    EXPECT_EQ(host->delegate->pathForResource("page.html"), (root / "site" / "page.html").string());
  }
  fs::remove_all(root);
}

TEST_F(CommandDelegateTest, UrlTransformerIsKept) {
  EXPECT_FALSE(host->delegate->urlTransformer());
  host->delegate->setUrlTransformer([](std::string_view url) { return std::string(url) + "#t"; });
  ASSERT_TRUE(host->delegate->urlTransformer());
  EXPECT_EQ(host->delegate->urlTransformer()("app://x"), "app://x#t");
}

}  // namespace
