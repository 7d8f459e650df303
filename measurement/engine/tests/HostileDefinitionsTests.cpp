// Audience definitions come from the server: every truncation of a good one
// and random damage to it must be judged (valid or not, YES, NO or none)
// without a crash, and the judgements must stay consistent.

#include <gtest/gtest.h>

#include <random>

#include "measurement/engine/audience/VAZAudienceFilterEvaluation.h"
#include "measurement/engine/audience/VAZAudienceValidation.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// The definition covers many filter forms at once, so that damage can land in any of them: a
// range, a regular expression, a session count, a list and a complement. The Subjects values are
// chosen to match it: 12 lies between 1 and 99.5, "EUR" matches the expression when case is
// ignored, and the session count 3 is greater than 2.
VAZPBAudience goodAudience() {
  return audience({
      .id = 4,
      .events = {EventFilterFields{
                     .id = 0,
                     .eventName = "purchase",
                     .parameters = {FilterFields{.number = NumberFilterFields{.type = kBetween, .minimum = "1", .maximum = "99.5"},
                                               .parameterName = "value"},
                                    FilterFields{.string = StringFilterFields{.type = kRegex, .expression = "^e(u|U)r$"},
                                               .complement = false,
                                               .parameterName = "currency"}},
                     .count = NumberFilterFields{.type = kGreater, .value = "2"},
                     .sessionScoped = true},
                 EventFilterFields{.id = 1, .eventName = "purchase"}},
      .properties = {PropertyFilterFields{
                         .id = 2,
                         .propertyName = "tier",
                         .filter = FilterFields{.string = StringFilterFields{.type = kInList, .list = {"gold", "silver"}}}},
                     PropertyFilterFields{.id = 3,
                                        .propertyName = "level",
                                        .filter = FilterFields{.number = NumberFilterFields{.type = kEqual, .value = "7"},
                                                             .complement = true}}},
  });
}

// The inputs stay the same while the definitions vary. "level" appears as an integer, a double and
// text, so one number filter is judged against three kinds of value.
struct Subjects {
  VAZParameters parameters{{"value", VAZValue(std::int64_t{12})}, {"currency", VAZValue(std::string("EUR"))}};
  VAZEventAggregates counts = *VAZEventAggregates::initWithName("purchase", 9, 3, 3, 0);
  std::vector<VAZUserAttribute> properties{
      *VAZUserAttribute::initWithOrigin("app", "tier", VAZValue(std::string("Gold")), 1),
      *VAZUserAttribute::initWithOrigin("app", "level", VAZValue(std::int64_t{7}), 1),
      *VAZUserAttribute::initWithOrigin("app", "level", VAZValue(6.5), 1),
      *VAZUserAttribute::initWithOrigin("app", "level", VAZValue(std::string("7.0")), 1),
  };
};

// The filter and its complement answer opposite, or both none.
void expectComplementSymmetry(const VAZPBFilter& filter, const VAZValue& value) {
  // The flag is set explicitly on two copies, so it does not matter what the incoming filter,
  // possibly damaged, says about its own complement. The original stays untouched for the failure
  // text.
  VAZPBFilter plain = filter;
  NANOSetBool(plain, FilterField::kComplement, false);
  VAZPBFilter complement = filter;
  NANOSetBool(complement, FilterField::kComplement, true);
  std::optional<bool> a = VAZAudienceEvaluateFilterWithValue(plain, value);
  std::optional<bool> b = VAZAudienceEvaluateFilterWithValue(complement, value);
  // A complement must not turn none into an answer or the reverse. The values are compared below
  // just when both exist.
  EXPECT_EQ(a.has_value(), b.has_value()) << VAZAudienceMessageDescription(filter);
  if (a && b) {
    EXPECT_NE(*a, *b) << VAZAudienceMessageDescription(filter);
  }
}

