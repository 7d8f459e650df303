#pragma once
// Number filters of audience definitions: their validity and their
// three-valued judgement (YES, NO, or nullopt when the filter cannot be
// evaluated) of exact decimals, integers and doubles.

#include <cstdint>
#include <optional>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZHelpers.h"

namespace measurement {

// Comparison types of a number filter.
enum VAZAudienceComparisonType : std::int32_t {
  VAZAudienceComparisonTypeNone = 0,
  VAZAudienceComparisonTypeLessThan = 1,
  VAZAudienceComparisonTypeGreaterThan = 2,
  VAZAudienceComparisonTypeEqual = 3,
  VAZAudienceComparisonTypeBetween = 4,  // both ends inclusive
};

// A known comparison type with numeric comparison values (the minimum and
// the maximum for "between"); logs why not (8006-8011) at every test.
bool VAZAudienceIsValidNumberFilter(const VAZPBNumberFilter& filter);

// Exact decimal comparison.
std::optional<bool> VAZAudienceEvaluateNumberFilterWithDecimalNumber(const VAZPBNumberFilter& filter,
                                                                     const VAZDecimalNumber& value);
// Through the decimal form of the integer: no rounding at any size.
std::optional<bool> VAZAudienceEvaluateNumberFilterWithInt64(const VAZPBNumberFilter& filter, std::int64_t value);
// Against the nearest doubles of the comparison values; "equal" admits the
// comparison value's two nearest neighbours.
std::optional<bool> VAZAudienceEvaluateNumberFilterWithDouble(const VAZPBNumberFilter& filter, double value);

}  // namespace measurement
