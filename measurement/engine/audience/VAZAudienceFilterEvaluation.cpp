/*
 * Judges one event filter or property filter against a single event or user property. Both entry
 * points first check the filter message itself and that its name equals the name of what is
 * judged, then pass each inner filter with its value to VAZAudienceEvaluateFilterWithValue, which
 * picks number or string matching and applies the complement flag. An event filter is a
 * conjunction taken in order: the count filter first, then the parameter filters as stored. The
 * first answer other than YES ends it, so a filter that cannot be evaluated is kept apart from one
 * that says NO.
 */
#include "measurement/engine/audience/VAZAudienceFilterEvaluation.h"

#include <cmath>

#include "measurement/engine/audience/VAZAudienceFilterSupport.h"
#include "measurement/engine/audience/VAZAudienceNumberFilter.h"
#include "measurement/engine/audience/VAZAudienceStringFilter.h"

namespace measurement {

namespace {

VAZLogContext valueContext(const VAZValue& value) { return VAZLogContext(value.object()); }

// The kind of the value picks the comparison: strings and integers are compared as decimals,
// doubles as doubles. `filter` is the message that holds `numberFilter` and is used only as log
// context.
std::optional<bool> judgeNumber(const VAZPBFilter& filter, const VAZPBNumberFilter& numberFilter,
                                const VAZValue& value) {
  switch (value.valueType()) {
    case VAZValue::String: {
      const std::string& text = *value.stringValue();
      // Text such as "abc" must give nullopt and not NO, because the caller's complement step
      // would turn a NO into a YES.
      if (!VAZIsValidNumericString(text)) {
        VAZAudienceLog(VAZMonitorLevel::Warning, 7001,
                       "String value is not a numeric value. Audience filter will not be evaluated. Value, filter", [&] {
                         return VAZLogContexts{valueContext(value), VAZAudienceMessageContext(filter)};
                       });
        return std::nullopt;
      }
      std::optional<VAZDecimalNumber> decimal = VAZParseNumericValueFromString(text);
      // Parsing can still refuse a text that passed the test above; that case returns without a
      // log line from here.
      if (!decimal) return std::nullopt;
      return VAZAudienceEvaluateNumberFilterWithDecimalNumber(numberFilter, *decimal);
    }
    case VAZValue::Double:
      // Every ordered comparison with NaN is false, so without this test a NaN would come out as
      // NO, or as YES under the complement flag.
      if (!std::isfinite(value.doubleValue())) {
        VAZAudienceLog(VAZMonitorLevel::Warning, 7002,
                       "Value is not within double range. Audience filter will not be evaluated", [&] {
                         return VAZLogContexts{valueContext(value), VAZAudienceMessageContext(filter)};
                       });
        return std::nullopt;
      }
      return VAZAudienceEvaluateNumberFilterWithDouble(numberFilter, value.doubleValue());
    case VAZValue::Int64: return VAZAudienceEvaluateNumberFilterWithInt64(numberFilter, value.int64Value());
    // Values of other kinds have no numeric reading and yield nullopt without a log line.
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<bool> VAZAudienceEvaluateFilterWithValue(const VAZPBFilter& filter, const VAZValue& value) {
  std::optional<VAZPBNumberFilter> numberFilter = NANOGetMessage<VAZPBNumberFilter>(filter, FilterField::kNumberFilter);
  std::optional<VAZPBStringFilter> stringFilter = NANOGetMessage<VAZPBStringFilter>(filter, FilterField::kStringFilter);
  if (!numberFilter && !stringFilter) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7000,
                   "Filter has neither a number nor string filter. Audience filter will not be evaluated", [&] {
                     return VAZLogContexts{valueContext(value), VAZAudienceMessageContext(filter)};
                   });
    return std::nullopt;
  }
  std::optional<bool> result;
  // The number filter takes precedence: when both are present the string filter is not consulted.
  // This branch also comes before the string test because judgeNumber can parse numeric strings.
  if (numberFilter) {
    result = judgeNumber(filter, *numberFilter, value);
  } else if (!value.isString()) {
    VAZAudienceLog(VAZMonitorLevel::Warning, 7003, "Value is not a string. Audience filter will not be evaluated", [&] {
      return VAZLogContexts{valueContext(value), VAZAudienceMessageContext(filter)};
    });
    return std::nullopt;
  } else {
    // Both dereferences hold here: the first test ruled out having neither filter, and the branch
    // above returned for values that are not strings.
    result = VAZAudienceEvaluateStringFilterWithString(*stringFilter, std::string_view(*value.stringValue()));
  }
  if (!result) return std::nullopt;
  // An absent flag counts as false. The result is known to hold an answer by now, which the
  // dereferences below rely on.
  const bool complement = NANOHasField(filter, FilterField::kComplement) && NANOGetBool(filter, FilterField::kComplement);
  return complement ? !*result : *result;
}

std::optional<bool> VAZAudienceEvaluateEventFilter(const VAZPBEventFilter* filter, std::string_view eventName,
                                                   const VAZParameters& parameters,
                                                   const VAZEventAggregates* aggregates) {
  // This test has to come before the one for the event name, whose log context dereferences the
  // filter.
  if (!filter) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7004, "Event filter is nil. Audience filter will not be evaluated",
                   [&] { return VAZLogContexts{VAZLogContext(std::string(eventName))}; });
    return std::nullopt;
  }
  if (eventName.empty()) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7005, "Event name is nil. Audience filter will not be evaluated",
                   [&] { return VAZLogContexts{VAZAudienceMessageContext(*filter)}; });
    return std::nullopt;
  }
  std::optional<std::string> filterEventName = NANOGetString(*filter, EventFilterField::kEventName);
  // The names are compared exactly, case included. A mismatch means that this pair should not have
  // been judged at all, hence nullopt instead of NO.
  if (!filterEventName || *filterEventName != eventName) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7006,
                   "Event filter name does not match event name. Audience filter will not be evaluated",
                   [&] { return VAZLogContexts{VAZLogContext(std::string(eventName))}; });
    return std::nullopt;
  }
  std::optional<VAZPBNumberFilter> countFilter = NANOGetMessage<VAZPBNumberFilter>(*filter, EventFilterField::kEventCountFilter);
  // An absent list and an empty one are treated alike.
  std::vector<VAZPBFilter> parameterFilters =
      NANOGetArray<VAZPBFilter>(*filter, EventFilterField::kFilters).value_or(std::vector<VAZPBFilter>());
  // With no further conditions the matching name is enough, and the aggregates may be null.
  if (!countFilter && parameterFilters.empty()) return true;

  if (countFilter) {
    // Aggregates matter only to a count filter; without one, null or differently named aggregates
    // go unnoticed. The null test must stay first, as it guards the call to name().
    if (!aggregates || aggregates->name() != eventName) {
      VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7007,
                     "Event aggregates name does not match event name. Audience filter will not be evaluated", [&] {
                       // This branch is also reached with null aggregates, so the context has to
                       // test the pointer again.
                       return VAZLogContexts{aggregates ? VAZLogContext(aggregates->name()) : VAZLogContext(),
                                             VAZLogContext(std::string(eventName)),
                                             VAZAudienceMessageContext(*filter)};
                     });
      return std::nullopt;
    }
    const bool sessionScoped = NANOGetBool(*filter, EventFilterField::kSessionScoped);
    const std::int64_t count = sessionScoped ? aggregates->currentSessionCount() : aggregates->lifetimeCount();
    std::optional<bool> result = VAZAudienceEvaluateNumberFilterWithInt64(*countFilter, count);
    // Comparing the optional with true catches both NO and nullopt, and either is returned
    // unchanged. A count of 3 against "greater than 5" gives NO here, and no parameter is looked
    // at.
    if (result != true) return result;
  }

  // The order of the filters can change the answer. If the first says NO and the second names a
  // missing parameter, the result is NO; the other way round it is nullopt.
  for (const VAZPBFilter& parameterFilter : parameterFilters) {
    std::optional<std::string> parameterName = NANOGetString(parameterFilter, FilterField::kParamName);
    if (!parameterName || parameterName->empty()) {
      VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7008,
                     "Event filter does not have parameter name. Audience filter will not be evaluated", [&] {
                       return VAZLogContexts{VAZLogContext(std::string(eventName)),
                                             VAZAudienceMessageContext(*filter)};
                     });
      return std::nullopt;
    }
    auto parameter = parameters.find(*parameterName);
    // Shared by the two refusals below. It reports the parameter filter concerned, not the whole
    // event filter, along with all parameters of the event.
    const auto eventContexts = [&] {
      return VAZLogContexts{VAZLogContext(std::string(eventName)),
                            VAZLogContext(VAZFormattedParametersDescription(parameters)),
                            VAZAudienceMessageContext(parameterFilter)};
    };
    // The complement flag has no say here, since it is applied only inside
    // VAZAudienceEvaluateFilterWithValue: "not equal to 5" on a missing parameter is nullopt, not
    // YES.
    if (parameter == parameters.end()) {
      VAZAudienceLog(VAZMonitorLevel::Warning, 7009,
                     "Event does not have parameter required by filter. Audience filter will not be evaluated",
                     eventContexts);
      return std::nullopt;
    }
    // String parameters are judged by string filters only.
    if (parameter->second.isString() && !NANOHasField(parameterFilter, FilterField::kStringFilter)) {
      // A string parameter "42" under a filter that has only a number filter stops here. User
      // properties have no such test, so a property with the value "42" goes on to judgeNumber and
      // is parsed.
      VAZAudienceLog(VAZMonitorLevel::Warning, 7010,
                     "Event param is a string and the filter does not have a string filter. Audience filter will not "
                     "be evaluated. Event name, event params, filter",
                     eventContexts);
      return std::nullopt;
    }
    std::optional<bool> result = VAZAudienceEvaluateFilterWithValue(parameterFilter, parameter->second);
    if (result != true) return result;
  }
  // Reached only when the count filter, if there is one, and all parameter filters said YES.
  return true;
}

