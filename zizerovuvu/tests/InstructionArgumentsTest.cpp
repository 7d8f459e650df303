// The instructions' arguments: plain data crosses from the script as one
// JSON text, everything else member by member, and either way the
// instruction gets exactly the value the member-by-member conversion gives
// (types included: a whole number is Int, -0 and numbers beyond 2^53 stay
// Double). Then the same through a container: what is stored and logged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/jsc/Context.h"
#include "zizerovuvu/TAGJSInstructionsClass.h"
#include "zizerovuvu/TAGRuntime.h"
#include "zizerovuvu/tests/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// The value with every type spelled out, so Int 1 and Double 1 differ.
std::string typed(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return value.boolValue() ? "true" : "false";
    case Value::Type::Int:
    case Value::Type::UInt:
      return "I" + value.stringValue();
    case Value::Type::Double: {
      char text[64];
      // Seventeen significant digits are enough to tell any two different doubles apart. The
      // trailing "-" comes from the sign bit, so -0 gives "D-0-" while 0 gives "D0", and any other
      // negative Double carries it too: -1.5 gives "D-1.5-".
      std::snprintf(text, sizeof text, "D%.17g%s", value.doubleValue(), std::signbit(value.doubleValue()) ? "-" : "");
      return text;
    }
    case Value::Type::String:
      return "S'" + *value.asString() + "'";
    case Value::Type::Data:
      return "data(" + std::to_string(value.asData()->size()) + ")";
    case Value::Type::Date:
      return "date(" + std::to_string(value.asDate()->secondsSince1970) + ")";
    case Value::Type::Array: {
      std::string out = "[";
      // Each element is followed by a comma, the last one too, so [1, 'x'] becomes "[I1,S'x',]".
      // The expected strings written out below depend on this.
      for (const auto& element : *value.asArray()) out += typed(element) + ",";
      return out + "]";
    }
    case Value::Type::Dictionary: {
      std::string out = "{";
      // Members appear in the dictionary's own iteration order, which the literal expectations
      // below rely on.
      for (const auto& [key, member] : *value.asDictionary()) out += key + ":" + typed(member) + ",";
      return out + "}";
    }
  }
  return "?";
}

struct Case {
  // Object literals stand in parentheses because a script that begins with a brace would be parsed
  // as a block.
  const char* script;
  bool asText;  // whether the script side answers it as JSON text
};

