/*
 * Checks number filters and compares values with them in one of two ways. Integers are turned into
 * decimals and share the exact decimal path, while doubles are compared with the filter's texts
 * rounded to doubles. Both paths run VAZAudienceIsValidNumberFilter first, then convert the
 * comparison texts, and only then compare; a failure in either of the first two steps gives
 * nullopt. The conversions can fail even for a filter that passed the check, so they are tested
 * separately.
 */
#include "measurement/engine/audience/VAZAudienceNumberFilter.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "measurement/engine/audience/VAZAudienceFilterSupport.h"

namespace measurement {

namespace {

// False both for an absent text and for one that is not numeric; the caller's log line does not
// tell the two apart.
bool hasNumericField(const VAZPBNumberFilter& filter, NumberFilterField field) {
  auto text = NANOGetString(filter, field);
  return text && VAZIsValidNumericString(*text);
}

// The comparison values of a valid filter as decimals: one for less than,
// greater than and equal, the minimum and the maximum for between.
struct DecimalBounds {
  // Set for less than, greater than and equal; between leaves it empty and fills the two members
  // below. The comparison dereferences them without a test, so decimalBounds must return a result
  // only when those its type needs are set.
  std::optional<VAZDecimalNumber> value;
  std::optional<VAZDecimalNumber> minimum;
  std::optional<VAZDecimalNumber> maximum;
};

std::optional<DecimalBounds> decimalBounds(const VAZPBNumberFilter& filter, std::int32_t type) {
  DecimalBounds bounds;
  bool valid = true;
  switch (type) {
    case VAZAudienceComparisonTypeLessThan:
    case VAZAudienceComparisonTypeGreaterThan:
    case VAZAudienceComparisonTypeEqual: {
      auto text = NANOGetString(filter, NumberFilterField::kComparisonValue);
      if (!text) {
        VAZAudienceLogFilter(8001, "Number filter has no comparison value", filter);
        valid = false;
      } else if (!(bounds.value = VAZParseNumericValueFromString(*text))) {
        VAZAudienceLogFilter(8002, "Number filter comparison value is not a number", filter);
        valid = false;
      }
      break;
    }
    case VAZAudienceComparisonTypeBetween: {
      auto minimum = NANOGetString(filter, NumberFilterField::kMinComparisonValue);
      auto maximum = NANOGetString(filter, NumberFilterField::kMaxComparisonValue);
      if (!minimum || !maximum) {
        VAZAudienceLogFilter(8003, "Number filter does not have both min and max comparison values", filter);
        valid = false;
        // With one end missing neither text is parsed, so 8004 and 8005 are not logged on top of
        // 8003.
        break;
      }
      // A bad minimum does not stop the maximum from being parsed, so one call can report both.
      if (!(bounds.minimum = VAZParseNumericValueFromString(*minimum))) {
        VAZAudienceLogFilter(8004, "Number filter min comparison value is not a number", filter);
        valid = false;
      }
      if (!(bounds.maximum = VAZParseNumericValueFromString(*maximum))) {
        VAZAudienceLogFilter(8005, "Number filter max comparison value is not a number", filter);
        valid = false;
      }
      break;
    }
    default:
      VAZAudienceLogFilter(8000, "Number filter has unknown comparison type", filter);
      valid = false;
  }
  if (!valid) {
    VAZAudienceLogFilter(8015, "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter",
              filter);
    return std::nullopt;
  }
  return bounds;
}

// A comparison text as the en_US number formatter reads it: the optional
// sign, digits and one decimal point of a numeric string, rounded to the
// nearest double. Texts beyond the double range are refused.
std::optional<double> doubleFromComparisonText(const std::optional<std::string>& text) {
  if (!text || !VAZIsValidNumericString(*text)) return std::nullopt;
  std::string_view digits = *text;
  // std::from_chars accepts a leading minus but not a leading plus, so "+5" would be refused
  // without this step.
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed, so trailing characters refuse it. A numeric string of 400
  // digits is out of range for a double and ends here too.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool VAZAudienceIsValidNumberFilter(const VAZPBNumberFilter& filter) {
  // Presence is tested first so that a filter without a type is reported as such and not by
  // whatever the getter gives for an unset field.
  if (!NANOHasField(filter, NumberFilterField::kComparisonType)) {
    VAZAudienceLogFilter(8006, "Number filter has no comparison type", filter);
    return false;
  }
  switch (NANOGetInt32(filter, NumberFilterField::kComparisonType)) {
    case VAZAudienceComparisonTypeLessThan:
    case VAZAudienceComparisonTypeGreaterThan:
    case VAZAudienceComparisonTypeEqual:
      if (!hasNumericField(filter, NumberFilterField::kComparisonValue)) {
        VAZAudienceLogFilter(8008, "Numeric filter does not have a valid comparison value. Filter", filter);
        return false;
      }
      return true;
    case VAZAudienceComparisonTypeBetween: {
      // Both ends are tested before returning, so a filter with two bad ends logs 8009 and 8010 in
      // one call. Their order is not compared.
      bool valid = true;
      if (!hasNumericField(filter, NumberFilterField::kMinComparisonValue)) {
        VAZAudienceLogFilter(8009, "Numeric filter does not have a valid min comparison value. Filter", filter);
        valid = false;
      }
      if (!hasNumericField(filter, NumberFilterField::kMaxComparisonValue)) {
        VAZAudienceLogFilter(8010, "Numeric filter does not have a valid max comparison value. Filter", filter);
        valid = false;
      }
      return valid;
    }
    case VAZAudienceComparisonTypeNone:
      VAZAudienceLogFilter(8007, "Number filter has unknown comparison type", filter);
      return false;
    // Numbers outside the enumeration, such as 9, get their own code, apart from the explicit
    // "none" above.
    default:
      VAZAudienceLogFilter(8011, "Number filter has a real unknown comparison type", filter);
      return false;
  }
}

std::optional<bool> VAZAudienceEvaluateNumberFilterWithDecimalNumber(const VAZPBNumberFilter& filter,
                                                                     const VAZDecimalNumber& value) {
  // After this the type is one of the four known ones, and decimalBounds fills the members that
  // type needs.
  if (!VAZAudienceIsValidNumberFilter(filter)) return std::nullopt;
  const std::int32_t type = NANOGetInt32(filter, NumberFilterField::kComparisonType);
  std::optional<DecimalBounds> bounds = decimalBounds(filter, type);
  if (!bounds) return std::nullopt;
  switch (type) {
    case VAZAudienceComparisonTypeLessThan: return value < *bounds->value;
    case VAZAudienceComparisonTypeGreaterThan: return value > *bounds->value;
    case VAZAudienceComparisonTypeEqual: return value == *bounds->value;
    // If the minimum is 10 and the maximum 5, no value can pass and the answer is NO, not nullopt.
    case VAZAudienceComparisonTypeBetween: return *bounds->minimum <= value && value <= *bounds->maximum;
    default:
      VAZAudienceLogFilter(8016,
                "Validated decimal number for number filter has unknown comparison type. Audience filter will not be "
                "evaluated",
                filter);
      return std::nullopt;
  }
}

std::optional<bool> VAZAudienceEvaluateNumberFilterWithInt64(const VAZPBNumberFilter& filter, std::int64_t value) {
  // Going through text keeps large integers apart: 9007199254740993 would become 9007199254740992
  // as a double and could then equal the wrong comparison value. The filter itself is checked in
  // the decimal function.
  std::optional<VAZDecimalNumber> decimal = VAZParseNumericValueFromString(std::to_string(value));
  if (!decimal) return std::nullopt;
  return VAZAudienceEvaluateNumberFilterWithDecimalNumber(filter, *decimal);
}

// Rounding the filter's text puts both sides in the same form: the double 0.1 is not exactly one
// tenth, but the text "0.1" rounds to the same double, so "less than 0.1" answers NO for it.
std::optional<bool> VAZAudienceEvaluateNumberFilterWithDouble(const VAZPBNumberFilter& filter, double value) {
  if (!VAZAudienceIsValidNumberFilter(filter)) return std::nullopt;
  const std::int32_t type = NANOGetInt32(filter, NumberFilterField::kComparisonType);
  std::optional<double> comparison;
  std::optional<double> minimum;
  std::optional<double> maximum;
  bool converted;
  if (type == VAZAudienceComparisonTypeBetween) {
    minimum = doubleFromComparisonText(NANOGetString(filter, NumberFilterField::kMinComparisonValue));
    maximum = doubleFromComparisonText(NANOGetString(filter, NumberFilterField::kMaxComparisonValue));
    converted = minimum && maximum;
  } else {
    // The validity check leaves only less than, greater than and equal for this branch, and all
    // three use the single comparison value.
    comparison = doubleFromComparisonText(NANOGetString(filter, NumberFilterField::kComparisonValue));
    converted = comparison.has_value();
  }
  // A filter can pass the validity check and still fail here, when its text is numeric but beyond
  // the double range.
  if (!converted) {
    VAZAudienceLogFilter(8012,
              "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated",
              filter);
    return std::nullopt;
  }
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  switch (type) {
    case VAZAudienceComparisonTypeLessThan: return value < *comparison;
    // No tolerance applies to less than and greater than. With a comparison value of 0.3, the sum
    // 0.1 + 0.2 lies one step above and is both greater than and equal to it.
    case VAZAudienceComparisonTypeGreaterThan: return value > *comparison;
    case VAZAudienceComparisonTypeEqual: {
      // Two representable steps either side, both ends excluded: the value
      // itself and its nearest neighbour on each side match, so 0.1 + 0.2
      // equals 0.3.
      const double below = std::nextafter(std::nextafter(*comparison, -kInfinity), -kInfinity);
      // The width of the steps follows the size of the comparison value: around 0 only the tiniest
      // doubles match, so 1e-300 does not equal 0. At the largest finite double this bound becomes
      // infinity, which finite values are still below.
      const double above = std::nextafter(std::nextafter(*comparison, kInfinity), kInfinity);
      return below < value && value < above;
    }
    case VAZAudienceComparisonTypeBetween: return *minimum <= value && value <= *maximum;
    default:
      VAZAudienceLogFilter(8013,
                "Validated double number filter has unknown comparison type. Audience filter will not be evaluated",
                filter);
      return std::nullopt;
  }
}

}  // namespace measurement
