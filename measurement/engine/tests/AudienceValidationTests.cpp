/*
 * Runs audience definitions through VAZIsValidAudienceProto and checks the verdict and, on
 * rejection, the exact error. Small builders fill in a well-formed definition, so each table row
 * needs to spell out just the field it breaks. The rows go to expectCases, which turns each into a
 * message and validates it against a set of already accepted audience IDs. One test swaps the
 * shared measurement instance for one with lower limits and must put it back before it ends.
 */
#include <gtest/gtest.h>

#include "measurement/engine/audience/VAZAudienceNumberFilter.h"
#include "measurement/engine/audience/VAZAudienceStringFilter.h"
#include "measurement/engine/audience/VAZAudienceValidation.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/VAZError.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// Strictly greater than zero, so 1 is the smallest whole count that matches. The comparison value
// is held as text, not as a number.
const NumberFilterFields kAtLeastOne{.type = VAZAudienceComparisonTypeGreaterThan, .value = "0"};
const StringFilterFields kGold{.type = VAZAudienceMatchTypeExact, .expression = "gold"};
// Copies kAtLeastOne while the file's constants are being initialised, so it has to stay below it.
const FilterFields kValueFilter{.number = kAtLeastOne, .parameterName = "value"};

// Passing std::nullopt leaves the ID out of the message, which is a different failure from an ID
// that is present but out of range.
EventFilterFields event(std::optional<std::int32_t> id, const char* name = "purchase") {
  return {.id = id, .eventName = std::string(name)};
}
// The default inner filter has no parameterName: a property filter is valid without one, while a
// filter on an event parameter is rejected.
PropertyFilterFields prop(std::optional<std::int32_t> id, FilterFields inner = {.string = kGold}) {
  return {.id = id, .propertyName = "tier", .filter = inner};
}

// IDs run from 0 to count - 1, so events(10) yields 0 to 9: distinct, and all below the default
// limit of ten.
std::vector<EventFilterFields> events(int count) {
  std::vector<EventFilterFields> list;
  for (int i = 0; i < count; ++i) list.push_back(event(i));
  return list;
}

// Rows are written as positional braces, so the order of these members matters.
struct Case {
  const char* name;
  AudienceFields fields;
  // The failing code tells which level rejected the audience: 9 for the audience itself, 10 for an
  // event filter, 11 for a property filter.
  std::int64_t code;  // 0: valid
  const char* text;
};

// Uses EXPECT rather than ASSERT, so one failing row doesn't hide the rest, and callers still
// reach their cleanup. The row's name is attached to each failure.
void expectCases(const std::vector<Case>& cases, const std::set<std::int32_t>& accepted = {}) {
  for (const Case& c : cases) {
    // A fresh error for each row keeps one row's failure from satisfying the next row's checks.
    platform::Error error;
    const bool valid = VAZIsValidAudienceProto(audience(c.fields), accepted, &error);
    EXPECT_EQ(valid, c.code == 0) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(error.domain, VAZErrorDomain) << c.name;
      EXPECT_EQ(error.code, c.code) << c.name;
      EXPECT_EQ(error.description, c.text) << c.name;
    }
  }
}

TEST(AudienceValidation, AudienceLevel) {
  LocatorMonitor rec;
  // The default audience ID is present and isn't 7, the one ID passed as accepted. In the
  // eleven-filter row the property ID 10 is out of range too, yet code 9 is expected: the total is
  // checked before the individual filters.
  expectCases(
      {
          {"valid", {.events = {event(0)}, .properties = {prop(1)}}, 0, ""},
          {"no id", {.id = std::nullopt, .events = {event(0)}}, 9, "Missing audience ID"},
          {"negative id", {.id = -1, .events = {event(0)}}, 9, "Audience ID is negative"},
          {"accepted before", {.id = 7, .events = {event(0)}}, 9, "Duplicate audience ID"},
          {"no filters", {}, 9, "Audience missing filters arrays"},
          {"ten filters", {.events = events(10)}, 0, ""},
          {"eleven filters", {.events = events(10), .properties = {prop(10)}}, 9, "Audience filter count out of range"},
          {"id zero", {.id = 0, .events = {event(0)}}, 0, ""},
      },
      {7});
}

