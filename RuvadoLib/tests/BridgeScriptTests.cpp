// The page bridge script in a bare JavaScript context, with a small
// stand-in for the document, the message handler and timers.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/BridgeFixture.h"
#include "RuvadoLib/Classes/Private/RVDCommandDelegateImpl.h"
#include "platform/foundation/Json.h"
#include "platform/jsc/Context.h"

using platform::Array;
using platform::Value;

namespace {

const char* kPageStandIn = R"JS(
var posted = [];
var logged = [];
var timers = [];
globalThis.console = { log: function (t) { logged.push(String(t)); } };
globalThis.setTimeout = function (fn) { timers.push(fn); };
function flushTimers() { while (timers.length) { timers.shift()(); } }
globalThis.webkit = { messageHandlers: { ruvado: { postMessage: function (m) {
  posted.push(JSON.parse(JSON.stringify(m))); } } } };
globalThis.document = {
  readyState: 'complete',
  listeners: {},
  addEventListener: function (type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); },
  removeEventListener: function () {},
  createEvent: function () { return { initEvent: function (type) { this.type = type; } }; },
  dispatchEvent: function (e) { (this.listeners[e.type] || []).slice().forEach(function (fn) { fn(e); }); }
};
var received = [];
function record(kind) { return function (v) {
  if (v instanceof ArrayBuffer) { v = { bytes: Array.prototype.slice.call(new Uint8Array(v)) }; }
  else if (Array.isArray(v)) { v = v.map(function (x) {
    return x instanceof ArrayBuffer ? { bytes: Array.prototype.slice.call(new Uint8Array(x)) } : x; }); }
  received.push([kind, v]); }; }
)JS";

std::string bridgeScript() {
  std::ifstream in(std::string(RUVADO_WWW_DIR) + "/ruvado.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Value json(const char* text) { return platform::json::parseFragment(text).value(); }

class BridgeScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context.evaluate(kPageStandIn).ok());
    const std::string script = bridgeScript();
    ASSERT_FALSE(script.empty());
    auto loaded = context.evaluate(script, "ruvado.js");
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
  }
  Value eval(const std::string& script) {
    auto result = context.evaluate(script);
    EXPECT_TRUE(result.ok()) << script << ": " << (result.ok() ? "" : result.error().description);
    return result.ok() ? result.value() : Value();
  }
  std::string lastCallbackId() { return eval("posted[posted.length - 1][0]").stringValue(); }

  platform::jsc::Context context;
};

TEST_F(BridgeScriptTest, ExecPostsOneCommandArrayPerCall) {
  eval("var exec = ruvado.require('ruvado/exec');"
       "exec(record('ok'), record('fail'), 'Device', 'getInfo', [1, 'a', {k: true}]);"
       "exec(null, null, 'Logger', 'logLevel', ['LOG', 'hi']);"
       "exec(record('ok'), null, 'My Plugin', 'go');");
  Value posted = eval("posted");
  ASSERT_EQ(posted.size(), 3u);
  const Value& first = *posted.at(0);
  EXPECT_EQ(*first.at(1), Value("Device"));
  EXPECT_EQ(*first.at(2), Value("getInfo"));
  EXPECT_EQ(*first.at(3), json(R"([1,"a",{"k":true}])"));
  // Without callbacks the answer is not wanted.
  EXPECT_EQ(*posted.at(1)->at(0), Value("INVALID"));
  EXPECT_EQ(*posted.at(2)->at(3), Value(Array{}));

  // Every id is one the native side accepts, and each call has its own.
  const std::string id1 = first.at(0)->stringValue();
  const std::string id3 = posted.at(2)->at(0)->stringValue();
  EXPECT_NE(id1, id3);
  for (const auto& id : {id1, id3}) {
    EXPECT_TRUE(RVDCommandDelegateImpl::isValidCallbackId(id)) << id;
    EXPECT_NE(id, "INVALID");
  }
  // And the array is a command the native side reads.
  auto command = RVDInvokedUrlCommand::commandFromJson(first);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->callbackId(), id1);
}

