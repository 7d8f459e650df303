/*
 * Exercises the two ways a bridge command comes into being: parsed from a posted JSON message by
 * commandFromJson, or constructed directly from an argument list. The parsing tests fix the
 * accepted message shape; the constructor tests show that ArrayBuffer wrappers are already decoded
 * when the arguments are first read. Arguments are then read in two styles. argumentAtIndex falls
 * back to a default without raising anything, while the readers reached through argument(i) throw
 * an RVDArgumentError that names the path of the offending value. The tables turn each outcome
 * into plain text through readWith, so values, absences and errors can be compared alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "platform/foundation/Json.h"
#include "platform/testing/LogCapture.h"

using platform::Array;
using platform::Value;

namespace {

// A text that does not parse is recorded as a failure and then read as null, so the calling test
// goes on. The recorded failure matters in the refusal test: null is itself refused there, so a
// typo in a message would otherwise look like a correct refusal.
Value jsonValue(const char* text) {
  auto parsed = platform::json::parseFragment(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? parsed.value() : Value();
}

TEST(RVDInvokedUrlCommand, ReadsTheFourPositions) {
  auto command = RVDInvokedUrlCommand::commandFromJson(jsonValue(R"(["cb1","Device","getInfo",[]])"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->callbackId(), "cb1");
  EXPECT_EQ(command->className(), "Device");
  EXPECT_EQ(command->methodName(), "getInfo");
  EXPECT_TRUE(command->arguments().empty());

  // A null callback id is accepted and reads as nullopt, so a page can send a command that expects
  // no answer. Any other non-string id is a different matter: the next test has 5 and ["cb"]
  // refused in the same position.
  auto withoutId = RVDInvokedUrlCommand::commandFromJson(jsonValue(R"([null,"Device","getInfo",[1,"a"]])"));
  ASSERT_TRUE(withoutId);
  EXPECT_EQ(withoutId->callbackId(), std::nullopt);
  EXPECT_EQ(withoutId->arguments(), (Array{Value(1), Value("a")}));
}

TEST(RVDInvokedUrlCommand, RefusesMessagesThatAreNotACommand) {
  // What a hostile page or an iframe may post instead of a command.
  const char* messages[] = {
      R"("text")",
      R"(42)",
      R"(null)",
      R"({"0":"cb","1":"S","2":"a","3":[]})",
      R"([])",
      R"(["cb","S","a"])",
      R"(["cb","S","a",[],"extra"])",
      R"(["cb",7,"a",[]])",
      R"(["cb","S",null,[]])",
      R"(["cb","S","a",{}])",
      R"(["cb","S","a","args"])",
      R"([5,"S","a",[]])",
      R"([["cb"],"S","a",[]])",
  };
  // The rows vary one condition at a time: the message must be an array of exactly four elements,
  // the class and method names must be strings, and the arguments must be an array. Three or five
  // elements are refused, and so is an object whose keys merely look like indexes.
  for (const char* message : messages) {
    EXPECT_FALSE(RVDInvokedUrlCommand::commandFromJson(jsonValue(message))) << message;
  }
}

// An argument is replaced by bytes only if it is itself an object whose RVDType is the string
// "ArrayBuffer" and which has a data member. A wrapper nested in an array or in another object is
// left untouched, so a plugin that takes nested values still sees the wrapper.
TEST(RVDInvokedUrlCommand, DecodesTopLevelArrayBuffers) {
  struct Case {
    const char* argument;
    Value expected;
  };
  const Case cases[] = {
      {R"({"RVDType":"ArrayBuffer","data":"YWJj"})", Value(platform::Data{'a', 'b', 'c'})},
      {R"({"RVDType":"ArrayBuffer","data":""})", Value(platform::Data{})},
      // Not byte data: stays as it was.
      {R"({"RVDType":"ArrayBuffer"})", jsonValue(R"({"RVDType":"ArrayBuffer"})")},
      {R"({"RVDType":"MultiPart","data":"YWJj"})", jsonValue(R"({"RVDType":"MultiPart","data":"YWJj"})")},
      {R"({"RVDType":1,"data":"YWJj"})", jsonValue(R"({"RVDType":1,"data":"YWJj"})")},
      {R"([{"RVDType":"ArrayBuffer","data":"YWJj"}])", jsonValue(R"([{"RVDType":"ArrayBuffer","data":"YWJj"}])")},
      {R"({"x":{"RVDType":"ArrayBuffer","data":"YWJj"}})", jsonValue(R"({"x":{"RVDType":"ArrayBuffer","data":"YWJj"}})")},
      {R"("YWJj")", Value("YWJj")},
  };
  for (const auto& c : cases) {
    // The argument under test sits between two plain ones, which shows that decoding replaces a
    // value in its own slot and neither shifts nor changes its neighbours.
    Array arguments{Value("before"), jsonValue(c.argument), Value(3)};
    RVDInvokedUrlCommand command(arguments, "cb", "S", "a");
    // The size is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(command.arguments().size(), 3u) << c.argument;
    EXPECT_EQ(command.arguments()[1], c.expected) << c.argument;
    EXPECT_EQ(command.arguments()[0], Value("before"));
    EXPECT_EQ(command.arguments()[2], Value(3));
  }
}

// Once the data member is present, a value that cannot be decoded turns the argument into null.
// This differs from a wrapper with no data member at all, which the previous test expects to stay
// an ordinary object.
TEST(RVDInvokedUrlCommand, ArrayBufferThatIsNotBase64ReadsAsAbsentWithALogLine) {
  platform::testing::LogCapture log;
  for (const char* argument : {R"({"RVDType":"ArrayBuffer","data":"YW J"})", R"({"RVDType":"ArrayBuffer","data":"YWJ"})",
                               R"({"RVDType":"ArrayBuffer","data":12})", R"({"RVDType":"ArrayBuffer","data":null})"}) {
    RVDInvokedUrlCommand command(Array{jsonValue(argument)}, "cb", "S", "a");
    EXPECT_TRUE(command.arguments()[0].isNull()) << argument;
    // Null counts as absent for argumentAtIndex, so a plugin that gives a default gets that
    // default instead of a half-decoded object.
    EXPECT_EQ(command.argumentAtIndex(0, Value("default")), Value("default")) << argument;
  }
  // Four commands are built and each logs one line, although each is read twice afterwards.
  // Decoding therefore happens once per command and not on every read.
  EXPECT_EQ(log.count("Invalid ArrayBuffer argument 0 of S.a"), 4u);
}

// The default is given in three situations: an index past the end, a null argument, and a value of
// another class than the one asked for. Without a default all three read as nullopt, so the caller
// cannot tell them apart.
TEST(RVDInvokedUrlCommand, ArgumentAtIndexFallsBackToTheDefault) {
  RVDInvokedUrlCommand command(Array{Value(5), Value(), Value("s"), Value(true)}, "cb", "S", "a");
  EXPECT_EQ(command.argumentAtIndex(0), Value(5));
  EXPECT_EQ(command.argumentAtIndex(5, Value("d")), Value("d"));
  EXPECT_EQ(command.argumentAtIndex(5), std::nullopt);
  EXPECT_EQ(command.argumentAtIndex(1), std::nullopt);
  EXPECT_EQ(command.argumentAtIndex(1, Value(7)), Value(7));
  // Argument 0 is the number 5, so asking for a String yields the default, here nullopt, and
  // raises no error. The readers of RVDArgument throw for the same mismatch.
  EXPECT_EQ(command.argumentAtIndex(0, std::nullopt, RVDArgumentClass::String), std::nullopt);
  EXPECT_EQ(command.argumentAtIndex(0, std::nullopt, RVDArgumentClass::Number), Value(5));
  EXPECT_EQ(command.argumentAtIndex(2, Value("d"), RVDArgumentClass::String), Value("s"));
  EXPECT_EQ(command.argumentAtIndex(2, Value("d"), RVDArgumentClass::Dictionary), Value("d"));
  // A boolean is a number to the page.
  EXPECT_EQ(command.argumentAtIndex(3, std::nullopt, RVDArgumentClass::Number), Value(true));
}

// What each reader of RVDArgument gives for one value: the value read,
// "none", or the error's text.
std::string readWith(const std::string& reader, const RVDArgument& argument) {
  // Works for whatever optional type a reader returns: the content is wrapped in a Value and
  // described as text, which lets one expected-text column serve all readers.
  auto show = [](const auto& read) -> std::string {
    if (!read) return "none";
    return Value(*read).description();
  };
  // A reader throws when the value is of the wrong kind. The "error: " prefix added in the handler
  // keeps such a text distinct from a string argument that happens to read the same.
  try {
    if (reader == "string") return show(argument.string());
    if (reader == "text") return show(argument.text());
    if (reader == "number") return show(argument.number());
    if (reader == "numberOrNumericText") return show(argument.numberOrNumericText());
    // The range is fixed here, so the integer rows of the table are all written for -5 to 10, both
    // ends included: 10 and -5 are taken, 11 and -6 are refused.
    if (reader == "integer") return show(argument.integer(-5, 10));
    if (reader == "array") return argument.array() ? "array of " + std::to_string(argument.array()->size()) : "none";
    if (reader == "object") return argument.object() ? "object of " + std::to_string(argument.object()->size()) : "none";
  } catch (const RVDArgumentError& e) {
    return std::string("error: ") + e.what();
  }
  // A misspelt reader name in a table gives a text that no row expects, so the row fails instead
  // of passing unread.
  return "unknown reader";
}

TEST(RVDArgument, EachReaderTakesItsKindAndNamesTheArgumentOtherwise) {
  // Some rows guard conversions that are easy to break. " -7.5e1 " must lose its blanks and honour
  // its exponent to give -75. The largest unsigned value, 18446744073709551615, would become -1 if
  // it were cast to a signed 64-bit integer, and -1 lies inside -5 to 10, so the range check has
  // to come before any such cast.
  struct Row {
    const char* name;
    std::optional<Value> value;  // nullopt: no argument at all
    const char* reader;
    std::string expected;
  } rows[] = {
      {"no argument", std::nullopt, "number", "none"},
      {"null", Value(), "string", "none"},
      {"a string", Value("a"), "string", "a"},
      {"a number for a string", Value(5), "string", "error: argument 0 must be a string"},
      {"a number as text", Value(5), "text", "5"},
      {"a boolean as text", Value(true), "text", "1"},
      {"an object for a text", jsonValue("{}"), "text", "error: argument 0 must be a string"},
      {"NaN for a text", Value(std::nan("")), "text", "error: argument 0 must be a string"},
      {"a number", Value(2.5), "number", "2.5"},
      {"a boolean is a number", Value(false), "number", "0"},
      {"a string for a number", Value("7"), "number", "error: argument 0 must be a number"},
      {"NaN", Value(std::nan("")), "number", "error: argument 0 must be a number"},
      {"infinity", Value(HUGE_VAL), "number", "error: argument 0 must be a number"},
      {"minus infinity", Value(-HUGE_VAL), "number", "error: argument 0 must be a number"},
      {"a list for a number", jsonValue("[1]"), "number", "error: argument 0 must be a number"},
      {"numeric text", Value(" -7.5e1 "), "numberOrNumericText", "-75"},
      {"numeric text with a plus", Value("+3"), "numberOrNumericText", "3"},
      {"a number itself", Value(4), "numberOrNumericText", "4"},
      {"text that only starts with a number", Value("7abc"), "numberOrNumericText", "error: argument 0 must be a number"},
      {"an empty text", Value(""), "numberOrNumericText", "error: argument 0 must be a number"},
      {"blanks only", Value("  "), "numberOrNumericText", "error: argument 0 must be a number"},
      {"two signs", Value("+-3"), "numberOrNumericText", "error: argument 0 must be a number"},
      {"hexadecimal", Value("0x10"), "numberOrNumericText", "error: argument 0 must be a number"},
      {"infinity as text", Value("inf"), "numberOrNumericText", "error: argument 0 must be a number"},
      {"NaN as text", Value("nan"), "numberOrNumericText", "error: argument 0 must be a number"},
      {"beyond a double", Value("1e400"), "numberOrNumericText", "error: argument 0 must be a number"},
      {"a whole number", Value(10), "integer", "10"},
      {"a whole double", Value(-5.0), "integer", "-5"},
      {"below the range", Value(-6), "integer", "error: argument 0 must be a whole number from -5 to 10"},
      {"above the range", Value(11), "integer", "error: argument 0 must be a whole number from -5 to 10"},
      {"a fraction", Value(1.5), "integer", "error: argument 0 must be a whole number from -5 to 10"},
      {"beyond 64 bits", Value(1e300), "integer", "error: argument 0 must be a whole number from -5 to 10"},
      {"the largest unsigned", Value(std::uint64_t{18446744073709551615u}), "integer",
       "error: argument 0 must be a whole number from -5 to 10"},
      {"a text for a whole number", Value("3"), "integer", "error: argument 0 must be a whole number from -5 to 10"},
      {"NaN for a whole number", Value(std::nan("")), "integer", "error: argument 0 must be a whole number from -5 to 10"},
      {"an array", jsonValue("[1,2]"), "array", "array of 2"},
      {"an object for an array", jsonValue("{\"a\":1}"), "array", "error: argument 0 must be an array"},
      {"an object", jsonValue("{\"a\":1}"), "object", "object of 1"},
      {"an array for an object", jsonValue("[]"), "object", "error: argument 0 must be an object"},
      {"a string for an object", Value("{}"), "object", "error: argument 0 must be an object"},
  };
  for (const auto& row : rows) {
    Array arguments;
    // With nullopt nothing is pushed and argument(0) lies past the end of an empty list, while a
    // null Value is pushed as a real argument. Both must read as "none".
    if (row.value) arguments.push_back(*row.value);
    RVDInvokedUrlCommand command(arguments, "cb", "S", "a");
    EXPECT_EQ(readWith(row.reader, command.argument(0)), row.expected) << row.name;
  }
}

TEST(RVDArgument, MembersAndElementsAreNamedByTheirPath) {
  RVDInvokedUrlCommand command(
      Array{Value("x"), jsonValue(R"({"options":{"when":"soon","list":[1,"two",null]},"none":null})"), jsonValue("[\"a\", 5]")},
      "cb", "S", "a");
  // Each step down extends the path used in error texts: a member adds a dot and its key, an
  // element adds its index in brackets. The second entry of the list is thus reported as argument
  // 1.options.list[1], with indexes counted from 0.
  const RVDArgument options = command.argument(1).member("options");
  EXPECT_EQ(readWith("number", options.member("when")), "error: argument 1.options.when must be a number");
  EXPECT_EQ(readWith("number", options.member("list").element(0)), "1");
  EXPECT_EQ(readWith("number", options.member("list").element(1)), "error: argument 1.options.list[1] must be a number");
  EXPECT_EQ(readWith("number", options.member("list").element(2)), "none") << "null";
  EXPECT_EQ(readWith("number", options.member("list").element(9)), "none") << "past the end";
  EXPECT_EQ(readWith("string", command.argument(1).member("none")), "none");
  // Going down from something absent gives something absent again, so plugins can chain optional
  // members without testing each level.
  EXPECT_EQ(readWith("string", command.argument(1).member("missing").member("deeper")), "none")
      << "a member of nothing is nothing";
  // Asking a text for a member, or an object for an element, is refused
  // at once.
  auto errorOf = [](const std::function<void()>& read) -> std::string {
    // readWith cannot catch these errors: member() and element() throw while its parameter is
    // still being evaluated, before its own try block is entered. The call is therefore passed in
    // as a function and run inside this one.
    try {
      read();
    } catch (const RVDArgumentError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(errorOf([&] { command.argument(0).member("key"); }), "argument 0 must be an object");
  EXPECT_EQ(errorOf([&] { command.argument(1).element(0); }), "argument 1 must be an array");
  EXPECT_EQ(readWith("string", command.argument(2).element(1)), "error: argument 2[1] must be a string");
  EXPECT_EQ(readWith("string", command.argument(7)), "none");
}

TEST(RVDInvokedUrlCommand, RequiredArgumentRefusesNaNAndTheInfinitiesAsNumbers) {
  RVDInvokedUrlCommand command(Array{Value(std::nan("")), Value(HUGE_VAL), Value(3)}, "cb", "S", "a");
  for (std::size_t i : {0u, 1u}) {
    try {
      command.requiredArgumentAtIndex(i, RVDArgumentClass::Number);
      // Reached only if the call returned, which would mean that NaN or infinity was accepted as a
      // number.
      ADD_FAILURE() << "argument " << i << " was taken";
    } catch (const RVDArgumentError& e) {
      EXPECT_EQ(std::string(e.what()), "argument " + std::to_string(i) + " must be a number");
    }
  }
  EXPECT_EQ(command.requiredArgumentAtIndex(2, RVDArgumentClass::Number), Value(3));
  // The same NaN that requiredArgumentAtIndex refuses with an error merely selects the default
  // here.
  EXPECT_EQ(command.argumentAtIndex(0, Value(1), RVDArgumentClass::Number), Value(1));
}

}  // namespace
