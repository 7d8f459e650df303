#pragma once
// The check an audience definition from the server config passes before it
// is stored: ids, filter counts within the settings' limits, and filters that
// can be evaluated.

#include <cstdint>
#include <set>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/foundation/Error.h"

namespace measurement {

// The limits a set of audience definitions is checked against.
struct VAZAudienceLimits {
  std::int32_t maxAudienceCount = 0;
  std::int32_t maxFiltersPerAudience = 0;
  std::int32_t maxParametersPerFilter = 0;
  // The limits of the settings in force.
  static VAZAudienceLimits current();
  // The limits a server config brings along with its audiences (a limit it
  // does not send, or sends out of bounds, is the default).
  static VAZAudienceLimits ofMeasurementConfig(const VAZPBMeasurementConfig& config);
};

// NO fills `error` (when given) with code 9 (the audience), 10 (an event
// filter) or 11 (a property filter) and the first failure's text. The
// audience id is not added to `acceptedAudienceIDs`: the caller adds it.
bool VAZIsValidAudienceProto(const VAZPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                             const VAZAudienceLimits& limits, platform::Error* error);
// The same against the limits of the settings in force.
bool VAZIsValidAudienceProto(const VAZPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                             platform::Error* error);

}  // namespace measurement