TEST_F(BridgeScriptTest, ByteArgumentsTravelAsArrayBufferDictionaries) {
  eval("ruvado.require('ruvado/exec')(record('ok'), null, 'S', 'a',"
       " [new Uint8Array([97, 98, 99]).buffer, new Uint8Array([0, 1, 2, 3, 255]).subarray(1, 5), []]);");
  auto command = RVDInvokedUrlCommand::commandFromJson(*eval("posted").at(0));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->arguments()[0], Value(platform::Data{'a', 'b', 'c'}));
  EXPECT_EQ(command->arguments()[1], Value(platform::Data{1, 2, 3, 255}));
  EXPECT_EQ(command->arguments()[2], Value(Array{}));
}

TEST_F(BridgeScriptTest, NativeCallbackScriptsReachTheRightCallback) {
  struct Case {
    RVDPluginResult result;
    const char* expected;  // [kind, value] as received
  };
  const std::vector<Case> cases = {
      {RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "it's \"quoted\""),
       R"(["ok","it's \"quoted\""])"},
      {RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, -3), R"(["ok",-3])"},
      {RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, 5.0), R"(["ok",5])"},
      {RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, false), R"(["ok",false])"},
      {RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), R"(["ok",null])"},
      {RVDPluginResult::resultWithStatusMessageToErrorObject(RVDCommandStatus_ERROR, 20), R"(["fail",{"code":20}])"},
      {RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_JSON_EXCEPTION, "bad"), R"(["fail","bad"])"},
      {RVDPluginResult::resultWithStatusMessageAsArrayBuffer(RVDCommandStatus_OK, platform::Data{7, 8}),
       R"(["ok",{"bytes":[7,8]}])"},
      {RVDPluginResult::resultWithStatusMessageAsMultipart(RVDCommandStatus_OK,
                                                           Array{Value("s"), Value(platform::Data{9}), Value(4)}),
       R"(["ok",["s",{"bytes":[9]},4]])"},
      {RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "caf\xc3\xa9 \xf0\x9f\x98\x80 </script>"),
       "[\"ok\",\"caf\xc3\xa9 \xf0\x9f\x98\x80 </script>\"]"},
      // A "__proto__" key is data like any other key, at any depth.
      {RVDPluginResult(RVDCommandStatus_OK, json(R"({"__proto__":{"isAdmin":true},"a":1})")),
       R"(["ok",{"__proto__":{"isAdmin":true},"a":1}])"},
      {RVDPluginResult(RVDCommandStatus_OK, json(R"([{"x":{"__proto__":[1,"__proto__"]}},"\"__proto__\""])")),
       R"(["ok",[{"x":{"__proto__":[1,"__proto__"]}},"\"__proto__\""]])"},
  };
  for (const auto& c : cases) {
    eval("received = []; ruvado.require('ruvado/exec')(record('ok'), record('fail'), 'S', 'a', []);");
    const std::string id = lastCallbackId();
    eval(RVDCommandDelegateImpl::callbackScript(c.result, id));
    EXPECT_EQ(eval("received"), Value(Array{json(c.expected)})) << c.expected;
  }
  // The key set no prototype.
  eval("received = []; ruvado.require('ruvado/exec')(record('ok'), record('fail'), 'S', 'a', []);");
  eval(RVDCommandDelegateImpl::callbackScript(
      RVDPluginResult(RVDCommandStatus_OK, json(R"({"__proto__":{"isAdmin":true}})")), lastCallbackId()));
  EXPECT_EQ(eval("var m = received[0][1]; [Object.getPrototypeOf(m) === Object.prototype, m.isAdmin === undefined,"
                 " m.hasOwnProperty('__proto__')]"),
            Value(Array{Value(true), Value(true), Value(true)}));
}

