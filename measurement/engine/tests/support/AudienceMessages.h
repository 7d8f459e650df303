/*
 * Turns plain structs of optional values into audience definition messages by copying across the
 * values that are present. A missing value leaves its message field unset, which lets a test build
 * incomplete definitions as well as full ones. The builders nest: an audience builds its event and
 * property filters, those build general filters, and these build number and string filters. Each
 * call returns a fresh message and keeps no state.
 */
#pragma once
// Builders of audience definition messages for the engine tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/audience/VAZAudienceFilterSupport.h"
#include "measurement/engine/audience/VAZAudienceNumberFilter.h"
#include "measurement/engine/audience/VAZAudienceStringFilter.h"
#include "measurement/proto/VAZPBMessages.h"

namespace measurement::test {

// The four number comparisons and the six string match types below them all become plain 32-bit
// integers, so the compiler accepts kLess in a string filter or kExact in a number filter.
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

// Operands are text, so a test can also pass a string that is no number. Nothing checks that they
// fit the type: a kBetween filter without a maximum is built as readily as one with both bounds.
struct NumberFilterFields {
  std::optional<std::int32_t> type{};
  std::optional<std::string> value{};
  std::optional<std::string> minimum{};
  std::optional<std::string> maximum{};
  bool matchAsFloat = false;
};

inline VAZPBNumberFilter numberFilter(const NumberFilterFields& fields) {
  VAZPBNumberFilter filter;
  if (fields.type) NANOSetInt32(filter, NumberFilterField::kComparisonType, *fields.type);
  // False is the same as leaving the field out, so this builder cannot produce an explicit false.
  if (fields.matchAsFloat) NANOSetBool(filter, NumberFilterField::kMatchAsFloat, true);
  if (fields.value) NANOSetString(filter, NumberFilterField::kComparisonValue, std::string_view(*fields.value));
  if (fields.minimum) NANOSetString(filter, NumberFilterField::kMinComparisonValue, std::string_view(*fields.minimum));
  if (fields.maximum) NANOSetString(filter, NumberFilterField::kMaxComparisonValue, std::string_view(*fields.maximum));
  return filter;
}

struct StringFilterFields {
  std::optional<std::int32_t> type{};
  std::optional<std::string> expression{};
  // Three states, absent, false and true, so a test can tell a stated false from a missing field.
  std::optional<bool> caseSensitive{};
  std::vector<std::string> list{};
};

inline VAZPBStringFilter stringFilter(const StringFilterFields& fields) {
  VAZPBStringFilter filter;
  if (fields.type) NANOSetInt32(filter, StringFilterField::kMatchType, *fields.type);
  if (fields.expression) NANOSetString(filter, StringFilterField::kExpression, std::string_view(*fields.expression));
  if (fields.caseSensitive) NANOSetBool(filter, StringFilterField::kCaseSensitive, *fields.caseSensitive);
  // An empty list sets no field at all, rather than an empty array. Otherwise order and duplicates
  // are kept.
  if (!fields.list.empty()) {
    NANOArray elements;
    for (const std::string& entry : fields.list) elements.emplace_back(entry);
    NANOSetArray(filter, StringFilterField::kExpressionList, elements);
  }
  return filter;
}

// Number and string are independent: with both given, the message carries both.
struct FilterFields {
  std::optional<NumberFilterFields> number{};
  std::optional<StringFilterFields> string{};
  std::optional<bool> complement{};
  std::optional<std::string> parameterName{};
};

inline VAZPBFilter filter(const FilterFields& fields) {
  VAZPBFilter filter;
  if (fields.number) NANOSetMessage(filter, FilterField::kNumberFilter, numberFilter(*fields.number));
  if (fields.string) NANOSetMessage(filter, FilterField::kStringFilter, stringFilter(*fields.string));
  if (fields.complement) NANOSetBool(filter, FilterField::kComplement, *fields.complement);
  if (fields.parameterName) NANOSetString(filter, FilterField::kParamName, std::string_view(*fields.parameterName));
  return filter;
}

struct EventFilterFields {
  // Starts as 0, which counts as present, so the id is written even when a test says nothing;
  // std::nullopt leaves it out.
  std::optional<std::int32_t> id = 0;
  std::optional<std::string> eventName{};
  std::vector<FilterFields> parameters{};
  std::optional<NumberFilterFields> count{};
  bool sessionScoped = false;
};

inline VAZPBEventFilter eventFilter(const EventFilterFields& fields) {
  VAZPBEventFilter filter;
  if (fields.id) NANOSetInt32(filter, EventFilterField::kFilterId, *fields.id);
  if (fields.eventName) NANOSetString(filter, EventFilterField::kEventName, std::string_view(*fields.eventName));
  std::vector<VAZPBFilter> parameters;
  // The qualified name is needed because the local variable called filter hides the function here.
  for (const FilterFields& p : fields.parameters) parameters.push_back(test::filter(p));
  if (!parameters.empty()) NANOSetArray(filter, EventFilterField::kFilters, parameters);
  if (fields.count) NANOSetMessage(filter, EventFilterField::kEventCountFilter, numberFilter(*fields.count));
  if (fields.sessionScoped) NANOSetBool(filter, EventFilterField::kSessionScoped, true);
  return filter;
}

struct PropertyFilterFields {
  std::optional<std::int32_t> id = 0;
  std::optional<std::string> propertyName{};
  std::optional<FilterFields> filter{};
};

inline VAZPBPropertyFilter propertyFilter(const PropertyFilterFields& fields) {
  VAZPBPropertyFilter filter;
  if (fields.id) NANOSetInt32(filter, PropertyFilterField::kFilterId, *fields.id);
  if (fields.propertyName) NANOSetString(filter, PropertyFilterField::kPropertyName, std::string_view(*fields.propertyName));
  if (fields.filter) NANOSetMessage(filter, PropertyFilterField::kFilter, test::filter(*fields.filter));
  return filter;
}

// An audience of ready-made filters.
inline VAZPBAudience audienceOf(std::int32_t id, const std::vector<VAZPBEventFilter>& events,
                                const std::vector<VAZPBPropertyFilter>& properties = {}) {
  VAZPBAudience audience;
  NANOSetInt32(audience, AudienceField::kAudienceId, id);
  // Takes finished messages, so a test can alter a filter by hand before it goes in.
  if (!events.empty()) NANOSetArray(audience, AudienceField::kEventFilters, events);
  if (!properties.empty()) NANOSetArray(audience, AudienceField::kPropertyFilters, properties);
  return audience;
}

struct AudienceFields {
  // Present as 1 by default, while filter ids default to 0. Nothing here makes ids unique: two
  // event filters left at their defaults both carry 0.
  std::optional<std::int32_t> id = 1;
  std::vector<EventFilterFields> events{};
  std::vector<PropertyFilterFields> properties{};
};

inline VAZPBAudience audience(const AudienceFields& fields) {
  VAZPBAudience audience;
  if (fields.id) NANOSetInt32(audience, AudienceField::kAudienceId, *fields.id);
  std::vector<VAZPBEventFilter> events;
  for (const EventFilterFields& e : fields.events) events.push_back(eventFilter(e));
  if (!events.empty()) NANOSetArray(audience, AudienceField::kEventFilters, events);
  std::vector<VAZPBPropertyFilter> properties;
  for (const PropertyFilterFields& p : fields.properties) properties.push_back(propertyFilter(p));
  if (!properties.empty()) NANOSetArray(audience, AudienceField::kPropertyFilters, properties);
  return audience;
}

// "none", "YES" or "NO", for readable failures.
inline std::string judgement(std::optional<bool> result) {
  // An absent result is a third answer, not a NO, so it is checked before the value is read.
  if (!result) return "none";
  return *result ? "YES" : "NO";
}

}  // namespace measurement::test
