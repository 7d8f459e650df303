#pragma once
// String filters of audience definitions: their validity (a regular
// expression must compile) and their three-valued judgement of a string
// (YES, NO, or nullopt when the filter cannot be evaluated).

#include <cstdint>
#include <optional>
#include <string_view>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZRegularExpression.h"

namespace measurement {

// Match types of a string filter; types above in-list are valid and never
// match.
enum VAZAudienceMatchType : std::int32_t {
  VAZAudienceMatchTypeNone = 0,
  VAZAudienceMatchTypeRegularExpression = 1,
  VAZAudienceMatchTypeBeginsWith = 2,
  VAZAudienceMatchTypeEndsWith = 3,
  VAZAudienceMatchTypeContains = 4,
  VAZAudienceMatchTypeExact = 5,
  VAZAudienceMatchTypeInList = 6,
};

// A known match type with its expression (the list for in-list); a regular
// expression must compile, case-insensitive unless the filter is
// case-sensitive, and is handed back through `compiled` when given. Logs why
// not (9000-9004) at every test.
bool VAZAudienceInternalIsValidStringFilter(const VAZPBStringFilter& filter,
                                            std::optional<VAZRegularExpression>* compiled);
bool VAZAudienceIsValidStringFilter(const VAZPBStringFilter& filter);

// nullopt for no string, an invalid filter, or a regular expression whose
// match ends at the engine's time or stack limit (logged, 9009).
std::optional<bool> VAZAudienceEvaluateStringFilterWithString(const VAZPBStringFilter& filter,
                                                              std::optional<std::string_view> string);

}  // namespace measurement
