/*
 * Runs scripts in a real JavaScriptCore context and compares what crosses the boundary in both
 * directions: completion values, globals, native functions called from script and script functions
 * called from C++. The larger tables pair a script with its expected value or error and name the
 * script when a row fails. Tests that define globals or functions keep one Context for their whole
 * body, because later statements depend on the state that earlier ones left in it.
 */
#include "platform/jsc/Context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace platform::jsc {
namespace {

TEST(JscContext, ScriptResultsConvertToValues) {
  struct Case {
    const char* script;
    Value expected;
  };
  Dictionary nested{{"a", Value(1)}, {"b", Value(Array{Value(true), Value()})}};
  const Case cases[] = {
      {"1 + 2", Value(3)},
      {"0.5", Value(0.5)},
      {"2 ** 53", Value(9007199254740992LL)},
      {"2 ** 60", Value(1152921504606846976.0)},
      {"-0", Value(-0.0)},
      {"'h\\u00e9llo'", Value("h\xc3\xa9llo")},
      {"true", Value(true)},
      {"null", Value()},
      {"undefined", Value()},
      {"[1, 'x', null]", Value(Array{Value(1), Value("x"), Value()})},
      {"({a: 1, b: [true, undefined]})", Value(nested)},
      // Members JSON would drop are dropped; holes read as null.
      {"({f() {}, u: undefined, k: 'v'})", Value(Dictionary{{"k", Value("v")}})},
      {"[, 1]", Value(Array{Value(), Value(1)})},
      {"new Uint8Array([1, 2, 255])", Value(Data{1, 2, 255})},
      {"new Uint8Array([9, 1, 2, 3]).subarray(1, 3)", Value(Data{1, 2})},
      {"new Date(1500)", Value(Date{1.5})},
  };
  for (const Case& c : cases) {
    // A fresh context for each row keeps one script's globals from reaching the next.
    Context ctx;
    Result<Value> r = ctx.evaluate(c.script);
    ASSERT_TRUE(r.ok()) << c.script << ": " << r.error().description;
    EXPECT_EQ(r.value(), c.expected) << c.script << " gave " << r.value().description();
    // The type is compared as well as the value, because the kind of number matters: 2 ** 53 sits
    // on the bound and must arrive as an Int, while 2 ** 60 lies beyond it and must be a Double.
    // Negative zero must also be a Double, since an Int cannot hold its sign.
    EXPECT_EQ(r.value().type(), c.expected.type()) << c.script;
  }
}

TEST(JscContext, ValuesSurviveTheRoundTripThroughScript) {
  Context ctx;
  Dictionary d{{"int", Value(42)},
               {"double", Value(2.25)},
               {"text", Value("a\"b\\c\n\xe2\x82\xac")},
               {"list", Value(Array{Value(false), Value(), Value(Dictionary{{"x", Value(-7)}})})},
               {"bytes", Value(Data{0, 128, 255})},
               {"when", Value(Date{1700000000.25})}};
  ASSERT_TRUE(ctx.setGlobal("input", Value(d)).ok());
  Result<Value> back = ctx.global("input");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), Value(d));
  // Script sees real JS kinds, not strings.
  Result<Value> kinds = ctx.evaluate(
      "[typeof input.int, input.bytes instanceof Uint8Array, input.when instanceof Date, "
      "Array.isArray(input.list), input.text.length]");
  ASSERT_TRUE(kinds.ok());
  EXPECT_EQ(kinds.value(),
            Value(Array{Value("number"), Value(true), Value(true), Value(true), Value(7)}));
}

TEST(JscContext, FailuresAreErrorsWithTheMessage) {
  struct Case {
    const char* script;
    std::int64_t code;
    // An empty part is found in every description, so those rows check the domain and code alone.
    const char* messagePart;
  };
  const Case cases[] = {
      {"throw new TypeError('bad thing')", kExceptionThrown, "bad thing"},
      {"throw 'plain text'", kExceptionThrown, "plain text"},
      {"throw {toString() { throw 1; }}", kExceptionThrown, ""},
      {"nosuchname + 1", kExceptionThrown, "nosuchname"},
      {"function (", kExceptionThrown, ""},
      {"(function () {})", kUnsupportedValue, "function"},
      {"Symbol('s')", kUnsupportedValue, ""},
      {"10n", kUnsupportedValue, ""},
      {"var o = {}; o.self = o; o", kUnsupportedValue, "itself"},
      {"var a = []; a.push(a); a", kUnsupportedValue, "itself"},
      {"var d = []; for (var i = 0; i < 1000; ++i) d = [d]; d", kUnsupportedValue, "deep"},
      {"({get x() { throw new Error('getter'); }})", kExceptionThrown, "getter"},
      {"new Date(NaN)", kUnsupportedValue, "date"},
  };
  // The code separates a script that threw from one that finished with a value that cannot be
  // converted. The getter row belongs to the first kind although the script itself completes: its
  // exception is raised while the result's members are read.
  for (const Case& c : cases) {
    Context ctx;
    Result<Value> r = ctx.evaluate(c.script);
    ASSERT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.error().domain, kErrorDomain);
    EXPECT_EQ(r.error().code, c.code) << c.script << ": " << r.error().description;
    EXPECT_NE(r.error().description.find(c.messagePart), std::string::npos)
        << c.script << ": " << r.error().description;
  }
}

