/*
 * Decides whether an audience definition is acceptable, going from the outside in: the audience
 * id, the number of filters, then each event and property filter down to its inner number or
 * string filter. The first failure writes its code and text and ends the whole check with false.
 * One set of used filter ids is handed through both filter loops, so ids are unique across the two
 * kinds. The limits are passed in as a value taken either from the settings in force or from a
 * given config.
 */
#include "measurement/engine/audience/VAZAudienceValidation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "measurement/engine/audience/VAZAudienceFilterSupport.h"
#include "measurement/engine/audience/VAZAudienceNumberFilter.h"
#include "measurement/engine/audience/VAZAudienceStringFilter.h"
#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/config/VAZRemoteConfig.h"

namespace measurement {

namespace {

// Returns false so that a failing check can record its error and leave in a single return
// statement.
bool fail(platform::Error* error, std::int64_t code, const char* text) {
  VAZSetError(error, code, text);
  return false;
}

// An absent name and an empty one both count as missing.
bool hasName(const NANOMessageBase& message, NANOFieldID field) {
  std::optional<std::string> name = NANOGetString(message, field);
  return name && !name->empty();
}

// The filter of a parameter or a property: exactly one of a number and a
// string filter, and that one valid.
enum class InnerCheck { NotExactlyOne, InvalidNumber, InvalidString, Fine };
InnerCheck checkInnerFilter(const VAZPBFilter& filter) {
  std::optional<VAZPBNumberFilter> number = NANOGetMessage<VAZPBNumberFilter>(filter, FilterField::kNumberFilter);
  std::optional<VAZPBStringFilter> string = NANOGetMessage<VAZPBStringFilter>(filter, FilterField::kStringFilter);
  // Equal presence means both filters are set or neither is. Past this line exactly one of the two
  // tests below applies.
  if (number.has_value() == string.has_value()) return InnerCheck::NotExactlyOne;
  if (number && !VAZAudienceIsValidNumberFilter(*number)) return InnerCheck::InvalidNumber;
  // A regular expression is compiled by this call, so a pattern that does not compile is refused
  // before the audience is accepted.
  if (string && !VAZAudienceIsValidStringFilter(*string)) return InnerCheck::InvalidString;
  return InnerCheck::Fine;
}

// A filter id of the audience: within [0, limit) and not used by any other
// filter of the audience, event and property filters alike.
enum class IDCheck { Missing, OutOfRange, Duplicate, Fine };
IDCheck checkFilterID(const NANOMessageBase& filter, NANOFieldID field, std::int32_t limit,
                      std::set<std::int32_t>& used) {
  if (!NANOHasField(filter, field)) return IDCheck::Missing;
  const std::int32_t id = NANOGetInt32(filter, field);
  // The limit passed in is the maximum number of filters per audience, so it bounds the ids as
  // well: with a limit of 10, ids 0 to 9 pass and 10 does not.
  if (id < 0 || id >= limit) return IDCheck::OutOfRange;
  // The insert is also the duplicate test: its second member is false when the id was already
  // there. An accepted id is therefore recorded at once, before the rest of its filter has been
  // checked.
  if (!used.insert(id).second) return IDCheck::Duplicate;
  return IDCheck::Fine;
}

// Adds the filter's id to usedIDs as a side effect, so each filter must be passed only once per
// audience; a second call with the same filter would report a duplicate.
bool isValidEventFilter(const VAZPBEventFilter& filter, std::int32_t maxFilters, std::int32_t maxParameters,
                        std::set<std::int32_t>& usedIDs, platform::Error* error) {
  constexpr std::int64_t code = VAZErrorCodeInvalidEventFilter;
  if (!hasName(filter, EventFilterField::kEventName)) return fail(error, code, "Event filter missing event name");
  switch (checkFilterID(filter, EventFilterField::kFilterId, maxFilters, usedIDs)) {
    case IDCheck::Missing: return fail(error, code, "Missing event filter ID");
    case IDCheck::OutOfRange: return fail(error, code, "Event filter ID is out of range");
    case IDCheck::Duplicate: return fail(error, code, "Duplicate event filter ID");
    case IDCheck::Fine: break;
  }
  // The count filter is optional. When present it must not match as float, and this is tested
  // before its general validity so that the error names the specific reason.
  if (auto countFilter = NANOGetMessage<VAZPBNumberFilter>(filter, EventFilterField::kEventCountFilter)) {
    if (NANOGetBool(*countFilter, NumberFilterField::kMatchAsFloat)) {
      return fail(error, code, "Event filter has float event count filter");
    }
    if (!VAZAudienceIsValidNumberFilter(*countFilter)) {
      return fail(error, code, "Event filter has invalid event count filter");
    }
  }
  std::vector<VAZPBFilter> parameterFilters =
      NANOGetArray<VAZPBFilter>(filter, EventFilterField::kFilters).value_or(std::vector<VAZPBFilter>());
  // The clamp matters for a negative limit: -1 cast straight to size_t would become the largest
  // value and let any number through, whereas 0 allows none. An event filter without parameter
  // filters passes in either case.
  if (parameterFilters.size() > static_cast<std::size_t>(std::max(maxParameters, 0))) {
    return fail(error, code, "Event filter parameters filters count out of range");
  }
  // Each parameter filter needs its own name and a valid inner filter. Repeated parameter names
  // are not refused.
  for (const VAZPBFilter& parameterFilter : parameterFilters) {
    if (!hasName(parameterFilter, FilterField::kParamName)) return fail(error, code, "Event filter missing parameter name");
    switch (checkInnerFilter(parameterFilter)) {
      case InnerCheck::NotExactlyOne:
        return fail(error, code, "Event filter must have exactly one of number or string filter");
      case InnerCheck::InvalidNumber: return fail(error, code, "Event filter has invalid number filter");
      case InnerCheck::InvalidString: return fail(error, code, "Event filter has invalid string filter");
      // This break leaves only the switch; the loop goes on with the next parameter filter.
      case InnerCheck::Fine: break;
    }
  }
  return true;
}

// Follows the same order as the event filter check and shares its id set, but reports under the
// property filter code.
bool isValidPropertyFilter(const VAZPBPropertyFilter& filter, std::int32_t maxFilters,
                           std::set<std::int32_t>& usedIDs, platform::Error* error) {
  constexpr std::int64_t code = VAZErrorCodeInvalidPropertyFilter;
  if (!hasName(filter, PropertyFilterField::kPropertyName)) return fail(error, code, "Property filter missing property name");
  switch (checkFilterID(filter, PropertyFilterField::kFilterId, maxFilters, usedIDs)) {
    case IDCheck::Missing: return fail(error, code, "Missing property filter ID");
    case IDCheck::OutOfRange: return fail(error, code, "Property filter ID is out of range");
    case IDCheck::Duplicate: return fail(error, code, "Duplicate property filter ID");
    case IDCheck::Fine: break;
  }
  // A property filter holds a single inner filter and cannot do without it, unlike an event
  // filter, whose list of parameter filters may be empty.
  std::optional<VAZPBFilter> inner = NANOGetMessage<VAZPBFilter>(filter, PropertyFilterField::kFilter);
  if (!inner) return fail(error, code, "Property filter has no filter");
  switch (checkInnerFilter(*inner)) {
    case InnerCheck::NotExactlyOne:
      return fail(error, code, "Property filter must have exactly one of number or string filter");
    case InnerCheck::InvalidNumber: return fail(error, code, "Property filter has invalid number filter");
    case InnerCheck::InvalidString: return fail(error, code, "Property filter has invalid string filter");
    case InnerCheck::Fine: return true;
  }
  return true;
}

}  // namespace

VAZAudienceLimits VAZAudienceLimits::current() {
  // The local shared_ptr keeps one settings object alive while all three limits are read, so they
  // belong together. Without settings in force the default instance supplies them.
  std::shared_ptr<const VAZRemoteConfig> settings = VAZMeasurementLocator::remoteConfig();
  if (!settings) settings = VAZRemoteConfig::defaultInstance();
  return {settings->maxAudienceCount(), settings->maxFiltersPerAudience(), settings->maxParametersPerFilter()};
}

VAZAudienceLimits VAZAudienceLimits::ofMeasurementConfig(const VAZPBMeasurementConfig& config) {
  auto limit = [&](VAZConfigSetting setting) {
    return static_cast<std::int32_t>(VAZConfigSettingValueInConfig(config, setting));
  };
  return {limit(VAZConfigSetting::maxAudienceCount), limit(VAZConfigSetting::maxFiltersPerAudience),
          limit(VAZConfigSetting::maxParametersPerFilter)};
}

bool VAZIsValidAudienceProto(const VAZPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                             platform::Error* error) {
  // The limits are read afresh on each call. A caller checking several audiences against one fixed
  // set of limits should use the overload that takes them.
  return VAZIsValidAudienceProto(audience, acceptedAudienceIDs, VAZAudienceLimits::current(), error);
}

bool VAZIsValidAudienceProto(const VAZPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                             const VAZAudienceLimits& limits, platform::Error* error) {
  constexpr std::int64_t code = VAZErrorCodeInvalidAudience;
  // Presence is tested apart from the value because 0 is a valid audience id, and an absent id
  // must not pass for it.
  if (!NANOHasField(audience, AudienceField::kAudienceId)) return fail(error, code, "Missing audience ID");
  const std::int32_t audienceID = NANOGetInt32(audience, AudienceField::kAudienceId);
  if (audienceID < 0) return fail(error, code, "Audience ID is negative");
  // Compares only with the ids the caller has collected so far, so duplicates are found only if
  // the caller adds each accepted id before checking the next audience.
  if (acceptedAudienceIDs.contains(audienceID)) return fail(error, code, "Duplicate audience ID");

  std::vector<VAZPBEventFilter> eventFilters =
      NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters).value_or(std::vector<VAZPBEventFilter>());
  std::vector<VAZPBPropertyFilter> propertyFilters =
      NANOGetArray<VAZPBPropertyFilter>(audience, AudienceField::kPropertyFilters)
          .value_or(std::vector<VAZPBPropertyFilter>());
  // A repeated field is never absent on the wire: no filters at all is the
  // missing pair of lists.
  if (eventFilters.empty() && propertyFilters.empty()) return fail(error, code, "Audience missing filters arrays");

  const std::int32_t maxFilters = limits.maxFiltersPerAudience;
  // Both kinds count towards one limit: with a limit of 10, six event filters and five property
  // filters are refused although neither list exceeds it alone.
  const std::size_t filterCount = eventFilters.size() + propertyFilters.size();
  // A limit of zero or below is treated as 0 and so refuses every audience, since at least one
  // filter is present here.
  if (filterCount < 1 || filterCount > static_cast<std::size_t>(std::max(maxFilters, 0))) {
    return fail(error, code, "Audience filter count out of range");
  }

  // Filled by the first loop and still in use in the second. A property filter that repeats an
  // event filter's id therefore fails with the property filter's code and text.
  std::set<std::int32_t> usedFilterIDs;
  for (const VAZPBEventFilter& filter : eventFilters) {
    if (!isValidEventFilter(filter, maxFilters, limits.maxParametersPerFilter, usedFilterIDs, error)) return false;
  }
  for (const VAZPBPropertyFilter& filter : propertyFilters) {
    if (!isValidPropertyFilter(filter, maxFilters, usedFilterIDs, error)) return false;
  }
  return true;
}

}  // namespace measurement