std::optional<bool> VAZAudienceEvaluatePropertyFilter(const VAZPBPropertyFilter* filter,
                                                      const VAZUserAttribute* property) {
  // Both pointers may be null at once, so the log context of this first test checks the property
  // as well.
  if (!filter) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7011,
                   "Property filter is nil. Audience filter will not be evaluated",
                   [&] { return VAZLogContexts{property ? VAZLogContext(property->name()) : VAZLogContext()}; });
    return std::nullopt;
  }
  if (!property) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7012, "User property is nil. Audience filter will not be evaluated",
                   [&] { return VAZLogContexts{VAZAudienceMessageContext(*filter)}; });
    return std::nullopt;
  }
  // Defined only after both null tests because it dereferences both pointers when it runs.
  const auto contexts = [&] {
    return VAZLogContexts{VAZLogContext(property->name()), VAZAudienceMessageContext(*filter)};
  };
  std::optional<std::string> filterPropertyName = NANOGetString(*filter, PropertyFilterField::kPropertyName);
  if (!filterPropertyName || *filterPropertyName != property->name()) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7013,
                   "User property name does not match property filter name. Audience filter will not be evaluated",
                   contexts);
    return std::nullopt;
  }
  std::optional<VAZPBFilter> inner = NANOGetMessage<VAZPBFilter>(*filter, PropertyFilterField::kFilter);
  if (!inner) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7014,
                   "Property filter does not have filter. Audience filter will not be evaluated", contexts);
    return std::nullopt;
  }
  const VAZValue& value = property->value();
  // Kinds other than these three would get nullopt further down as well, but testing here reports
  // them under their own code with the name of the property.
  if (!value.isString() && !value.isInt64() && !value.isDouble()) {
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 7015,
                   "Unknown user property type. Audience filter will not be evaluated. Property Name",
                   [&] { return VAZLogContexts{VAZLogContext(property->name())}; });
    return std::nullopt;
  }
  // The complement flag of the inner filter is already applied in this answer, so it is passed on
  // as it is.
  return VAZAudienceEvaluateFilterWithValue(*inner, value);
}

}  // namespace measurement
