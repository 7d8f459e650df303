// The page bridge script and the native bridge together, with a bare
// JavaScript context standing in for the web view: page calls reach the
// plugin and its answers reach the page's callbacks.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/BridgeFixture.h"
#include "platform/foundation/Json.h"
#include "platform/jsc/Context.h"
#include "platform/testing/LogCapture.h"

using namespace ruvado_test;
using platform::Value;

namespace {

// Runs scripts in a JavaScript context; completions come on a later turn,
// as a web view's do.
class ContextEngine : public RVDWebViewEngineProtocol {
 public:
  // Only a reference is kept, so the context has to outlive the engine.
  explicit ContextEngine(platform::jsc::Context& context) : context_(context) {}

  // The script is recorded before it runs, so one that throws is still listed. Evaluation itself
  // is synchronous: page callbacks, and calls the page makes from them, run before this method
  // returns. A script that fails gives its completion a null value together with the error.
  void evaluateJavaScript(std::string script, EvaluateCompletion completion) override {
    scripts_.push_back(script);
    auto result = context_.evaluate(script);
    Value value = result.ok() ? result.value() : Value();
    std::optional<platform::Error> error;
    if (!result.ok()) error = result.error();
    if (completion) {
      // Everything the block needs is copied or moved into it, because the locals of this call are
      // gone by the time the main queue runs it.
      platform::dispatch::main().async(
          [completion = std::move(completion), value, error] { completion(value, error); });
    }
  }
  std::shared_ptr<platform::uikit::View> engineWebView() const override { return nullptr; }

  const std::vector<std::string>& scripts() const { return scripts_; }
  void clearScripts() { scripts_.clear(); }

 private:
  platform::jsc::Context& context_;
  std::vector<std::string> scripts_;  // main thread
};

// Anything that asks the host for its engine gets the context-backed one, so answers are evaluated
// as real page script. The member has to be set before the first such request, which is why SetUp
// fills it straight after making the host.
class ContextHost : public TestHost {
 public:
  std::shared_ptr<RVDWebViewEngineProtocol> webViewEngine() const override { return contextEngine; }
  std::shared_ptr<ContextEngine> contextEngine;
};

class PageRoundTripTest : public ::testing::Test {
 protected:
  // The native side is built first, starting with the host that the queue, delegate and registry
  // all take. On the page side the posting function comes first, then the webkit object that
  // forwards to it, and the bridge script last, so its message handler is already in place when it
  // loads.
  void SetUp() override {
    factory.registerClass<EchoPlugin>("EchoPlugin");
    host = std::make_shared<ContextHost>();
    host->contextEngine = std::make_shared<ContextEngine>(context);
    host->queue = std::make_shared<RVDCommandQueue>(host);
    host->delegate = std::make_shared<RVDCommandDelegateImpl>(host);
    host->registry = std::make_unique<RVDPluginRegistry>(host, factory);
    host->registry->setPluginsMap({{"echo", "EchoPlugin"}});

    // What the engine's message handler does with a posted message.
    std::weak_ptr<ContextHost> weakHost = host;
    // The context keeps this function, so it holds the host weakly and does not extend its life. A
    // message arriving after the host is gone counts as failed and is only logged.
    auto post = [weakHost](const platform::Array& args) -> platform::Result<Value> {
      const Value body = args.empty() ? Value() : args[0];
      auto h = weakHost.lock();
      auto command = RVDInvokedUrlCommand::commandFromJson(body);
      // A message that is no command is handed to the queue for an answer and also reaches the log
      // line below. A well-formed command that execute turns down gets only the log line from
      // here.
      if (h && !command) h->queue->answerMalformedCommand(body);
      if (!h || !command || !h->queue->execute(*command)) {
        platform::logf("FAILED pluginJSON = %s", RVDCommandQueue::loggableCommandText(body).c_str());
      }
      return Value();
    };
    ASSERT_TRUE(context.defineFunction("__postToNative", post).ok());
    ASSERT_TRUE(context
                    .evaluate("globalThis.webkit = {messageHandlers: {ruvado: {postMessage: function (m) {"
                              " __postToNative(m); }}}}; var got = [];"
                              "function ok(v) { got.push(['ok', v]); } function fail(v) { got.push(['fail', v]); }")
                    .ok());
    std::ifstream in(std::string(RUVADO_WWW_DIR) + "/ruvado.js");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(context.evaluate(text.str(), "ruvado.js").ok());
  }
  // Runs the blocks that are still queued while the context and the host exist, before the
  // fixture's members are destroyed.
  void TearDown() override { platform::dispatch::runUntilIdle(); }