TEST_F(BridgeScriptTest, KeepCallbackKeepsItAndNoResultCallsNothing) {
  eval("ruvado.require('ruvado/exec')(record('ok'), record('fail'), 'Net', 'watch', []);");
  const std::string id = lastCallbackId();
  auto tick = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "wifi");
  tick.setKeepCallbackAsBool(true);
  auto keepAlive = RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT);
  keepAlive.setKeepCallbackAsBool(true);
  auto last = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "none");
  for (const auto* result : {&tick, &keepAlive, &tick, &last, &tick}) {
    eval(RVDCommandDelegateImpl::callbackScript(*result, id));
  }
  EXPECT_EQ(eval("received"), json(R"([["ok","wifi"],["ok","wifi"],["ok","none"]])"));
}

TEST_F(BridgeScriptTest, FailingCallbackIsLoggedAndDropped) {
  eval("ruvado.require('ruvado/exec')(function () { throw new Error('boom'); }, null, 'S', 'a', []);");
  const std::string id = lastCallbackId();
  auto ok = RVDPluginResult::resultWithStatus(RVDCommandStatus_OK);
  eval(RVDCommandDelegateImpl::callbackScript(ok, id));
  eval(RVDCommandDelegateImpl::callbackScript(ok, id));
  EXPECT_EQ(eval("logged"), Value(Array{Value("Error in Success callbackId: " + id + " : Error: boom")}));
}

TEST_F(BridgeScriptTest, CallsMadeDuringAnEvaluationComeBackAsItsValue) {
  // What the command delegate wraps around every script it evaluates.
  auto wrapped = [](const std::string& js) {
    return "try{ruvado.require('ruvado/exec').nativeEvalAndFetch(function(){" + js +
           "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
  };
  Value value = eval(wrapped("var e = ruvado.require('ruvado/exec'); e(record('ok'), null, 'A', 'one', [1]);"
                             "e(null, null, 'B', 'two', []);"));
  ASSERT_TRUE(value.isString());
  EXPECT_EQ(eval("posted.length"), Value(0));
  auto batch = platform::json::parse(*value.asString());
  ASSERT_TRUE(batch.ok());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ(RVDInvokedUrlCommand::commandFromJson(*batch->at(0))->methodName(), "one");
  EXPECT_EQ(RVDInvokedUrlCommand::commandFromJson(*batch->at(1))->callbackId(), "INVALID");

  // Nothing waiting: an empty text; a throwing script is logged and its
  // calls still come back.
  EXPECT_EQ(eval(wrapped("1 + 1;")), Value(""));
  Value afterThrow = eval(wrapped("ruvado.require('ruvado/exec')(null, null, 'C', 'three', []); throw 'x';"));
  EXPECT_EQ(afterThrow, Value(R"([["INVALID","C","three",[]]])"));
  EXPECT_EQ(eval("logged"), Value(Array{Value("exception nativeEvalAndFetch : x")}));

  // Outside an evaluation calls are posted again.
  eval("ruvado.require('ruvado/exec')(null, null, 'D', 'four', []);");
  EXPECT_EQ(eval("posted.length"), Value(1));
}

TEST_F(BridgeScriptTest, CallThatCannotBeWrittenAsJsonIsDroppedAndTheOthersStillCome) {
  // Once, one such call made every later fetch throw, so no waiting call
  // ever reached native code again.
  const std::string fetch = RVDCommandQueue::kFetchScript;
  eval("delete globalThis.webkit; var exec = ruvado.require('ruvado/exec'); var cyclic = {}; cyclic.self = cyclic;"
       "exec(null, null, 'S', 'before', [1]);"
       "exec(record('ok'), record('fail'), 'S', 'cyclic', [cyclic]);"
       "exec(null, null, 'S', 'big', [10n]);"
       "exec(null, null, 'S', 'after', []);");
  EXPECT_EQ(eval(fetch), Value(R"([["INVALID","S","before",[1]],["INVALID","S","after",[]]])"));
  Value logged = eval("logged");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged.at(0)->stringValue().rfind("exec: S.cyclic dropped, its arguments cannot be sent: ", 0), 0u);
  EXPECT_EQ(logged.at(1)->stringValue().rfind("exec: S.big dropped, its arguments cannot be sent: ", 0), 0u);

  // Nothing is left stuck: the next fetch is empty, later calls come through.
  EXPECT_EQ(eval(fetch), Value(""));
  eval("exec(null, null, 'S', 'later', []);");
  EXPECT_EQ(eval(fetch), Value(R"([["INVALID","S","later",[]]])"));
  // A batch of only such calls reads as nothing waiting.
  eval("exec(null, null, 'S', 'cyclic', [cyclic]);");
  EXPECT_EQ(eval(fetch), Value(""));
}