// Validates and judges whatever decodes; answers whether it was valid.
bool judgeEverything(const VAZPBAudience& audience, const Subjects& subjects) {
  // The verdict does not gate what follows: an invalid audience is judged as well, because the
  // evaluation has to cope with one too.
  const bool valid = VAZIsValidAudienceProto(audience, {}, nullptr);
  // A missing or unreadable array becomes an empty vector, and the loop is skipped. The value_or
  // call returns the vector by value, so it lives as long as the loop.
  for (const VAZPBEventFilter& filter :
       NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters).value_or(std::vector<VAZPBEventFilter>())) {
    std::optional<bool> first = VAZAudienceEvaluateEventFilter(&filter, "purchase", subjects.parameters, &subjects.counts);
    // The second call with the same input must agree with the first, which catches a judgement
    // that depends on state left by an earlier call.
    EXPECT_EQ(first, VAZAudienceEvaluateEventFilter(&filter, "purchase", subjects.parameters, &subjects.counts));
    for (const VAZPBFilter& parameterFilter :
         NANOGetArray<VAZPBFilter>(filter, EventFilterField::kFilters).value_or(std::vector<VAZPBFilter>())) {
      // Each parameter value is tried, not just the one the filter names, so integers also meet
      // string filters and text meets number filters.
      for (const auto& [name, value] : subjects.parameters) expectComplementSymmetry(parameterFilter, value);
    }
  }
  for (const VAZPBPropertyFilter& filter : NANOGetArray<VAZPBPropertyFilter>(audience, AudienceField::kPropertyFilters)
                                               .value_or(std::vector<VAZPBPropertyFilter>())) {
    for (const VAZUserAttribute& property : subjects.properties) {
      // The answer is dropped on purpose: for a damaged filter there is no expected one, and the
      // call merely has to return.
      VAZAudienceEvaluatePropertyFilter(&filter, &property);
      if (auto inner = NANOGetMessage<VAZPBFilter>(filter, PropertyFilterField::kFilter)) {
        expectComplementSymmetry(*inner, property.value());
      }
    }
  }
  return valid;
}

// This is the baseline for the damage test: it shows that the undamaged definition is valid and
// gives real answers, not just none.
TEST(HostileAudienceDefinitions, TheGoodOneJudgesAsExpected) {
  LocatorMonitor rec;
  Subjects subjects;
  const VAZPBAudience audience = goodAudience();
  EXPECT_TRUE(judgeEverything(audience, subjects));
  auto events = *NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters);
  EXPECT_EQ(VAZAudienceEvaluateEventFilter(&events[0], "purchase", subjects.parameters, &subjects.counts), true);
  auto properties = *NANOGetArray<VAZPBPropertyFilter>(audience, AudienceField::kPropertyFilters);
  // "Gold" is found in the list of "gold" and "silver" despite its capital. The other three are
  // named "level", so the tier filter has no answer for them.
  const std::optional<bool> expected[] = {true, std::nullopt, std::nullopt, std::nullopt};  // tier only
  for (std::size_t i = 0; i < subjects.properties.size(); ++i) {
    EXPECT_EQ(VAZAudienceEvaluatePropertyFilter(&properties[0], &subjects.properties[i]), expected[i]) << i;
  }
  // level = 7 under a complement: NO for 7 and "7.0", YES for 6.5.
  EXPECT_EQ(VAZAudienceEvaluatePropertyFilter(&properties[1], &subjects.properties[1]), false);
  EXPECT_EQ(VAZAudienceEvaluatePropertyFilter(&properties[1], &subjects.properties[2]), true);
  EXPECT_EQ(VAZAudienceEvaluatePropertyFilter(&properties[1], &subjects.properties[3]), false);
}

TEST(HostileAudienceDefinitions, TruncatedAndDamagedDefinitions) {
  LocatorMonitor rec;
  Subjects subjects;
  const platform::Data bytes = *goodAudience().protoBuffer();
  // The length runs from 0 to one byte short of the whole; the complete definition has its own
  // test above.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto cut = VAZPBAudience::initWithBuffer(bytes.data(), n);
    // A prefix can still decode, for example when the cut falls between two fields, and is then
    // judged like a whole audience.
    if (cut) judgeEverything(*cut, subjects);
  }
  // The seed is fixed and the generator's sequence is set by the standard, so a failing round can
  // be repeated. Using the remainder instead of a library distribution keeps that true across
  // platforms.
  std::mt19937 random(17);
  int decoded = 0;
  for (int round = 0; round < 1500; ++round) {
    platform::Data damaged = bytes;
    // Between one and four bytes are overwritten. A position may come up twice, or a byte may
    // receive its old value, so the real change can be smaller.
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      // The right side of the assignment is evaluated first, so the new byte is drawn before its
      // position. Splitting this line in the other order would change the damage for the same
      // seed.
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random() & 0xff);
    }
    if (auto audience = VAZPBAudience::initWithBuffer(damaged)) {
      ++decoded;
      judgeEverything(*audience, subjects);
    }
    // No code is checked in this test, so the record is emptied every hundred rounds to stop it
    // from growing.
    if (round % 100 == 0) rec.clear();
  }
  // The damage must leave enough definitions readable to exercise the judges.
  EXPECT_GT(decoded, 300);
}

}  // namespace