  Value got() { return context.evaluate("got").value(); }
  // Waits for at least n answers and gives false if they do not arrive within the limit. More than
  // n also passes, so the tests compare the whole list afterwards.
  bool waitForAnswers(std::size_t n) {
    return platform::dispatch::runUntil([&] { return got().size() >= n; }, 5);
  }

  // Declared before the host on purpose of lifetime: members are destroyed in reverse order, so
  // the host and its engine, which refers to this context, go first.
  platform::jsc::Context context;
  RVDPluginFactory factory;
  std::shared_ptr<ContextHost> host;
  platform::testing::LogCapture log;
};

TEST_F(PageRoundTripTest, PageCallComesBackThroughItsCallback) {
  ASSERT_TRUE(context
                  .evaluate("var exec = ruvado.require('ruvado/exec');"
                            "exec(ok, fail, 'Echo', 'echo', ['hi']);"
                            "exec(ok, fail, 'Echo', 'echo', [new Uint8Array([1, 2]).buffer]);"
                            "exec(ok, fail, 'Echo', 'missing', []);"
                            "__postToNative(['x', 'Echo']);")
                  .ok());
  ASSERT_TRUE(waitForAnswers(2));
  // The wait above ends at two answers. Running until idle lets the answer to the missing action
  // land too, before the complete list is compared. The last message was posted past exec and has
  // only two elements, so it shows up in the log and not among the callbacks.
  platform::dispatch::runUntilIdle();
  // The bytes crossed as Data and came back as bytes.
  EXPECT_EQ(context
                .evaluate("JSON.stringify(got.map(function (g) { return [g[0], g[1] instanceof ArrayBuffer ?"
                          " Array.from(new Uint8Array(g[1])) : g[1]]; }))")
                .value(),
            Value(R"([["ok","hi"],["ok",[1,2]],["fail","invalid action"]])"));
  EXPECT_TRUE(log.contains("ERROR: Method 'missing:' not defined in Plugin 'Echo'"));
  EXPECT_TRUE(log.contains("FAILED pluginJSON = [\"x\",\"Echo\"]"));
}

// What the page receives for each call that fails in the bridge: the whole
// answer script (status and message) and what its callbacks see, once, with
// the native log line kept.
TEST_F(PageRoundTripTest, FailedCallsReachThePageErrorCallbackOnce) {
  ASSERT_TRUE(context.evaluate("var exec = ruvado.require('ruvado/exec');").ok());
  struct Case {
    const char* name;
    const char* call;    // page script
    std::string answer;  // the one answer script the page is given
    const char* got;     // JSON of what its callbacks saw
    const char* logLine;
  };
  // The expected status tells the failures apart: 2 for an unknown service, 7 for an unknown
  // action, 8 for bad arguments and 9 for an action that throws something else. An argument error
  // thrown inside an action thus gives 8, not 9. The malformed message is posted without exec, so
  // no callback is registered for its id: the answer script is still evaluated, but got stays
  // empty.
  const Case cases[] = {
      {"unknown service", "exec(ok, fail, 'Nowhere', 'echo', []);", callbackFor("Nowhere#", 2, "\"class not found\""),
       R"([["fail","class not found"]])",
       "ERROR: Plugin 'Nowhere' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml."},
      {"unknown action", "exec(ok, fail, 'Echo', 'teleport', []);", callbackFor("Echo#", 7, "\"invalid action\""),
       R"([["fail","invalid action"]])", "ERROR: Method 'teleport:' not defined in Plugin 'Echo'"},
      {"malformed arguments", "webkit.messageHandlers.ruvado.postMessage(['Echo900', 'Echo', 'echo', {a: 1}]);",
       callbackFor("Echo#", 8, "\"malformed arguments\""), "[]",
       R"(FAILED pluginJSON = ["Echo900","Echo","echo",{"a":1}])"},
      {"action that throws", "exec(ok, fail, 'Echo', 'fail', []);", callbackFor("Echo#", 9, "\"plugin failure\""),
       R"([["fail","plugin failure"]])", "ERROR: Method 'fail:' of Plugin 'Echo' threw: plugin failure"},
      {"string where a number is needed", "exec(ok, fail, 'Echo', 'double', ['3']);",
       callbackFor("Echo#", 8, "\"argument 0 must be a number\""), R"([["fail","argument 0 must be a number"]])",
       "ERROR: Method 'double:' of Plugin 'Echo' threw: argument 0 must be a number"},
      {"array where a number is needed", "exec(ok, fail, 'Echo', 'double', [[1]]);",
       callbackFor("Echo#", 8, "\"argument 0 must be a number\""), R"([["fail","argument 0 must be a number"]])",
       "ERROR: Method 'double:' of Plugin 'Echo' threw: argument 0 must be a number"},
      {"number where a number is needed", "exec(ok, fail, 'Echo', 'double', [3]);", callbackFor("Echo#", 1, "6"),
       R"([["ok",6]])", nullptr},
  };
  // Callback ids carry the page's running count: it is read as '#'.
  const std::regex count("'(Nowhere|Echo)[0-9]+'");
  for (const auto& c : cases) {
    // The log, the recorded scripts and the page's got list are shared by all cases, so each is
    // emptied before the next call.
    log.clear();
    host->contextEngine->clearScripts();
    ASSERT_TRUE(context.evaluate("got = [];").ok());
    ASSERT_TRUE(context.evaluate(c.call).ok()) << c.name;
    platform::dispatch::runUntilIdle();
    std::vector<std::string> answers;
    for (const auto& script : host->contextEngine->scripts()) {
      // Turns an id such as 'Echo900' into 'Echo#', the form the table uses, because the number
      // depends on how many calls the page has made before.
      answers.push_back(std::regex_replace(script, count, "'$1#'"));
    }
    // Comparing whole lists also checks the count: no answer, or a second one for the same call,
    // fails here.
    EXPECT_EQ(answers, std::vector<std::string>{c.answer}) << c.name;
    EXPECT_EQ(*context.evaluate("JSON.stringify(got)").value().asString(), c.got) << c.name;
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << c.logLine;
    }
  }
}

TEST_F(PageRoundTripTest, CallsMadeWhileNativeEvaluatesRunRightAfter) {
  ASSERT_TRUE(context
                  .evaluate("var exec = ruvado.require('ruvado/exec');"
                            "function onResume() { exec(ok, fail, 'Echo', 'echo', ['resumed']);"
                            " exec(ok, fail, 'Echo', 'echo', [2]); }")
                  .ok());
  // The page function runs inside this evaluation, so both exec calls post their messages while
  // native code is still in the middle of evaluating a script.
  host->delegate->evalJs("onResume();");
  ASSERT_TRUE(waitForAnswers(2));
  EXPECT_EQ(got(), platform::json::parse(R"([["ok","resumed"],["ok",2]])").value());
  // Two calls for two answers: neither command was dropped or performed twice because of the
  // nesting, and the comparison above shows that their order was kept.
  EXPECT_EQ(echo(host)->calls.load(), 2);
}

}  // namespace