TEST_F(BridgeScriptTest, CallbackIdsStayWithinTheNativeLimitForAnyServiceName) {
  for (const std::string& service : {std::string(200, 'S'), std::string(99, 'x'), std::string("a b/c\\'d")}) {
    eval("ruvado.require('ruvado/exec')(record('ok'), null, '" + service + "', 'a', []);");
    const std::string id = lastCallbackId();
    EXPECT_TRUE(RVDCommandDelegateImpl::isValidCallbackId(id)) << id;
    eval("received = [];");
    eval(RVDCommandDelegateImpl::callbackScript(RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, 1), id));
    EXPECT_EQ(eval("received"), json(R"([["ok",1]])")) << service;
  }
}

TEST_F(BridgeScriptTest, WithoutAMessageHandlerCallsWaitForTheFetch) {
  eval("delete globalThis.webkit; ruvado.require('ruvado/exec')(null, null, 'S', 'a', [1]);");
  EXPECT_EQ(eval(RVDCommandQueue::kFetchScript), Value(R"([["INVALID","S","a",[1]]])"));
  EXPECT_EQ(eval(RVDCommandQueue::kFetchScript), Value(""));
}

TEST_F(BridgeScriptTest, DocumentEventsCarryTheirData) {
  eval("var events = []; document.addEventListener('pause', function (e) { events.push([e.type, e.extra || null]); });"
       "document.addEventListener('resume', function (e) { events.push([e.type, e.extra || null]); });");
  eval("ruvado.fireDocumentEvent('pause', null, true); ruvado.fireDocumentEvent('resume', {extra: 'x'});");
  EXPECT_EQ(eval("events"), json(R"([["pause",null],["resume","x"]])"));
}

TEST_F(BridgeScriptTest, DeviceReadyFiresOnceAndIsSticky) {
  eval("var ready = []; document.addEventListener('deviceready', function (e) { ready.push('early:' + e.type); });");
  EXPECT_EQ(eval("ready.length"), Value(0));
  eval("flushTimers();");
  EXPECT_EQ(eval("ready"), json(R"(["early:deviceready"])"));
  eval("ruvado.fireDocumentEvent('deviceready');");
  eval("document.addEventListener('deviceready', function (e) { ready.push('late:' + e.type); });"
       "document.addEventListener('deviceready', { handleEvent: function () { ready.push('object'); } });");
  EXPECT_EQ(eval("ready.length"), Value(1));  // late listeners run on the next turn
  eval("flushTimers();");
  EXPECT_EQ(eval("ready"), json(R"(["early:deviceready","late:deviceready","object"])"));
  // Other events are not sticky.
  eval("document.addEventListener('pause', function () { ready.push('pause'); }); flushTimers();");
  EXPECT_EQ(eval("ready.length"), Value(3));
}

TEST_F(BridgeScriptTest, LoadingTwiceKeepsTheFirstBridge) {
  eval("ruvado.require('ruvado/exec')(record('ok'), null, 'S', 'a', []);");
  const std::string id = lastCallbackId();
  ASSERT_TRUE(context.evaluate(bridgeScript()).ok());
  eval(RVDCommandDelegateImpl::callbackScript(RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, 1), id));
  EXPECT_EQ(eval("received"), json(R"([["ok",1]])"));
}

TEST_F(BridgeScriptTest, UnknownModuleThrows) {
  auto result = context.evaluate("ruvado.require('nope')");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().description.find("module nope not found"), std::string::npos);
}

}  // namespace