TEST(AudienceValidation, EventFilters) {
  LocatorMonitor rec;
  // Starts from a valid event, so the parameter list alone decides the outcome.
  auto withParameters = [](std::vector<FilterFields> parameters) {
    EventFilterFields e = event(0);
    e.parameters = std::move(parameters);
    return AudienceFields{.events = {e}};
  };
  auto withCount = [](NumberFilterFields count) {
    EventFilterFields e = event(0);
    e.count = count;
    return AudienceFields{.events = {e}};
  };
  // IDs must be below the filter limit: 9 passes and 10 fails. The row with 25 copies of
  // kValueFilter also shows that repeated parameter names are accepted.
  expectCases({
      {"no event name", {.events = {EventFilterFields{.id = 0}}}, 10, "Event filter missing event name"},
      {"empty event name", {.events = {event(0, "")}}, 10, "Event filter missing event name"},
      {"no id", {.events = {event(std::nullopt)}}, 10, "Missing event filter ID"},
      {"negative id", {.events = {event(-1)}}, 10, "Event filter ID is out of range"},
      {"id at the limit", {.events = {event(10)}}, 10, "Event filter ID is out of range"},
      {"id below the limit", {.events = {event(9)}}, 0, ""},
      {"duplicate id", {.events = {event(3), event(3, "refund")}}, 10, "Duplicate event filter ID"},
      {"count filter", withCount(kAtLeastOne), 0, ""},
      {"float count filter", withCount({.type = 1, .value = "3", .matchAsFloat = true}), 10,
       "Event filter has float event count filter"},
      {"invalid count filter", withCount({.type = 1}), 10, "Event filter has invalid event count filter"},
      {"25 parameter filters", withParameters(std::vector<FilterFields>(25, kValueFilter)), 0, ""},
      {"26 parameter filters", withParameters(std::vector<FilterFields>(26, kValueFilter)), 10,
       "Event filter parameters filters count out of range"},
      {"parameter without a name", withParameters({FilterFields{.number = kAtLeastOne}}), 10,
       "Event filter missing parameter name"},
      {"parameter with both filters",
       withParameters({FilterFields{.number = kAtLeastOne, .string = kGold, .parameterName = "v"}}), 10,
       "Event filter must have exactly one of number or string filter"},
      {"parameter with neither filter", withParameters({FilterFields{.parameterName = "v"}}), 10,
       "Event filter must have exactly one of number or string filter"},
      {"parameter with an invalid number filter",
       withParameters({FilterFields{.number = NumberFilterFields{.type = 9, .value = "1"}, .parameterName = "v"}}), 10,
       "Event filter has invalid number filter"},
      {"parameter with an invalid string filter",
       withParameters({FilterFields{.string = StringFilterFields{.type = 1, .expression = "(x"}, .parameterName = "v"}}),
       10, "Event filter has invalid string filter"},
  });
}

TEST(AudienceValidation, PropertyFilters) {
  LocatorMonitor rec;
  // Event and property filters share one ID space, so ID 2 used by both is a duplicate. Unlike an
  // event parameter, a property with no inner filter at all gets its own message, separate from
  // the one for having both kinds.
  expectCases({
      {"valid", {.properties = {prop(0)}}, 0, ""},
      {"no name", {.properties = {PropertyFilterFields{.id = 0, .filter = FilterFields{.string = kGold}}}}, 11,
       "Property filter missing property name"},
      {"no id", {.properties = {prop(std::nullopt)}}, 11, "Missing property filter ID"},
      {"id out of range", {.properties = {prop(10)}}, 11, "Property filter ID is out of range"},
      {"id of an event filter", {.events = {event(2)}, .properties = {prop(2)}}, 11, "Duplicate property filter ID"},
      {"no inner filter", {.properties = {PropertyFilterFields{.id = 0, .propertyName = "tier"}}}, 11,
       "Property filter has no filter"},
      {"both filters", {.properties = {prop(0, {.number = kAtLeastOne, .string = kGold})}}, 11,
       "Property filter must have exactly one of number or string filter"},
      {"invalid number filter", {.properties = {prop(0, {.number = NumberFilterFields{.type = 0}})}}, 11,
       "Property filter has invalid number filter"},
      {"invalid string filter", {.properties = {prop(0, {.string = StringFilterFields{.type = 6}})}}, 11,
       "Property filter has invalid string filter"},
      // Event filters are checked first.
      {"both kinds invalid", {.events = {event(std::nullopt)}, .properties = {prop(std::nullopt)}}, 10,
       "Missing event filter ID"},
  });
}

// Limits that the server config lowers.
class TightSettings : public VAZRemoteConfig {
 public:
  std::int32_t maxFiltersPerAudience() const override { return 2; }
  std::int32_t maxParametersPerFilter() const override { return 1; }
};

// Overrides the config lookup alone; everything else is inherited from the real instance.
class TightInstance : public VAZMeasurementInstance {
 public:
  std::shared_ptr<const VAZRemoteConfig> remoteConfig() const override { return settings; }
  std::shared_ptr<const VAZRemoteConfig> settings = std::make_shared<TightSettings>();
};

TEST(AudienceValidation, LimitsComeFromTheSettings) {
  LocatorMonitor rec;
  // Has to come before the cases run, since the validator picks up its limits through the shared
  // instance.
  VAZMeasurementLocator::setSharedInstance(std::make_shared<TightInstance>());
  EventFilterFields twoParameters = event(0);
  twoParameters.parameters = {kValueFilter, kValueFilter};
  // With a limit of 2, only IDs 0 and 1 are in range, so a lone filter with ID 2 fails although
  // the count is fine. Three filters fail on the count first, with code 9.
  expectCases({
      {"two filters", {.events = {event(0)}, .properties = {prop(1)}}, 0, ""},
      {"three filters", {.events = {event(0), event(1, "refund")}, .properties = {prop(2)}}, 9,
       "Audience filter count out of range"},
      {"id at the lowered limit", {.events = {event(2)}}, 10, "Event filter ID is out of range"},
      {"two parameter filters", {.events = {twoParameters}}, 10, "Event filter parameters filters count out of range"},
  });
  // Without this, later tests in the same process would still see the limits of 2 and 1.
  VAZMeasurementLocator::resetSharedInstanceForTesting();
}

// Covers a null error pointer on both outcomes: the first audience has no filters and is rejected,
// which is where an error would be written, and the second is accepted.
TEST(AudienceValidation, NoErrorSlotIsFine) {
  LocatorMonitor rec;
  EXPECT_FALSE(VAZIsValidAudienceProto(audience({}), {}, nullptr));
  EXPECT_TRUE(VAZIsValidAudienceProto(audience({.events = {event(0)}}), {}, nullptr));
}

}  // namespace
