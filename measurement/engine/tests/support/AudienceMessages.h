#pragma once
// Builders of audience definition messages for the engine tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/VAZAudienceFilterSupport.h"
#include "measurement/engine/VAZAudienceNumberFilter.h"
#include "measurement/engine/VAZAudienceStringFilter.h"
#include "measurement/proto/VAZPBMessages.h"

namespace measurement::test {

using namespace VAZAudienceField;

inline constexpr std::int32_t kLess = VAZAudienceComparisonTypeLessThan;
inline constexpr std::int32_t kGreater = VAZAudienceComparisonTypeGreaterThan;
inline constexpr std::int32_t kEqual = VAZAudienceComparisonTypeEqual;
inline constexpr std::int32_t kBetween = VAZAudienceComparisonTypeBetween;
inline constexpr std::int32_t kRegex = VAZAudienceMatchTypeRegularExpression;
inline constexpr std::int32_t kBegins = VAZAudienceMatchTypeBeginsWith;
inline constexpr std::int32_t kEnds = VAZAudienceMatchTypeEndsWith;
inline constexpr std::int32_t kContains = VAZAudienceMatchTypeContains;
inline constexpr std::int32_t kExact = VAZAudienceMatchTypeExact;
inline constexpr std::int32_t kInList = VAZAudienceMatchTypeInList;

struct NumberFilterSpec {
  std::optional<std::int32_t> type{};
  std::optional<std::string> value{};
  std::optional<std::string> minimum{};
  std::optional<std::string> maximum{};
  bool matchAsFloat = false;
};

inline VAZPBNumberFilter numberFilter(const NumberFilterSpec& spec) {
  VAZPBNumberFilter filter;
  if (spec.type) NANOSetInt32(filter, kNumberFilterComparisonType, *spec.type);
  if (spec.matchAsFloat) NANOSetBool(filter, kNumberFilterFloat, true);
  if (spec.value) NANOSetString(filter, kNumberFilterComparisonValue, std::string_view(*spec.value));
  if (spec.minimum) NANOSetString(filter, kNumberFilterMinimum, std::string_view(*spec.minimum));
  if (spec.maximum) NANOSetString(filter, kNumberFilterMaximum, std::string_view(*spec.maximum));
  return filter;
}

struct StringFilterSpec {
  std::optional<std::int32_t> type{};
  std::optional<std::string> expression{};
  std::optional<bool> caseSensitive{};
  std::vector<std::string> list{};
};

inline VAZPBStringFilter stringFilter(const StringFilterSpec& spec) {
  VAZPBStringFilter filter;
  if (spec.type) NANOSetInt32(filter, kStringFilterMatchType, *spec.type);
  if (spec.expression) NANOSetString(filter, kStringFilterExpression, std::string_view(*spec.expression));
  if (spec.caseSensitive) NANOSetBool(filter, kStringFilterCaseSensitive, *spec.caseSensitive);
  if (!spec.list.empty()) {
    NANOArray elements;
    for (const std::string& entry : spec.list) elements.emplace_back(entry);
    NANOSetArray(filter, kStringFilterExpressionList, elements);
  }
  return filter;
}

struct FilterSpec {
  std::optional<NumberFilterSpec> number{};
  std::optional<StringFilterSpec> string{};
  std::optional<bool> complement{};
  std::optional<std::string> parameterName{};
};

inline VAZPBFilter filter(const FilterSpec& spec) {
  VAZPBFilter filter;
  if (spec.number) NANOSetMessage(filter, kFilterNumberFilter, numberFilter(*spec.number));
  if (spec.string) NANOSetMessage(filter, kFilterStringFilter, stringFilter(*spec.string));
  if (spec.complement) NANOSetBool(filter, kFilterComplement, *spec.complement);
  if (spec.parameterName) NANOSetString(filter, kFilterParameterName, std::string_view(*spec.parameterName));
  return filter;
}

struct EventFilterSpec {
  std::optional<std::int32_t> id = 0;
  std::optional<std::string> eventName{};
  std::vector<FilterSpec> parameters{};
  std::optional<NumberFilterSpec> count{};
  bool sessionScoped = false;
};

inline VAZPBEventFilter eventFilter(const EventFilterSpec& spec) {
  VAZPBEventFilter filter;
  if (spec.id) NANOSetInt32(filter, kEventFilterID, *spec.id);
  if (spec.eventName) NANOSetString(filter, kEventFilterEventName, std::string_view(*spec.eventName));
  std::vector<VAZPBFilter> parameters;
  for (const FilterSpec& p : spec.parameters) parameters.push_back(test::filter(p));
  if (!parameters.empty()) NANOSetArray(filter, kEventFilterParameterFilters, parameters);
  if (spec.count) NANOSetMessage(filter, kEventFilterCountFilter, numberFilter(*spec.count));
  if (spec.sessionScoped) NANOSetBool(filter, kEventFilterSessionScoped, true);
  return filter;
}

struct PropertyFilterSpec {
  std::optional<std::int32_t> id = 0;
  std::optional<std::string> propertyName{};
  std::optional<FilterSpec> filter{};
};

inline VAZPBPropertyFilter propertyFilter(const PropertyFilterSpec& spec) {
  VAZPBPropertyFilter filter;
  if (spec.id) NANOSetInt32(filter, kPropertyFilterID, *spec.id);
  if (spec.propertyName) NANOSetString(filter, kPropertyFilterPropertyName, std::string_view(*spec.propertyName));
  if (spec.filter) NANOSetMessage(filter, kPropertyFilterFilter, test::filter(*spec.filter));
  return filter;
}

struct AudienceSpec {
  std::optional<std::int32_t> id = 1;
  std::vector<EventFilterSpec> events{};
  std::vector<PropertyFilterSpec> properties{};
};

inline VAZPBAudience audience(const AudienceSpec& spec) {
  VAZPBAudience audience;
  if (spec.id) NANOSetInt32(audience, kAudienceID, *spec.id);
  std::vector<VAZPBEventFilter> events;
  for (const EventFilterSpec& e : spec.events) events.push_back(eventFilter(e));
  if (!events.empty()) NANOSetArray(audience, kAudienceEventFilters, events);
  std::vector<VAZPBPropertyFilter> properties;
  for (const PropertyFilterSpec& p : spec.properties) properties.push_back(propertyFilter(p));
  if (!properties.empty()) NANOSetArray(audience, kAudiencePropertyFilters, properties);
  return audience;
}

// "none", "YES" or "NO", for readable failures.
inline std::string judgement(std::optional<bool> result) {
  if (!result) return "none";
  return *result ? "YES" : "NO";
}

}  // namespace measurement::test