// The same object is reached three times here, but never from inside itself. Cycle detection
// therefore has to look at the objects on the current path; remembering every object seen so far
// would refuse the second s.
TEST(JscContext, SharedStructureThatIsNotACycleConverts) {
  Context ctx;
  Result<Value> r = ctx.evaluate("var s = {v: 1}; [s, s, {a: s}]");
  ASSERT_TRUE(r.ok()) << r.error().description;
  Value s(Dictionary{{"v", Value(1)}});
  EXPECT_EQ(r.value(), Value(Array{s, s, Value(Dictionary{{"a", s}})}));
}

TEST(JscContext, StringsKeepEmbeddedNulsAndNeverCarryBrokenText) {
  Context ctx;
  // The explicit length is needed because construction from a plain C string would stop at the NUL
  // and leave just "a".
  std::string withNul("a\0b", 3);
  ASSERT_TRUE(ctx.setGlobal("s", Value(withNul)).ok());
  EXPECT_EQ(ctx.evaluate("s.length").value(), Value(3));
  EXPECT_EQ(ctx.global("s").value(), Value(withNul));
  // A lone surrogate has no UTF-8 form: it reads as U+FFFD.
  EXPECT_EQ(ctx.evaluate("'x\\ud800y'").value(), Value("x\xef\xbf\xbdy"));
  // Invalid UTF-8 in a value becomes U+FFFD in the script, not a cut.
  ASSERT_TRUE(ctx.setGlobal("bad", Value(std::string("p\xffq"))).ok());
  // One bad byte turns into one replacement character, so p, U+FFFD and q give a length of 3.
  EXPECT_EQ(ctx.evaluate("bad.length").value(), Value(3));
  // This character is a surrogate pair in script. The two halves must be joined into one four-byte
  // sequence, not replaced one by one like the lone surrogate above.
  EXPECT_EQ(ctx.evaluate("'\\u{1F600}'").value(), Value("\xf0\x9f\x98\x80"));
}

TEST(JscContext, InvalidUtf8IsRefusedNotRun) {
  Context ctx;
  // Three ways to be malformed: a byte that UTF-8 never uses, a lead byte followed by a quote
  // instead of its continuation byte, and an encoded surrogate. Script source is refused outright,
  // unlike string values, where bad bytes are replaced.
  for (std::string bad : {std::string("'\xff'"), std::string("'\xc3'"), std::string("'\xed\xa0\x80'")}) {
    Result<Value> r = ctx.evaluate(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, kInvalidArgument);
  }
  // An empty property name is reported with the same code as malformed text.
  EXPECT_EQ(ctx.setGlobal("", Value(1)).error().code, kInvalidArgument);
}

TEST(JscContext, NativeFunctionsReceiveArgumentsAndAnswer) {
  Context ctx;
  Array seen;
  ASSERT_TRUE(ctx.defineFunction("native", [&](const Array& args) -> Result<Value> {
                   seen = args;
                   return Value(Dictionary{{"count", Value(static_cast<int>(args.size()))}});
                 }).ok());
  // Reading .count shows that the returned Dictionary is a usable object in script: four arguments
  // give 4, times 10 is 40.
  Result<Value> r = ctx.evaluate("native(1, 'two', [3], {four: 4}).count * 10");
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(r.value(), Value(40));
  EXPECT_EQ(seen, (Array{Value(1), Value("two"), Value(Array{Value(3)}), Value(Dictionary{{"four", Value(4)}})}));
}