TEST(InstructionArgumentsTest, EveryArgumentConvertsAsMemberByMember) {
  // Where JSON text would lose something, the flag must be false: JSON writes -0 as 0, NaN and the
  // infinities as null, and a Date as a string. The limit for whole numbers lies at 2^53:
  // 9007199254740992 still goes as text, 9007199254740994 does not. Undefined or function members
  // and array holes do not rule text out, while deep nesting, cycles and a throwing getter do.
  const std::vector<Case> cases{
      {"({a: 1, b: 'x', c: true, d: false, e: null})", true},
      {"({n: 1.5, m: -2, big: 9007199254740992, small: -9007199254740992, tiny: 5e-324, e: 1e-7, f: 0.1})", true},
      {"({big: 9007199254740994})", false},
      {"({e: 1e21})", false},
      {"({z: -0})", false},
      {"[0, -0]", false},
      {"({nan: NaN})", false},
      {"({inf: -Infinity})", false},
      {"({u: undefined, f: function () {}, s: 'kept'})", true},
      {"[1, undefined, function () {}, , 'x']", true},
      {"({s: '\\u00e9\\u0000\\n\"\\\\\\u2028 \\ud83d\\ude00 <>&'})", true},
      {"({lone: '\\ud800', back: 'a\\udc00'})", true},
      {"({a: {b: [1, {c: 'd'}, []]}, e: {}, '1': 'one', '10': 'ten'})", true},
      {"(function () { var o = Object.create(null); o.k = 'v'; return o; })()", true},
      {"(function () { var a = [1, 2]; a.extra = 3; return a; })()", true},
      {"(function () { return arguments; })(1, 'two')", true},
      {"({d: new Date(1500)})", false},
      {"({t: new Uint8Array([1, 2, 3])})", false},
      {"({b: new ArrayBuffer(4)})", false},
      {"({s: new String('ab'), n: new Number(3)})", false},
      {"new (function Tag() { this.a = 1; })()", false},
      {"({toJSON: function () { return 1; }, a: 2})", false},
      {"({r: /x/g})", false},
      {"(function () { var a = {}; a.self = a; return a; })()", false},
      {"(function () { var v = 'end'; for (var i = 0; i < 100; i++) v = {n: v}; return v; })()", false},
      {"(function () { var v = 'end'; for (var i = 0; i < 600; i++) v = [v]; return v; })()", false},
      {"({s: Symbol('x')})", false},
      {"({get a() { throw new Error('no'); }})", false},
      {"({get a() { return 'got'; }})", true},
      {"(function () {})", false},
      {"'text'", false},
      {"7", false},
      {"null", false},
      {"undefined", false},
  };
  platform::jsc::Context context;
  JSContextRef ctx = context.ref();
  auto binding = TAGJSInstructionsClass::makeBinding(ctx, nullptr);
  // The function is converted to an object and called directly below, so the test stops here if
  // the binding has none.
  ASSERT_TRUE(binding->plainJSON);
  JSObjectRef plainJSON = JSValueToObject(ctx, binding->plainJSON.ref(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto value = context.evaluateRaw(c.script);
    ASSERT_TRUE(value);
    JSValueRef argument = value->ref();
    // The reference result comes from the plain conversion of the same script value, so the table
    // needs no expected values, only the flag.
    auto expected = platform::jsc::toValue(ctx, argument);
    // The conversion may yield nothing, whereas argumentValue returns a Value in every case; no
    // result therefore counts as null.
    const std::string wanted = expected ? typed(*expected) : "null";
    EXPECT_EQ(typed(TAGJSInstructionsClass::argumentValue(ctx, *binding, argument)), wanted);
    // The script function is tried directly on objects only, and functions count as objects here.
    // For the primitives at the end of the table the flag is not checked, only the converted value
    // above.
    if (JSValueIsObject(ctx, argument)) {
      // No exception slot is passed. If the script function throws, the call returns a null
      // reference, which the next line treats as "not text".
      JSValueRef text = JSObjectCallAsFunction(ctx, plainJSON, nullptr, 1, &argument, nullptr);
      EXPECT_EQ(text && JSValueIsString(ctx, text), c.asText);
    }
  }
  // A script that replaces the built-ins the script function uses, or adds
  // members to the shared prototypes, changes nothing in what arrives.
  platform::jsc::Context forged;
  JSContextRef fctx = forged.ref();
  // The binding must exist before the built-ins are replaced below; this order is what lets the
  // test show that later replacements have no effect on it.
  auto forgedBinding = TAGJSInstructionsClass::makeBinding(fctx, nullptr);
  // Each replacement would show if it were used: the forged stringify would deliver {"forged": 1},
  // and the others would misjudge keys, arrays or numbers.
  ASSERT_TRUE(forged.evaluateRaw("JSON.stringify = function () { return '{\"forged\": 1}'; };"
                                 "Object.keys = function () { return []; };"
                                 "Array.isArray = function () { return false; };"
                                 "Math.floor = function () { return 0.5; };"
                                 "isFinite = function () { return true; };"));
  // The last script needs the number checks: with isFinite always true and Math.floor always 0.5,
  // NaN or a number beyond 2^53 could be judged wrongly.
  for (const char* script : {"({a: 1, b: [2, 'x']})", "[1, {c: true}]", "({big: 9007199254740994, n: NaN})"}) {
    SCOPED_TRACE(std::string("replaced built-ins: ") + script);
    auto value = forged.evaluateRaw(script);
    ASSERT_TRUE(value);
    EXPECT_EQ(typed(TAGJSInstructionsClass::argumentValue(fctx, *forgedBinding, value->ref())),
              typed(*platform::jsc::toValue(fctx, value->ref())));
  }
  // Plain assignment makes an enumerable toJSON and defineProperty a non-enumerable one, yet
  // JSON.stringify would call either for every array. The other two add inherited members that a
  // for-in loop would visit.
  for (const char* pollution : {"Array.prototype.toJSON = function () { return 'array'; };",
                                "Object.defineProperty(Array.prototype, 'toJSON', {value: function () { return 1; }});",
                                "Object.prototype.extra = 'inherited';", "Array.prototype.more = 'inherited';"}) {
    // Each pollution gets its own context so that the changes do not add up, and again the binding
    // is made before the prototypes are touched.
    platform::jsc::Context polluted;
    JSContextRef pctx = polluted.ref();
    auto pollutedBinding = TAGJSInstructionsClass::makeBinding(pctx, nullptr);
    ASSERT_TRUE(polluted.evaluateRaw(pollution));
    // Both scripts hold an object and an array, so each of them meets whichever prototype was
    // changed.
    for (const char* script : {"({a: 1, b: [2, 'x']})", "[1, {c: true}]"}) {
      SCOPED_TRACE(std::string(pollution) + " " + script);
      auto value = polluted.evaluateRaw(script);
      ASSERT_TRUE(value);
      EXPECT_EQ(typed(TAGJSInstructionsClass::argumentValue(pctx, *pollutedBinding, value->ref())),
                typed(*platform::jsc::toValue(pctx, value->ref())));
    }
  }

  // Without the script function every argument goes member by member.
  TAGJSInstructionsClass::Binding bare;
  // The expectation is written out here instead of being computed: 1 stays I1, 2.5 becomes D2.5,
  // and -0 keeps its sign as D-0-.
  auto value = context.evaluateRaw("({a: [1, 2.5, 'x'], z: -0})");
  EXPECT_EQ(typed(TAGJSInstructionsClass::argumentValue(ctx, bare, value->ref())), "{a:[I1,D2.5,S'x',],z:D-0-,}");
}

// Through a container: event parameters of each kind reach a measurement
// event and a pixel as they did when every argument went member by member.
TEST(InstructionArgumentsTest, WhatAContainerLogsAndStoresKeepsEveryType) {
  // One event parameter with its two expected results: the type survives in the logged event,
  // while the pixel only has the value's text.
  struct Through {
    const char* name;
    Value parameter;
    std::string loggedValue;  // typed
    std::string pixelURL;
  };
  // The two columns differ on purpose. True is logged as a Bool but written as 1 in the URL, and
  // the nested dictionary's URL decodes to {"k" = [1, "two"]}, which is not JSON. The bytes C3 A9
  // are one UTF-8 letter and appear as %C3%A9.
  const std::vector<Through> cases{
      {"whole", Value(42), "I42", "https://px.test/p?v=42"},
      {"fraction", Value(1.25), "D1.25", "https://px.test/p?v=1.25"},
      {"negative zero", Value(-0.0), "D-0-", "https://px.test/p?v=-0"},
      {"beyond 2^53", Value(9007199254740994.0), "D9007199254740994", "https://px.test/p?v=9007199254740994"},
      {"text", Value("caf\xC3\xA9 & \"x\""), "S'caf\xC3\xA9 & \"x\"'", "https://px.test/p?v=caf%C3%A9%20%26%20%22x%22"},
      {"true", Value(true), "true", "https://px.test/p?v=1"},
      {"nested", Value(Dictionary{{"k", Value(platform::Array{Value(1), Value("two")})}}), "{k:[I1,S'two',],}",
       "https://px.test/p?v=%7B%22k%22%20%3D%20%5B1,%20%22two%22%5D%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness and store for each case keep the counts of one logged event and one hit exact.
    fixtures::Harness h;
    auto store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    h.queue->runUntilIdle();
    // One variable feeds both tags. The measurement tag uses it directly and inside a list next to
    // a literal 3, so substitution within nested parameters is covered too.
    TAGRuntime runtime("TAGM-T",
                       R"({"variables": {"value": {"type": "eventParameter", "key": "value"}},
                           "triggers": {"t": {"event": "e"}},
                           "tags": [{"type": "measurementEvent", "eventName": "derived",
                                     "parameters": {"v": "{{value}}", "list": ["{{value}}", 3]},
                                     "firingTriggers": ["t"]},
                                    {"type": "pixel", "url": "https://px.test/p", "parameters": {"v": "{{value}}"},
                                     "firingTriggers": ["t"]}]})",
                       store, nullptr, h.environment,
                       TAGRuntime::runtimeScript(platform::Bundle(RUVADO_APP_BUNDLE_DIR)));
    ASSERT_TRUE(runtime.isStarted());
    // The final false turns passthrough off, so "e" itself is not logged and only the tag's
    // "derived" event remains.
    runtime.evaluateEvent(TAGPendingEvent("e", "app+tagm", Dictionary{{"value", c.parameter}}, 1'700'000'000.5, false));
    auto logged = h.analytics->loggedEvents();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].origin, "app+tagm");
    EXPECT_TRUE(logged[0].isPublic);
    EXPECT_EQ(logged[0].name, "derived");
    ASSERT_TRUE(logged[0].parameters);
    // The literal 3 must arrive as an Int as well. For 42 the whole text is
    // "{list:[I42,I3,],v:I42,}", with list ahead of v although the container writes v first.
    EXPECT_EQ(typed(Value(*logged[0].parameters)),
              "{list:[" + c.loggedValue + ",I3,],v:" + c.loggedValue + ",}");
    EXPECT_DOUBLE_EQ(logged[0].timestamp, 1'700'000'000.5);
    EXPECT_TRUE(logged[0].ignoreEnabled);
    EXPECT_TRUE(logged[0].ignoreInterceptor);
    auto hits = fixtures::storedHits(h, *store);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].URL, c.pixelURL);
    EXPECT_EQ(hits[0].method, "GET");
    // The pixel tag supplies just a URL, so the optional parts of the hit must be absent.
    EXPECT_FALSE(hits[0].headers);
    EXPECT_FALSE(hits[0].body);
    EXPECT_FALSE(hits[0].uniqueId);
  }
}

}  // namespace
