/*
 * Pins down how a dynamically typed value is read as other types, compared, indexed, copied and
 * described. Reading text as a number takes the longest numeric prefix and falls back to zero, and
 * reading numbers as integers truncates and saturates, so these reads have no failure result. The
 * typed views, such as asInt64, are strict instead and give nullopt when the kind or range does
 * not fit. Integer and bool scans run both through the free functions in reading and through
 * Value, which keeps the two in step.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/testing/LogCapture.h"

namespace platform {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

TEST(ValueReading, IntegerScanOfStrings) {
  struct Case {
    const char* text;
    std::int64_t integer;
    std::int32_t int32;
  };
  // Scanning stops at the first character that cannot continue a decimal integer, so "1e5" is 1
  // and "0x10" is 0. The 32-bit read clamps instead of dropping high bits: 4294967296 is 2^32,
  // whose low 32 bits are zero, yet it must read as kInt32Max.
  const Case cases[] = {
      {"7abc", 7, 7},
      {"abc", 0, 0},
      {"  -12x", -12, -12},
      {"", 0, 0},
      {"+42", 42, 42},
      {"\t\n 9", 9, 9},
      {"- 5", 0, 0},  // the sign must touch the digits
      {"3.9", 3, 3},
      {"1e5", 1, 1},
      {"0x10", 0, 0},
      {"--1", 0, 0},
      {"00012", 12, 12},
      {"4294967296", 4294967296, kInt32Max},
      {"-4294967296", -4294967296, kInt32Min},
      {"9223372036854775807", kInt64Max, kInt32Max},
      {"9223372036854775808", kInt64Max, kInt32Max},
      {"99999999999999999999999999", kInt64Max, kInt32Max},
      {"-9223372036854775808", kInt64Min, kInt32Min},
      {"-99999999999999999999999999", kInt64Min, kInt32Min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reading::integerValue(c.text), c.integer);
    EXPECT_EQ(reading::intValue(c.text), c.int32);
    EXPECT_EQ(Value(c.text).integerValue(), c.integer);
    EXPECT_EQ(Value(c.text).intValue(), c.int32);
  }
}

TEST(ValueReading, DoubleScanOfStrings) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {"  -2.25xyz", -2.25},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1e", 1},     // an exponent without digits is not part of the number
      {"1e+", 1},
      {".5", 0.5},
      {"5.", 5},
      {"+.25", 0.25},
      {".", 0},
      {"abc", 0},
      {"", 0},
      {"0x1p3", 0},  // no hexadecimal
      {"inf", 0},    // no words
      {"nan", 0},
      {"-infinity", 0},
      {"1,5", 1},    // the C locale's decimal point only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compared without a tolerance, so "1E-2" has to give the very double that the literal 0.01
    // gives.
    EXPECT_EQ(reading::doubleValue(c.text), c.expected);
  }
  // Exponents out of range run to infinity or zero, where the integer scan would stop at its
  // limits.
  EXPECT_TRUE(std::isinf(reading::doubleValue("1e999")));
  EXPECT_EQ(reading::doubleValue("1e-999"), 0);
}

TEST(ValueReading, BoolScanOfStrings) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The rows fit one rule: skip leading whitespace, one sign and any zeros, then look at a single
  // character, which must be Y, y, T, t or a digit from 1 to 9. So " +0y" is true, while "0.5"
  // stops at the point and "+-1" at the second sign, and both are false.
  const Case cases[] = {
      {" +0y", true}, {"0", false},  {"no", false},  {"007", true}, {"YES", true},
      {"yes", true},  {"true", true}, {"True", true}, {"t", true},  {"1", true},
      {"9", true},    {"-1", true},   {"", false},    {"   ", false}, {"false", false},
      {"00", false},  {"0.5", false}, {"+-1", false}, {"x1", false}, {"\n\t5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reading::boolValue(c.text), c.expected);
    EXPECT_EQ(Value(c.text).boolValue(), c.expected);
  }
}

TEST(ValueReading, NumbersConvertTruncatingAndSaturating) {
  struct Case {
    Value value;
    std::int64_t integer;
    std::int32_t int32;
    std::uint64_t unsignedInteger;
  };
  // Truncation goes toward zero, so -2.9 is -2, and negative numbers clamp to 0 when read as
  // unsigned. 2^63 separates the ranges: it is one too large for int64 and saturates there, but is
  // exact as uint64. NaN has no nearest integer and reads as 0.
  const Case cases[] = {
      {Value(2.9), 2, 2, 2},
      {Value(-2.9), -2, -2, 0},
      {Value(1e300), kInt64Max, kInt32Max, std::numeric_limits<std::uint64_t>::max()},
      {Value(-1e300), kInt64Min, kInt32Min, 0},
      {Value(NAN), 0, 0, 0},
      {Value(INFINITY), kInt64Max, kInt32Max, std::numeric_limits<std::uint64_t>::max()},
      {Value(9223372036854775808.0), kInt64Max, kInt32Max, 9223372036854775808ull},
      {Value(-9223372036854775808.0), kInt64Min, kInt32Min, 0},
      {Value(std::uint64_t{18446744073709551615ull}), kInt64Max, kInt32Max, 18446744073709551615ull},
      {Value(std::int64_t{-5}), -5, -5, 0},
      {Value(std::int64_t{5000000000}), 5000000000, kInt32Max, 5000000000},
      {Value(true), 1, 1, 1},
      {Value(false), 0, 0, 0},
      {Value(), 0, 0, 0},
      {Value(Array{1}), 0, 0, 0},
      {Value(Date{12}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.description());
    EXPECT_EQ(c.value.integerValue(), c.integer);
    EXPECT_EQ(c.value.intValue(), c.int32);
    EXPECT_EQ(c.value.unsignedIntegerValue(), c.unsignedInteger);
  }
  // 2^64 - 1 lies beyond int64, so the unsigned read of text cannot go through integerValue, which
  // would stop at kInt64Max.
  EXPECT_EQ(Value("18446744073709551615").unsignedIntegerValue(), 18446744073709551615ull);
  EXPECT_EQ(Value("-3").unsignedIntegerValue(), 0u);
}

TEST(ValueReading, BoolAndDoubleOfNonStrings) {
  // A double is tested against zero directly; truncating it to an integer first would make 0.1
  // false.
  EXPECT_TRUE(Value(0.1).boolValue());
  EXPECT_FALSE(Value(0.0).boolValue());
  EXPECT_FALSE(Value(-0.0).boolValue());
  EXPECT_TRUE(Value(std::int64_t{-1}).boolValue());
  EXPECT_FALSE(Value(std::uint64_t{0}).boolValue());
  EXPECT_FALSE(Value().boolValue());
  // Containers are false even when they have members.
  EXPECT_FALSE(Value(Dictionary{{"a", 1}}).boolValue());
  EXPECT_EQ(Value(true).doubleValue(), 1.0);
  EXPECT_EQ(Value(std::uint64_t{3}).doubleValue(), 3.0);
  EXPECT_EQ(Value("2.5").doubleValue(), 2.5);
  EXPECT_EQ(Value(Data{1, 2}).doubleValue(), 0.0);
}

TEST(ValueReading, StringValueIsTheDescriptionOfANumber) {
  struct Case {
    Value value;
    const char* expected;
  };
  // Doubles print without padding, so 5.0 is "5", but with enough digits to read back unchanged,
  // which takes sixteen for one third. Negative zero keeps its sign. Null and containers give an
  // empty string here, unlike in description().
  const Case cases[] = {
      {Value("as is"), "as is"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(-42), "-42"},
      {Value(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {Value(5.0), "5"},
      {Value(-0.0), "-0"},
      {Value(0.1), "0.1"},
      {Value(1.0 / 3.0), "0.3333333333333333"},
      {Value(9007199254740992.0), "9007199254740992"},
      {Value(1e300), "1e+300"},
      {Value(), ""},
      {Value(Array{1}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.stringValue(), c.expected);
  }
}

TEST(ValueReading, NumberDescriptionRoundTrips) {
  // The samples include the edges of the format: 1e-310 is subnormal, 5e-324 is the smallest
  // positive double and 1.7976931348623157e308 the largest finite one.
  const double samples[] = {0.1, 1.0 / 3.0, 123456.789, 1e-310, 5e-324, 1.7976931348623157e308,
                            9007199254740993.0 * 2, -2.5e-7, 3.0e22};
  for (double d : samples) {
    std::string text = reading::numberDescription(d);
    SCOPED_TRACE(text);
    // strtod serves as an independent reader; an error shared by numberDescription and doubleValue
    // would slip through the next check.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d);
    EXPECT_EQ(reading::doubleValue(text), d);
  }
  // Non-finite numbers are left out of the round trip because doubleValue reads these words as 0.
  EXPECT_EQ(reading::numberDescription(NAN), "nan");
  EXPECT_EQ(reading::numberDescription(INFINITY), "inf");
  EXPECT_EQ(reading::numberDescription(-INFINITY), "-inf");
}

TEST(ValueTypedViews, KindsStayDistinct) {
  EXPECT_EQ(Value(1).type(), Value::Type::Int);
  EXPECT_EQ(Value(1u).type(), Value::Type::UInt);
  EXPECT_EQ(Value(1.0).type(), Value::Type::Double);
  EXPECT_EQ(Value(true).type(), Value::Type::Bool);
  EXPECT_TRUE(Value(true).isNumber());
  EXPECT_FALSE(Value("1").isNumber());

  // The strict views keep bool and number apart in both directions, although isNumber() is true
  // for a bool. Between integer kinds they convert when the value fits: 7 does, but 2^63 is one
  // past the int64 maximum and -1 has no unsigned form.
  EXPECT_EQ(Value(true).asBool(), true);
  EXPECT_EQ(Value(1).asBool(), std::nullopt);
  EXPECT_EQ(Value(std::uint64_t{7}).asInt64(), 7);
  EXPECT_EQ(Value(std::uint64_t{1} << 63).asInt64(), std::nullopt);
  EXPECT_EQ(Value(-1).asUInt64(), std::nullopt);
  EXPECT_EQ(Value(3).asUInt64(), 3u);
  EXPECT_EQ(Value(1.5).asInt64(), std::nullopt);
  EXPECT_EQ(Value(2).asDouble(), 2.0);
  EXPECT_EQ(Value(true).asDouble(), std::nullopt);
  EXPECT_EQ(Value("x").asDouble(), std::nullopt);
}

TEST(ValueEquality, NumbersCompareByValueAcrossKinds) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  // Mixed kinds must not be compared by a plain cast. As uint64, -1 has the same bits as
  // 18446744073709551615, and kInt64Max rounds up to 2^63 as a double, so either cast would report
  // equality. Containers apply the same rule to their members, so an array holding 2.0 equals one
  // holding 2.
  const Case cases[] = {
      {Value(1), Value(1.0), true},
      {Value(1), Value(true), true},
      {Value(0.0), Value(false), true},
      {Value(1u), Value(1), true},
      {Value(-1), Value(std::uint64_t{18446744073709551615ull}), false},
      {Value(1.5), Value(1), false},
      // 2^53 + 1 has no double; comparing through double would say equal.
      {Value(std::int64_t{9007199254740993}), Value(9007199254740992.0), false},
      {Value(std::int64_t{9007199254740992}), Value(9007199254740992.0), true},
      {Value(std::uint64_t{1} << 63), Value(9223372036854775808.0), true},
      {Value(kInt64Max), Value(9223372036854775808.0), false},
      {Value(NAN), Value(NAN), false},
      {Value(0.0), Value(-0.0), true},
      {Value(1), Value("1"), false},
      {Value(), Value(), true},
      {Value(), Value(0), false},
      {Value("a"), Value("a"), true},
      {Value(Data{1, 2}), Value(Data{1, 2}), true},
      {Value(Data{1, 2}), Value(Data{1}), false},
      {Value(Date{5}), Value(Date{5}), true},
      {Value(Date{5}), Value(5), false},
      {Value(Array{1, "x", Array{2.0}}), Value(Array{1.0, "x", Array{2}}), true},
      {Value(Array{1, 2}), Value(Array{2, 1}), false},
      {Value(Dictionary{{"k", Array{true}}}), Value(Dictionary{{"k", Array{1}}}), true},
      {Value(Dictionary{{"k", 1}}), Value(Dictionary{{"k", 1}, {"j", 1}}), false},
      {Value(Dictionary{{"k", 1}}), Value(Dictionary{{"j", 1}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
    EXPECT_EQ(c.a == c.b, c.equal);
    // The swapped order matters because equality between different kinds has to be symmetric.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(ValueAccess, DictionaryAndArray) {
  Value v;
  // Indexing a null value by key turns it into a dictionary, so v needs no setup.
  v["b"] = 2;
  v["a"] = "one";
  ASSERT_TRUE(v.isDictionary());
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.asDictionary()->begin()->first, "a");  // keys sorted
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(*v.find("b"), Value(2));
  EXPECT_EQ(v.find("missing"), nullptr);
  // find() gives nullptr for a value that is not a dictionary, just as for a missing key, so
  // callers need no type check first.
  EXPECT_EQ(Value(5).find("b"), nullptr);

  Value array(Array{10, 20});
  ASSERT_NE(array.at(1), nullptr);
  EXPECT_EQ(*array.at(1), Value(20));
  EXPECT_EQ(array.at(2), nullptr);
  EXPECT_EQ(v.at(0), nullptr);
  // size() counts the bytes of Data, but a string has size 0 whatever its length.
  EXPECT_EQ(Value(Data{1, 2, 3}).size(), 3u);
  EXPECT_EQ(Value("abc").size(), 0u);
}

TEST(ValueAccess, IndexingANonDictionaryByKeyLeavesItIntact) {
  // The capture has to exist before the writes, since it must see one message for each of the two
  // refused assignments.
  testing::LogCapture log;
  Value array(Array{1, 2});
  array["key"] = "lost";
  EXPECT_EQ(array, Value(Array{1, 2}));
  Value text("keep");
  text["key"] = 1;
  EXPECT_EQ(text, Value("keep"));
  EXPECT_EQ(log.count("not a dictionary"), 2u);
}

TEST(ValueAccess, CopiesAreDeep) {
  Value original(Dictionary{{"list", Array{1}}});
  Value copy = original;
  // Changes a nested list through the copy; if the copy shared it, the original's list would also
  // grow to 2.
  copy.find("list")->asArray()->push_back(2);
  EXPECT_EQ(original.find("list")->size(), 1u);
  EXPECT_EQ(copy.find("list")->size(), 2u);
}

TEST(ValueDescription, ReadableForLogs) {
  Value v(Dictionary{{"b", Array{1, "x", Value()}}, {"a", 0.5}, {"d", Data{0x0a, 0xff}}});
  // Strings are quoted inside a container but bare at the top level, and keys come out sorted, not
  // in the order they were given.
  EXPECT_EQ(v.description(), "{\"a\" = 0.5; \"b\" = [1, \"x\", <null>]; \"d\" = <0aff>}");
  EXPECT_EQ(Value("plain").description(), "plain");
  EXPECT_EQ(Value(Date{0}).description(), "1970-01-01 00:00:00 +0000");
  // NaN has no calendar date, so it gets a marker instead of a timestamp.
  EXPECT_EQ(Value(Date{NAN}).description(), "<date nan>");
}

}  // namespace
}  // namespace platform
