/*
 * Tests the JSON reader and writer through Value, from parsing strict documents and bare fragments
 * to compact, pretty and quoted output. Calls answer a result that holds either a value or an
 * error, so tests check ok() before reading it. Several tests send written text back through the
 * parser, which ties the two sides together. Refusals matter as much as successes: malformed text,
 * unrepresentable values and excessive nesting must give errors.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::json {
namespace {

TEST(JsonParse, ReadsDocumentsIntoValues) {
  auto r = parse(R"({"b":[1,-2,2.5,1e2,true,null,"s\u00e9\n"],"a":{},"u":18446744073709551615})");
  ASSERT_TRUE(r.ok()) << r.error().description;
  // v and the pointers found through it refer into r, so r has to outlive them.
  const Value& v = *r;
  const Value* b = v.find("b");
  // Stops the test here if the key is missing, since the lines below dereference b.
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->size(), 7u);
  EXPECT_EQ(b->at(0)->type(), Value::Type::Int);
  EXPECT_EQ(b->at(1)->type(), Value::Type::Int);
  EXPECT_EQ(b->at(1)->integerValue(), -2);
  EXPECT_EQ(b->at(2)->type(), Value::Type::Double);
  EXPECT_EQ(b->at(3)->type(), Value::Type::Double);  // an exponent makes a double
  EXPECT_EQ(*b->at(4)->asBool(), true);
  EXPECT_TRUE(b->at(5)->isNull());
  EXPECT_EQ(*b->at(6)->asString(), "s\xc3\xa9\n");
  EXPECT_TRUE(v.find("a")->isDictionary());
  EXPECT_EQ(v.find("u")->type(), Value::Type::UInt);
  EXPECT_EQ(*v.find("u")->asUInt64(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonParse, IntegerKindsAtTheirLimits) {
  // Integers take the narrowest fitting kind: Int up to 2^63-1, UInt from 2^63 to 2^64-1, and
  // Double from 2^64 on. The negative limit -2^63 still fits Int.
  auto r = parse("[9223372036854775807,9223372036854775808,-9223372036854775808,"
                 "18446744073709551616,-0]");
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(r->at(0)->type(), Value::Type::Int);
  EXPECT_EQ(r->at(1)->type(), Value::Type::UInt);
  EXPECT_EQ(r->at(2)->type(), Value::Type::Int);
  EXPECT_EQ(*r->at(2)->asInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r->at(3)->type(), Value::Type::Double);  // beyond 64 bits
  EXPECT_EQ(r->at(4)->integerValue(), 0);
}

TEST(JsonParse, StrictRejects) {
  // Covers common relaxations of JSON (trailing commas, comments, single quotes, NaN), number
  // forms the grammar lacks, bad escapes, invalid UTF-8 and text after the document. "[1e400]" is
  // well formed but exceeds the range of a double, so it is refused instead of becoming infinity.
  const char* bad[] = {
      "",
      "   ",
      "[1,2,]",
      "{\"a\":1,}",
      "[1 2]",
      "{a:1}",
      "{'a':1}",
      "[undefined]",
      "[True]",
      "[NaN]",
      "[Infinity]",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[0x10]",
      "[\"unterminated]",
      "[\"tab\there\"]",
      "[\"\\x41\"]",
      "[\"\\ud800\"]",   // lone surrogate escape
      "[\"\xff\"]",        // invalid UTF-8
      "[\"\xc0\xaf\"]",    // overlong
      "[\"\xed\xa0\x80\"]",  // surrogate encoded in UTF-8
      "[1]/* comment */",
      "[1] [2]",
      "[1]x",
      "[1e400]",
      "{\"a\"}",
      "{\"a\":}",
      "[",
      "]",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = parse(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, kErrorDomain);
    EXPECT_FALSE(r.error().description.empty());
    // The description quotes the input; it must stay writable itself.
    EXPECT_TRUE(quote(r.error().description).ok()) << r.error().description;
  }
}

TEST(JsonParse, TopLevelFragmentsOnlyThroughParseFragment) {
  struct Case {
    const char* text;
    Value expected;
  };
  const Case cases[] = {
      {"\"text\"", Value("text")}, {"12", Value(12)}, {"-1.5", Value(-1.5)},
      {"true", Value(true)},       {"null", Value()}, {" [1] ", Value(Array{1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto fragment = parseFragment(c.text);
    ASSERT_TRUE(fragment.ok()) << fragment.error().description;
    EXPECT_EQ(*fragment, c.expected);
    // Among these cases only " [1] " is also a document for parse(); the scalars need
    // parseFragment(). White space around the value is accepted by both.
    EXPECT_EQ(parse(c.text).ok(), c.expected.isArray());
  }
  EXPECT_FALSE(parseFragment("1 2").ok());
  EXPECT_FALSE(parseFragment("nul").ok());
}

TEST(JsonParse, RepeatedKeyKeepsTheLastValue) {
  auto r = parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->find("k"), Value(2));
}

// A parser that recurses without a limit could exhaust the stack on 100000 open brackets. The
// limit must lie between the 200 levels accepted below and that depth, and the error must mention
// nesting.
TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().description.find("nesting"), std::string::npos);

  std::string fine(200, '[');
  fine += std::string(200, ']');
  EXPECT_TRUE(parse(fine).ok());
}

