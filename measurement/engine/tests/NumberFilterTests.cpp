/*
 * Exercises the number filter of audiences in two stages: whether a filter is well formed, and
 * whether a value satisfies it. The tables feed the same filter fields through the decimal,
 * integer and double evaluators, which return true, false or no result at all. A monitor created
 * in the test collects the message codes that the calls log, although it is not passed to them, so
 * it has to exist before the call whose codes are checked. Exactness separates the evaluators:
 * decimals and integers compare digit for digit, while doubles accept a neighbouring value as
 * equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measurement/engine/audience/VAZAudienceNumberFilter.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// Rows come in pairs that show which fields a filter type looks at: an unusable minimum does not
// spoil kLess, and an unusable value does not spoil kBetween. A kBetween filter with neither end
// reports both 8009 and 8010, so the check goes on after the first problem.
TEST(AudienceNumberFilter, ValidityAndItsMessages) {
  const struct {
    const char* name;
    NumberFilterFields fields;
    bool valid;
    std::vector<std::int64_t> codes;
  } cases[] = {
      {"no type", {}, false, {8006}},
      {"type 0", {.type = 0, .value = "1"}, false, {8007}},
      {"type 5", {.type = 5, .value = "1"}, false, {8011}},
      {"negative type", {.type = -1, .value = "1"}, false, {8011}},
      {"less than", {.type = kLess, .value = "1"}, true, {}},
      {"greater than, no value", {.type = kGreater}, false, {8008}},
      {"equal, not numeric", {.type = kEqual, .value = "1e5"}, false, {8008}},
      {"equal, empty", {.type = kEqual, .value = ""}, false, {8008}},
      {"less than ignores the range", {.type = kLess, .value = "2", .minimum = "x"}, true, {}},
      {"between", {.type = kBetween, .minimum = "1", .maximum = "3"}, true, {}},
      {"between without both ends", {.type = kBetween}, false, {8009, 8010}},
      {"between, bad minimum", {.type = kBetween, .minimum = "a", .maximum = "3"}, false, {8009}},
      {"between, bad maximum", {.type = kBetween, .minimum = "1", .maximum = "1,5"}, false, {8010}},
      {"between ignores the value", {.type = kBetween, .value = "x", .minimum = "1", .maximum = "3"}, true, {}},
  };
  for (const auto& c : cases) {
    // A fresh monitor for each row keeps the codes of one filter out of the comparison for the
    // next. The whole list is compared, so an extra message or a different order fails the row
    // too.
    LocatorMonitor rec;
    EXPECT_EQ(VAZAudienceIsValidNumberFilter(numberFilter(c.fields)), c.valid) << c.name;
    EXPECT_EQ(rec.codes(), c.codes) << c.name;
  }
}

// Decimal and integer values compare exactly against the comparison texts.
TEST(AudienceNumberFilter, DecimalsAndIntegersCompareExactly) {
  LocatorMonitor rec;
  // An expected value of nullopt means that no judgement could be made, which differs from false.
  // The kBetween rows for 1 and 3 show that both ends belong to the range.
  const struct {
    NumberFilterFields fields;
    const char* value;
    std::optional<bool> expected;
  } cases[] = {
      {{.type = kLess, .value = "10"}, "9.999", true},
      {{.type = kLess, .value = "10"}, "10", false},
      {{.type = kLess, .value = "-.5"}, "-0.6", true},
      {{.type = kGreater, .value = "10"}, "12", true},
      {{.type = kGreater, .value = "10"}, "10.0", false},
      {{.type = kEqual, .value = "1.50"}, "1.5", true},
      {{.type = kEqual, .value = "+.5"}, "0.5", true},
      {{.type = kEqual, .value = "0.3"}, "0.30000000000000004", false},
      // Beyond a double's precision the decimals still tell these apart.
      {{.type = kEqual, .value = "9007199254740993"}, "9007199254740992", false},
      {{.type = kGreater, .value = "9007199254740992"}, "9007199254740993", true},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, "1", true},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, "3", true},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, "0.999", false},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, "3.001", false},
      // A reversed range holds nothing.
      {{.type = kBetween, .minimum = "3", .maximum = "1"}, "2", false},
      // Too many digits for the decimal type: no result.
      {{.type = kEqual, .value = "123456789012345678901234567890123456789"}, "1", std::nullopt},
      {{.type = kBetween, .minimum = "1", .maximum = "123456789012345678901234567890123456789"}, "1", std::nullopt},
      {{.type = kGreater}, "1", std::nullopt},
  };
  // The text has to parse before it is dereferenced below, so a failed parse ends the test here.
  for (const auto& c : cases) {
    auto value = VAZParseNumericValueFromString(c.value);
    ASSERT_TRUE(value.has_value()) << c.value;
    EXPECT_EQ(judgement(VAZAudienceEvaluateNumberFilterWithDecimalNumber(numberFilter(c.fields), *value)),
              judgement(c.expected))
        << c.value << " against " << VAZAudienceMessageDescription(numberFilter(c.fields));
  }

  // The extremes catch any detour through double: 9223372036854775807 and 9223372036854775806 both
  // round to the same double, yet only the first may equal INT64_MAX. The row with 2.5 shows that
  // an integer can be compared with a fractional text.
  const struct {
    NumberFilterFields fields;
    std::int64_t value;
    std::optional<bool> expected;
  } integers[] = {
      {{.type = kEqual, .value = "9223372036854775807"}, INT64_MAX, true},
      {{.type = kEqual, .value = "9223372036854775806"}, INT64_MAX, false},
      {{.type = kLess, .value = "-9223372036854775807"}, INT64_MIN, true},
      {{.type = kEqual, .value = "-9223372036854775808"}, INT64_MIN, true},
      {{.type = kEqual, .value = "0"}, 0, true},
      {{.type = kGreater, .value = "2.5"}, 3, true},
      {{.type = kBetween, .minimum = "-1", .maximum = "1"}, -1, true},
      {{.type = 0, .value = "1"}, 1, std::nullopt},
  };
  for (const auto& c : integers) {
    EXPECT_EQ(judgement(VAZAudienceEvaluateNumberFilterWithInt64(numberFilter(c.fields), c.value)),
              judgement(c.expected))
        << c.value;
  }
}

// Each row puts the 39-digit text in one field, and the code tells which: 8002 for the value, 8004
// for the minimum, 8005 for the maximum. Whichever field failed, 8015 has to be the last message.
TEST(AudienceNumberFilter, UnparsableComparisonValuesAreLoggedAndGiveNone) {
  const std::string tooLong = "123456789012345678901234567890123456789";
  const struct {
    NumberFilterFields fields;
    std::int64_t code;
  } cases[] = {
      {{.type = kEqual, .value = tooLong}, 8002},
      {{.type = kBetween, .minimum = tooLong, .maximum = "1"}, 8004},
      {{.type = kBetween, .minimum = "1", .maximum = tooLong}, 8005},
  };
  for (const auto& c : cases) {
    LocatorMonitor rec;
    EXPECT_EQ(VAZAudienceEvaluateNumberFilterWithInt64(numberFilter(c.fields), 1), std::nullopt);
    auto codes = rec.codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << c.code;
    EXPECT_EQ(codes.back(), 8015);
  }
}

// Equality tolerates one representable step in either direction and stops before the second: up1
// and down1 equal 0.3, up2 and down2 do not. The sum 0.1 + 0.2 lands exactly on up1, so it passes
// here, while the decimal test above rejects 0.30000000000000004. The 39-digit row also has a
// result, since a double can hold that magnitude.
TEST(AudienceNumberFilter, DoublesCompareWithinTwoSteps) {
  LocatorMonitor rec;
  const double third = 0.3;
  // Neighbours are derived with nextafter because the size of a step depends on the magnitude; a
  // fixed epsilon would not mark the boundary.
  const double up1 = std::nextafter(third, 1.0);
  const double up2 = std::nextafter(up1, 1.0);
  const double down1 = std::nextafter(third, 0.0);
  const double down2 = std::nextafter(down1, 0.0);
  const struct {
    NumberFilterFields fields;
    double value;
    std::optional<bool> expected;
  } cases[] = {
      {{.type = kEqual, .value = "0.3"}, 0.1 + 0.2, true},
      {{.type = kEqual, .value = "0.3"}, third, true},
      {{.type = kEqual, .value = "0.3"}, up1, true},
      {{.type = kEqual, .value = "0.3"}, down1, true},
      {{.type = kEqual, .value = "0.3"}, up2, false},
      {{.type = kEqual, .value = "0.3"}, down2, false},
      {{.type = kEqual, .value = "+.3"}, third, true},
      {{.type = kEqual, .value = "3."}, 3.0, true},
      {{.type = kEqual, .value = "-0"}, 0.0, true},
      {{.type = kLess, .value = "1"}, 0.999, true},
      {{.type = kLess, .value = "1"}, 1.0, false},
      {{.type = kGreater, .value = "-1"}, -0.5, true},
      {{.type = kGreater, .value = "-1"}, -1.0, false},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, 1.0, true},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, 3.0, true},
      {{.type = kBetween, .minimum = "1", .maximum = "3"}, 0.999, false},
      {{.type = kEqual, .value = "179769313486231570000000000000000000000"}, 1.7976931348623157e38, true},
      {{.type = kLess}, 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judgement(VAZAudienceEvaluateNumberFilterWithDouble(numberFilter(c.fields), c.value)),
              judgement(c.expected))
        << c.value << " against " << VAZAudienceMessageDescription(numberFilter(c.fields));
  }
}

// A comparison text beyond the range of doubles cannot be converted: no
// result, logged once, rather than a comparison with infinity.
TEST(AudienceNumberFilter, ComparisonTextsBeyondDoublesGiveNone) {
  // This is 1 followed by 400 zeros, far above the largest double of about 1.8e308.
  const std::string huge = "1" + std::string(400, '0');
  // Read as infinity, these texts would still give answers: 1.0 lies between 0 and infinity, for
  // example. Expecting nullopt rules that out for the value and for both ends of a range.
  const NumberFilterFields cases[] = {
      {.type = kGreater, .value = huge},
      {.type = kBetween, .minimum = "0", .maximum = huge},
      {.type = kBetween, .minimum = "-" + huge, .maximum = "0"},
  };
  for (const auto& fields : cases) {
    LocatorMonitor rec;
    EXPECT_EQ(VAZAudienceEvaluateNumberFilterWithDouble(numberFilter(fields), 1.0), std::nullopt);
    EXPECT_EQ(rec.codes(), std::vector<std::int64_t>{8012});
  }
}

}  // namespace