TEST(JscContext, NativeFailuresBecomeCatchableScriptErrors) {
  Context ctx;
  ASSERT_TRUE(ctx.defineFunction("refuse", [](const Array&) -> Result<Value> {
                   return Error{"Test", 7, "refused on purpose", {}};
                 }).ok());
  // A C++ exception must not unwind through the engine's frames, so it has to arrive in script as
  // an ordinary error, with its text behind a fixed prefix.
  ASSERT_TRUE(ctx.defineFunction("explode", [](const Array&) -> Result<Value> {
                   throw std::runtime_error("boom");
                 }).ok());
  ASSERT_TRUE(ctx.defineFunction("echo", [](const Array& a) -> Result<Value> {
                   if (a.empty()) return Value();
                   return a.front();
                 }).ok());
  struct Case {
    const char* script;
    Value expected;
  };
  const Case cases[] = {
      {"try { refuse(); 'no' } catch (e) { e instanceof Error && e.message }", Value("refused on purpose")},
      {"try { explode(); 'no' } catch (e) { e.message }", Value("native function failed: boom")},
      // An argument that has no value form is refused before the function runs.
      {"try { echo(function () {}); 'no' } catch (e) { e.message.indexOf('argument 0') === 0 }", Value(true)},
      {"echo([1, {x: 'y'}])", Value(Array{Value(1), Value(Dictionary{{"x", Value("y")}})})},
  };
  for (const Case& c : cases) {
    Result<Value> r = ctx.evaluate(c.script);
    ASSERT_TRUE(r.ok()) << c.script << ": " << r.error().description;
    EXPECT_EQ(r.value(), c.expected) << c.script << " gave " << r.value().description();
  }
  // Uncaught, the message reaches the caller.
  Result<Value> uncaught = ctx.evaluate("refuse()");
  ASSERT_FALSE(uncaught.ok());
  EXPECT_EQ(uncaught.error().description, "refused on purpose");
}

TEST(JscContext, GlobalsAndCalls) {
  Context ctx;
  ASSERT_TRUE(ctx.evaluate("function add(a, b) { return a + b; } var counter = 0;").ok());
  EXPECT_EQ(ctx.call("add", {Value(2), Value(3)}).value(), Value(5));
  EXPECT_EQ(ctx.call("add", {Value("a"), Value("b")}).value(), Value("ab"));
  EXPECT_EQ(ctx.global("missing").value(), Value());
  // counter exists but holds the number 0, so calling it is the caller's mistake and not a script
  // exception.
  Result<Value> notFunction = ctx.call("counter", {});
  ASSERT_FALSE(notFunction.ok());
  EXPECT_EQ(notFunction.error().code, kInvalidArgument);
  EXPECT_FALSE(ctx.call("nothere", {}).ok());

  // evaluateRaw is needed because evaluate refuses a function as a result. No global names this
  // function, so the handle is what keeps it alive. Being declared after ctx, the handle is also
  // destroyed before it.
  Result<ProtectedValue> fn = ctx.evaluateRaw("(function (x) { counter += x; return counter; })");
  ASSERT_TRUE(fn.ok());
  // Garbage collection between calls must not take the function away.
  JSGarbageCollect(ctx.ref());
  // The calls share the global counter: 0 + 4 gives 4, then 4 + 6 gives 10, which the next call
  // turns into a string.
  EXPECT_EQ(ctx.callValue(fn.value(), {Value(4)}).value(), Value(4));
  EXPECT_EQ(ctx.callValue(fn.value(), {Value(6)}).value(), Value(10));
  Result<Value> thrown = ctx.callValue(fn.value(), {Value(Array{})});
  ASSERT_TRUE(thrown.ok());  // "10" + [] is a string, not a failure
  EXPECT_EQ(thrown.value(), Value("10"));
}

TEST(JscContext, SyntaxCheckDoesNotRun) {
  Context ctx;
  EXPECT_TRUE(ctx.checkSyntax("var ran = true;").ok());
  // Had the script run, ran would be true; an absent global reads as null.
  EXPECT_EQ(ctx.global("ran").value(), Value());
  Result<void> bad = ctx.checkSyntax("var = ;");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().description.empty());
}

TEST(JscContext, LargeValuesSurviveCollection) {
  Context ctx;
  Array big;
  for (int i = 0; i < 20000; ++i) {
    Dictionary item;
    item["i"] = Value(i);
    item["s"] = Value(std::to_string(i));
    big.emplace_back(std::move(item));
  }
  // From here the script's copy has to stay alive through the global object's property, across the
  // forced collection that follows.
  ASSERT_TRUE(ctx.setGlobal("big", Value(big)).ok());
  JSGarbageCollect(ctx.ref());
  Result<Value> sum = ctx.evaluate("big.reduce(function (a, o) { return a + o.i + Number(o.s); }, 0)");
  ASSERT_TRUE(sum.ok());
  // Each item adds i twice, once as a number and once parsed from its string: 2 * 199990000 =
  // 399980000. A lost or damaged item would change the sum.
  EXPECT_EQ(sum.value(), Value(2LL * (19999LL * 20000LL / 2)));
  EXPECT_EQ(ctx.global("big").value(), Value(big));
}

}  // namespace
}  // namespace platform::jsc