TEST(JsonParse, TruncatedDocumentsFailCleanly) {
  const std::string doc =
      R"({"name":"caf\u00e9 \ud83d\ude00","list":[1,2.5,-3e-2,true,false,null],"o":{"x":"y"}})";
  ASSERT_TRUE(parse(doc).ok());
  // The closing brace is the last byte, so every shorter prefix is incomplete, from the empty text
  // at n = 0 to the document without its brace.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    EXPECT_FALSE(parse(doc.substr(0, n)).ok()) << n;
  }
}

TEST(JsonWrite, NumberFormatting) {
  struct Case {
    Value value;
    const char* expected;
  };
  // Whole doubles print without a fraction up to 2^53 = 9007199254740992; others use the shortest
  // text that reads back the same. Negative zero keeps its sign, and the 64-bit limits print
  // exactly because they are integers, not doubles.
  const Case cases[] = {
      {Value(5.0), "5"},
      {Value(-0.0), "-0"},
      {Value(0.0), "0"},
      {Value(0.1), "0.1"},
      {Value(-2.5), "-2.5"},
      {Value(1.0 / 3.0), "0.3333333333333333"},
      {Value(9007199254740992.0), "9007199254740992"},
      {Value(-9007199254740992.0), "-9007199254740992"},
      {Value(1e300), "1e+300"},
      {Value(5e-324), "5e-324"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto fragment = write(c.value);
    ASSERT_TRUE(fragment.ok()) << fragment.error().description;
    EXPECT_EQ(*fragment, c.expected);
    // Every written double reads back as the same number.
    if (auto d = c.value.asDouble(); d && c.value.type() == Value::Type::Double) {
      // A whole double such as 5.0 is written "5" and reads back as Int, so the comparison goes
      // through doubleValue() and not through the kind.
      EXPECT_EQ(parseFragment(*fragment)->doubleValue(), *d);
    }
  }
}

TEST(JsonWrite, RefusesWhatJsonCannotHold) {
  struct Case {
    const char* name;
    Value value;
    const char* mention;
  };
  // The bad value sits at the top level, in an array, in a dictionary or in a key, so the writer
  // has to check at each depth and check keys as well as values.
  const Case cases[] = {
      {"nan", Value(NAN), "NaN"},
      {"infinity", Value(Array{INFINITY}), "infinity"},
      {"-infinity", Value(Dictionary{{"k", -INFINITY}}), "infinity"},
      {"data", Value(Data{1}), "data"},
      {"date", Value(Array{Date{0}}), "date"},
      {"invalid UTF-8 string", Value(Array{"\xff"}), "UTF-8"},
      {"invalid UTF-8 key", Value(Dictionary{{"\xc3", 1}}), "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = write(c.value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, kErrorDomain);
    EXPECT_NE(r.error().description.find(c.mention), std::string::npos) << r.error().description;
  }
}

TEST(JsonWrite, CompactSortedAndEscaped) {
  // Members are listed as z, a, m, e but come out as a, e, m, z, because Dictionary is a sorted
  // map. Control characters below 0x20 are escaped, while '/', 0x7f and valid UTF-8 pass through
  // unchanged.
  Value v(Dictionary{{"z", Array{1, "two", Value()}},
                     {"a", "q\"b\\s/\n\t\x01\x1f\x7f\xc3\xa9\xf0\x9f\x98\x80"},
                     {"m", Dictionary{}},
                     {"e", Array{}}});
  auto r = write(v);
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(*r,
            "{\"a\":\"q\\\"b\\\\s/\\n\\t\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\","
            "\"e\":[],\"m\":{},\"z\":[1,\"two\",null]}");
  // What we write reads back as the same value.
  auto back = parse(*r);
  ASSERT_TRUE(back.ok()) << back.error().description;
  EXPECT_EQ(*back, v);
}

TEST(JsonWrite, PrettyIndentsOneMemberALine) {
  Value v(Dictionary{{"b", Array{1, 2}}, {"a", Dictionary{{"c", true}}}, {"e", Array{}}});
  // Pretty output puts spaces on both sides of the colon and indents by two, yet keeps an empty
  // array on one line as "[]".
  auto r = write(v, {.pretty = true});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r,
            "{\n"
            "  \"a\" : {\n"
            "    \"c\" : true\n"
            "  },\n"
            "  \"b\" : [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"e\" : []\n"
            "}");
  EXPECT_EQ(*parse(*r), v);
}

TEST(JsonWrite, DeepValuesFailInsteadOfOverflowing) {
  Value v(Array{});
  // Each pass wraps the previous value in a new one-element array, so the result is 1001 arrays
  // deep and the writer must refuse it.
  for (int i = 0; i < 1000; ++i) v = Value(Array{std::move(v)});
  EXPECT_FALSE(write(v).ok());
}

TEST(JsonQuote, QuotesAndEscapes) {
  EXPECT_EQ(*quote("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(*quote(""), "\"\"");
  EXPECT_EQ(*quote("line\r\nnext\b\f"), "\"line\\r\\nnext\\b\\f\"");
  EXPECT_EQ(*quote(std::string_view("nul\0end", 7)), "\"nul\\u0000end\"");
  EXPECT_FALSE(quote("\xe2\x82").ok());  // truncated sequence
}

}  // namespace
}  // namespace platform::json
