// Conversions of values to text, number and truth, the 32-bit conversions
// and equality.

#include <cmath>
#include <limits>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPMapValue.h"
#include "measurement/script/tests/support/ProgramBuilder.h"

namespace scripttest {
namespace {

// NaN is unequal to itself, so an expected kNaN cannot be checked with EXPECT_EQ on the numbers;
// tests look at the text or use std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows pin where the notation changes: 1e20 is written in full and 1e21 with an exponent, 1e-6
// in full and 1e-7 with an exponent. Plain decimals may show 17 significant digits, so 0.1 ends in
// 01. The last literal has no exact double and is already 9007199254740992 before the call.
TEST(ValueTest, NumbersToText) {
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {0.1, "0.10000000000000001"},
      {100, "100"},
      {1234567, "1234567"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.00000099999999999999995"},
      {1e-7, "1e-7"},
      {-0.0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Row& r : rows) EXPECT_EQ(VAZPUtf8(VAZPNumberToString(r.value)), r.text) << r.value;
}

// White space around the number is ignored, including U+00A0 and U+2028, and a text with nothing
// else gives 0. The rest must be a whole decimal number: "12px", "1e" and "1 2" give NaN.
// Hexadecimal is refused, and "Infinity" must be spelled with its capital.
TEST(ValueTest, TextsToNumbers) {
  struct Row {
    const char16_t* text;
    double number;
  } rows[] = {
      {u" 12 ", 12},       {u"", 0},          {u" \t\n", 0},       {u"12px", kNaN},
      {u"0x10", kNaN},     {u"infinity", kNaN}, {u"Infinity", kInf}, {u"-Infinity", -kInf},
      {u"NaN", kNaN},      {u"1e3", 1000},    {u".5", 0.5},        {u"-7.", -7},
      {u"1e", kNaN},       {u"+3", 3},        {u"\u00a08\u2028", 8}, {u"1 2", kNaN},
  };
  for (const Row& r : rows) {
    double d = VAZPStringToNumber(r.text);
    if (std::isnan(r.number)) {
      EXPECT_TRUE(std::isnan(d)) << VAZPUtf8(r.text);
    } else {
      EXPECT_EQ(d, r.number) << VAZPUtf8(r.text);
    }
  }
}

TEST(ValueTest, ProgramValuesToTextNumberAndTruth) {
  // Arrays become numbers by way of their text: [5] gives "5" and then 5, so times 2 it is 10. The
  // empty array gives "" and then 0; Negate is there to force that step before Add, which would
  // otherwise join texts. Null and undefined elements leave empty places, hence "1,,,x".
  expectCases({
      {"undefined", {op("Undefined")}, "undefined"},
      {"null", {op("Null")}, "null"},
      {"true", {boolean(true)}, "true"},
      {"map", {object({str("a"), num(1)})}, "[object Object]"},
      {"function", {fn("named", {}, {})}, "named"},
      {"array", {array({num(1), op("Null"), op("Undefined"), str("x")})}, "1,,,x"},
      {"nested array", {array({num(1), array({num(2), num(3)})})}, "1,2,3"},
      {"number of array", {op("Multiply", {array({num(5)}), num(2)})}, "10"},
      {"number of empty array", {op("Add", {num(1), op("Negate", {array({})})})}, "1"},
      {"number of null", {op("Multiply", {op("Null"), num(2)})}, "0"},
      {"number of undefined", {op("Multiply", {op("Undefined"), num(2)})}, "NaN"},
      {"number of true", {op("Multiply", {boolean(true), num(2)})}, "2"},
      {"number of map", {op("Multiply", {object({}), num(2)})}, "NaN"},
      {"truth of 0", {op("Not", {num(0)})}, "true"},
      {"truth of NaN", {op("Not", {op("Divide", {num(0), num(0)})})}, "true"},
      {"truth of empty text", {op("Not", {str("")})}, "true"},
      {"truth of text", {op("Not", {str("0")})}, "false"},
      {"truth of empty array", {op("Not", {array({})})}, "false"},
      {"truth of map", {op("Not", {object({})})}, "false"},
      {"truth of null", {op("Not", {op("Null")})}, "true"},
      {"statement has no text", {apply(quote({get("x")}), "join")}, "error 5"},
  });
}

TEST(ValueTest, ToInt32SaturatesInsteadOfWrapping) {
  struct Row {
    double value;
    // The expected pair always has the same 32 bits: -7 as unsigned is 4294967296 - 7 =
    // 4294967289.
    std::int32_t int32;
    std::uint32_t uint32;
  } rows[] = {
      {-1, -1, 4294967295u},
      {4294967297.0, 1, 1},
      {3000000000.0, 2147483647, 2147483647u},
      {4294967296.5, 0, 0},
      {-2147483649.0, -2147483648, 2147483648u},
      {2147483648.0, 2147483647, 2147483647u},
      {-4294967297.0, -1, 4294967295u},
      {kNaN, 0, 0},
      {kInf, 0, 0},
      {1e300, 0, 0},
      {-7.9, -7, 4294967289u},
  };
  // The results fit a remainder by 2^32 followed by clamping to the signed range. 4294967297
  // leaves 1, while 3000000000 is its own remainder and is clamped to 2147483647. NaN and infinity
  // give 0.
  for (const Row& r : rows) {
    EXPECT_EQ(VAZPToInt32(r.value), r.int32) << r.value;
    EXPECT_EQ(VAZPToUInt32(r.value), r.uint32) << r.value;
  }
  // A plain C++ cast of a double outside the target range is undefined, so out-of-range values
  // must end at the nearest limit and NaN at 0.
  EXPECT_EQ(VAZPSaturatingInt64(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(VAZPSaturatingInt64(-1e30), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(VAZPSaturatingInt64(kNaN), 0);
  EXPECT_EQ(VAZPToInteger(kNaN), 0);
  EXPECT_EQ(VAZPToInteger(-kInf), -kInf);
}

TEST(ValueTest, StructuralEquality) {
  VAZPHeap heap;
  // Each call makes a new map, so equal results below come from the entries and not from identity.
  auto map = [&](std::initializer_list<std::pair<const char16_t*, double>> entries) {
    auto m = VAZPMake<VAZPMapValue>(heap);
    for (auto& [k, v] : entries) m->setValue(VAZPValue::number(v), k);
    return VAZPValue::object(m);
  };
  VAZPValue nan = VAZPValue::number(kNaN);
  // Unlike the Equals operator, this comparison treats NaN as equal to NaN, and it does not
  // convert between types, so 1 and true differ.
  EXPECT_TRUE(VAZPIsEqualToRuntimeValue(nan, VAZPValue::number(kNaN)));
  EXPECT_TRUE(VAZPIsEqualToRuntimeValue(map({{u"a", 1}}), map({{u"a", 1}})));
  EXPECT_FALSE(VAZPIsEqualToRuntimeValue(map({{u"a", 1}, {u"b", 2}}), map({{u"a", 1}})));
  EXPECT_FALSE(VAZPIsEqualToRuntimeValue(map({{u"a", 1}}), map({{u"a", 2}})));
  EXPECT_FALSE(VAZPIsEqualToRuntimeValue(VAZPValue::number(1), VAZPValue::boolean(true)));
  // A map that contains itself compares without running away.
  auto self = VAZPMake<VAZPMapValue>(heap);
  self->setValue(VAZPValue::object(self), u"me");
  auto other = VAZPMake<VAZPMapValue>(heap);
  other->setValue(VAZPValue::object(other), u"me");
  // The two maps have the same shape, yet the expected answer is false; what matters is that the
  // call returns.
  EXPECT_FALSE(VAZPIsEqualToRuntimeValue(VAZPValue::object(self), VAZPValue::object(other)));
}

TEST(ValueTest, ImmutablePropertiesKeepTheirValueSilently) {
  VAZPHeap heap;
  auto map = VAZPMake<VAZPMapValue>(heap);
  // Only this one property is fixed at first. "free" can still be set until makeImmutable below
  // covers the whole map, after which it keeps 3.
  map->propertyMap().setImmutableValue(VAZPValue::number(1), u"fixed");
  map->setValue(VAZPValue::number(2), u"fixed");
  map->removeValueForProperty(u"fixed");
  EXPECT_EQ(map->valueForProperty(u"fixed").numberValue(), 1);
  map->setValue(VAZPValue::number(3), u"free");
  map->propertyMap().makeImmutable();
  map->setValue(VAZPValue::number(4), u"free");
  EXPECT_EQ(map->valueForProperty(u"free").numberValue(), 3);
}

TEST(ValueTest, ManyPropertiesStayFindableAsTheMapGrowsAndShrinks) {
  VAZPHeap heap;
  auto map = VAZPMake<VAZPMapValue>(heap);
  for (int i = 0; i < 100; ++i) map->setValue(VAZPValue::number(i), VAZPUtf16("p" + std::to_string(i)));
  // Removing every even name leaves gaps among the entries, so the lookups below also show that
  // the odd names are still reached past them.
  for (int i = 0; i < 100; i += 2) map->removeValueForProperty(VAZPUtf16("p" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) {
    bool present = i % 2 == 1;
    // ASSERT ends the test at the first mismatch, before a value is read from a property that is
    // absent.
    ASSERT_EQ(map->hasProperty(VAZPUtf16("p" + std::to_string(i))), present) << i;
    if (present) {
      EXPECT_EQ(map->valueForProperty(VAZPUtf16("p" + std::to_string(i))).numberValue(), i);
    }
  }
  // Names come in the order they were added; p0 was removed, so p1 is now first.
  EXPECT_EQ(map->allPropertyNames().front(), u"p1");
}

}  // namespace
}  // namespace scripttest
