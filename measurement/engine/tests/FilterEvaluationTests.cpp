/*
 * Tables of cases pin down how audience filters are judged: a single filter against a value, an
 * event filter against an event with its parameters and counts, and a property filter against a
 * user property. A judgement is YES, NO or none, and none usually comes with a log code that tells
 * why. The rows are plain field structs, which the support builders filter, eventFilter and
 * propertyFilter turn into messages just before the evaluation. A LocatorMonitor made before the
 * evaluation gathers the codes, so a case checks both the answer and its reason.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measurement/engine/audience/VAZAudienceFilterEvaluation.h"
#include "measurement/engine/audience/VAZAudienceNumberFilter.h"
#include "measurement/engine/audience/VAZAudienceStringFilter.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using namespace measurement::test;

namespace {

const NumberFilterFields kGreaterThanTen{.type = kGreater, .value = "10"};

// This helper and the two below fix the kind of a value in its type. The kind matters because the
// text "12", the integer 12 and the double 12.0 may take different paths through the evaluation.
VAZValue str(const char* s) { return VAZValue(std::string(s)); }
VAZValue i64(std::int64_t v) { return VAZValue(v); }
VAZValue dbl(double v) { return VAZValue(v); }

// A complement swaps YES and NO but leaves none as it is: 12 > 10 turns into NO, 2 > 10 turns into
// YES, and "x" stays none with the same 7001 it would log without the complement.
TEST(AudienceFilterWithValue, ValueKindsAndComplement) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An array fits neither filter kind, yet the two refusals differ: a number filter gives none
  // without a code, a string filter gives none with 7003.
  const VAZValue array(VAZValueArray{VAZValueItem{{"a", i64(1)}}});
  const struct {
    const char* name;
    FilterFields fields;
    VAZValue value;
    // An empty optional stands for none, which is a different answer from false: none means that
    // the filter could not be judged.
    std::optional<bool> expected;
    // The whole list is compared, in order, so an empty list demands silence. The 39-digit number
    // relies on this: it gives none without a code, whereas "12a" gives none with 7001.
    std::vector<std::int64_t> codes;
  } cases[] = {
      {"numeric string", {.number = kGreaterThanTen}, str("12"), true, {}},
      {"numeric string below", {.number = kGreaterThanTen}, str("9.5"), false, {}},
      {"string that is not numeric", {.number = kGreaterThanTen}, str("12a"), std::nullopt, {7001}},
      {"numeric string too precise", {.number = kGreaterThanTen}, str("123456789012345678901234567890123456789"),
       std::nullopt, {}},
      {"integer", {.number = kGreaterThanTen}, i64(12), true, {}},
      {"double", {.number = kGreaterThanTen}, dbl(10.5), true, {}},
      {"infinity", {.number = kGreaterThanTen}, dbl(inf), std::nullopt, {7002}},
      {"NaN", {.number = kGreaterThanTen}, dbl(nan), std::nullopt, {7002}},
      {"array and a number filter", {.number = kGreaterThanTen}, array, std::nullopt, {}},
      {"array and a string filter", {.string = StringFilterFields{.type = kExact, .expression = "a"}}, array,
       std::nullopt, {7003}},
      {"integer and a string filter", {.string = StringFilterFields{.type = kExact, .expression = "1"}}, i64(1),
       std::nullopt, {7003}},
      {"string and a string filter", {.string = StringFilterFields{.type = kExact, .expression = "a"}}, str("A"), true,
       {}},
      {"no filter inside", {}, str("a"), std::nullopt, {7000}},
      // The number filter decides when both are present.
      {"both filters", {.number = kGreaterThanTen, .string = StringFilterFields{.type = kExact, .expression = "12"}},
       str("12"), true, {}},
      {"complement of YES", {.number = kGreaterThanTen, .complement = true}, i64(12), false, {}},
      {"complement of NO", {.number = kGreaterThanTen, .complement = true}, i64(2), true, {}},
      {"complement of none", {.number = kGreaterThanTen, .complement = true}, str("x"), std::nullopt, {7001}},
      {"complement false", {.number = kGreaterThanTen, .complement = false}, i64(12), true, {}},
      {"complement of a string match",
       {.string = StringFilterFields{.type = kBegins, .expression = "ab"}, .complement = true}, str("abc"), false, {}},
      {"invalid number filter", {.number = NumberFilterFields{.type = kEqual}}, i64(1), std::nullopt, {8008}},
  };
  for (const auto& c : cases) {
    // A new monitor for each case keeps the codes of one row out of the next.
    LocatorMonitor rec;
    EXPECT_EQ(judgement(VAZAudienceEvaluateFilterWithValue(filter(c.fields), c.value)), judgement(c.expected))
        << c.name;
    EXPECT_EQ(rec.codes(), c.codes) << c.name;
  }
}

// The one lifetime number fills two of the count arguments. The result is dereferenced at once, so
// the arguments must be ones that initWithName accepts.
VAZEventAggregates aggregates(const char* name, std::int32_t lifetime, std::int32_t session) {
  return *VAZEventAggregates::initWithName(name, lifetime, lifetime, session, 0);
}

// The order under test is event name, then count, then parameters. A step that answers NO or none
// ends the evaluation, so the single code in a row shows which step stopped it.
TEST(AudienceEventFilter, StepsInOrder) {
  // Here "label" holds numeric text on purpose. A number filter reads "12" as a number when it is
  // given the value directly, but as an event parameter the same text gives none with 7010.
  const VAZParameters parameters{{"value", i64(12)}, {"currency", str("EUR")}, {"label", str("12")},
                                 {"ratio", dbl(0.5)}};
  // The lifetime count 5 and the session count 2 differ so that a row can tell which one was read:
  // "equal to 2" is YES with sessionScoped and NO without it.
  const VAZEventAggregates purchaseCounts = aggregates("purchase", 5, 2);
  const VAZEventAggregates otherCounts = aggregates("other", 5, 2);
  const FilterFields valueAbove10{.number = kGreaterThanTen, .parameterName = "value"};
  // The expression is lower case while the parameter is "EUR", so the YES in the "parameters" row
  // also depends on a match that ignores case.
  const FilterFields euro{.string = StringFilterFields{.type = kExact, .expression = "eur"}, .parameterName = "currency"};
  const struct {
    const char* name;
    // Rows that end early carry a later filter without a parameter name, which would log 7008 if
    // it were reached. With a lifetime count of 5 against "equal to 4", or "usd" against "EUR",
    // the answer is NO and the code list stays empty, which proves the stop.
    EventFilterFields fields;
    const char* event;
    // Null passes no counts. That does not matter to a filter without a count condition, but with
    // one the answer is none and 7007, the same as for counts that belong to another event.
    const VAZEventAggregates* counts;
    std::optional<bool> expected;
    std::vector<std::int64_t> codes;
  } cases[] = {
      {"name only", {.eventName = "purchase"}, "purchase", nullptr, true, {}},
      {"another event", {.eventName = "purchase"}, "refund", nullptr, std::nullopt, {7006}},
      {"filter without a name", {}, "purchase", nullptr, std::nullopt, {7006}},
      {"no event name", {.eventName = "purchase"}, "", nullptr, std::nullopt, {7005}},
      {"lifetime count", {.eventName = "purchase", .count = NumberFilterFields{.type = kEqual, .value = "5"}},
       "purchase", &purchaseCounts, true, {}},
      {"session count",
       {.eventName = "purchase", .count = NumberFilterFields{.type = kEqual, .value = "2"}, .sessionScoped = true},
       "purchase", &purchaseCounts, true, {}},
      {"lifetime count is not the session's",
       {.eventName = "purchase", .count = NumberFilterFields{.type = kEqual, .value = "2"}}, "purchase",
       &purchaseCounts, false, {}},
      {"counts of another event", {.eventName = "purchase", .count = NumberFilterFields{.type = kEqual, .value = "5"}},
       "purchase", &otherCounts, std::nullopt, {7007}},
      {"no counts", {.eventName = "purchase", .count = NumberFilterFields{.type = kEqual, .value = "5"}}, "purchase",
       nullptr, std::nullopt, {7007}},
      {"invalid count filter", {.eventName = "purchase", .count = NumberFilterFields{.type = kEqual}}, "purchase",
       &purchaseCounts, std::nullopt, {8008}},
      {"count NO ends before the parameters",
       {.eventName = "purchase",
        .parameters = {FilterFields{.number = kGreaterThanTen}},
        .count = NumberFilterFields{.type = kEqual, .value = "4"}},
       "purchase", &purchaseCounts, false, {}},
      {"parameters", {.eventName = "purchase", .parameters = {valueAbove10, euro}}, "purchase", nullptr, true, {}},
      {"a parameter filter says NO",
       {.eventName = "purchase",
        .parameters = {valueAbove10,
                       FilterFields{.string = StringFilterFields{.type = kExact, .expression = "usd"},
                                  .parameterName = "currency"},
                       FilterFields{.number = kGreaterThanTen}}},
       "purchase", nullptr, false, {}},
      {"parameter filter without a name", {.eventName = "purchase", .parameters = {FilterFields{.number = kGreaterThanTen}}},
       "purchase", nullptr, std::nullopt, {7008}},
      {"parameter filter with an empty name",
       {.eventName = "purchase", .parameters = {FilterFields{.number = kGreaterThanTen, .parameterName = ""}}},
       "purchase", nullptr, std::nullopt, {7008}},
      {"missing parameter",
       {.eventName = "purchase", .parameters = {FilterFields{.number = kGreaterThanTen, .parameterName = "tax"}}},
       "purchase", nullptr, std::nullopt, {7009}},
      // String parameters are judged by string filters only.
      {"numeric string parameter against a number filter",
       {.eventName = "purchase", .parameters = {FilterFields{.number = kGreaterThanTen, .parameterName = "label"}}},
       "purchase", nullptr, std::nullopt, {7010}},
      {"double parameter",
       {.eventName = "purchase",
        .parameters = {FilterFields{.number = NumberFilterFields{.type = kBetween, .minimum = "0", .maximum = "1"},
                                  .parameterName = "ratio"}}},
       "purchase", nullptr, true, {}},
      {"integer parameter against a string filter",
       {.eventName = "purchase",
        .parameters = {FilterFields{.string = StringFilterFields{.type = kExact, .expression = "12"},
                                  .parameterName = "value"}}},
       "purchase", nullptr, std::nullopt, {7003}},
  };
  for (const auto& c : cases) {
    LocatorMonitor rec;
    // The evaluation takes a pointer, so the built message needs a name and must live until the
    // call returns.
    VAZPBEventFilter f = eventFilter(c.fields);
    EXPECT_EQ(judgement(VAZAudienceEvaluateEventFilter(&f, c.event, parameters, c.counts)), judgement(c.expected))
        << c.name;
    EXPECT_EQ(rec.codes(), c.codes) << c.name;
  }
  LocatorMonitor rec;
  // The remaining arguments are good ones, so 7004 can come from nothing but the null filter.
  EXPECT_EQ(VAZAudienceEvaluateEventFilter(nullptr, "purchase", parameters, &purchaseCounts), std::nullopt);
  EXPECT_EQ(rec.codes(), std::vector<std::int64_t>{7004});
}

// The name and the value are what the cases vary; origin and time are the same throughout.
VAZUserAttribute property(const char* name, VAZValue value) {
  return *VAZUserAttribute::initWithOrigin("app", name, value, 100);
}

// The property name is checked before the inner filter is looked for, and a filter without a name
// matches no property: both name failures log 7013, a missing inner filter logs 7014. Unlike an
// event parameter, a property with numeric text is judged by a number filter, so "12" > 10 is YES.
TEST(AudiencePropertyFilter, StepsInOrder) {
  const FilterFields above10{.number = kGreaterThanTen};
  const struct {
    const char* name;
    PropertyFilterFields fields;
    VAZUserAttribute property;
    std::optional<bool> expected;
    std::vector<std::int64_t> codes;
  } cases[] = {
      {"numeric string", {.propertyName = "level", .filter = above10}, property("level", str("12")), true, {}},
      {"string that is not numeric", {.propertyName = "level", .filter = above10}, property("level", str("12a")),
       std::nullopt, {7001}},
      {"integer", {.propertyName = "level", .filter = above10}, property("level", i64(12)), true, {}},
      {"double", {.propertyName = "level", .filter = above10}, property("level", dbl(9.0)), false, {}},
      {"string filter", {.propertyName = "tier", .filter = FilterFields{.string = StringFilterFields{.type = kBegins, .expression = "GO"}}},
       property("tier", str("gold")), true, {}},
      {"another property", {.propertyName = "level", .filter = above10}, property("tier", i64(12)), std::nullopt,
       {7013}},
      {"filter without a name", {.filter = above10}, property("level", i64(12)), std::nullopt, {7013}},
      {"no filter inside", {.propertyName = "level"}, property("level", i64(12)), std::nullopt, {7014}},
      {"complement", {.propertyName = "level", .filter = FilterFields{.number = kGreaterThanTen, .complement = true}},
       property("level", i64(12)), false, {}},
  };
  for (const auto& c : cases) {
    LocatorMonitor rec;
    VAZPBPropertyFilter f = propertyFilter(c.fields);
    EXPECT_EQ(judgement(VAZAudienceEvaluatePropertyFilter(&f, &c.property)), judgement(c.expected)) << c.name;
    EXPECT_EQ(rec.codes(), c.codes) << c.name;
  }
  // One monitor spans both null calls, so the expected list also fixes their order: 7011 for the
  // missing filter, then 7012 for the missing property.
  LocatorMonitor rec;
  VAZPBPropertyFilter f = propertyFilter({.propertyName = "level", .filter = above10});
  VAZUserAttribute level = property("level", i64(12));
  EXPECT_EQ(VAZAudienceEvaluatePropertyFilter(nullptr, &level), std::nullopt);
  EXPECT_EQ(VAZAudienceEvaluatePropertyFilter(&f, nullptr), std::nullopt);
  EXPECT_EQ(rec.codes(), (std::vector<std::int64_t>{7011, 7012}));
}

}  // namespace
