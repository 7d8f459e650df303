#pragma once
// The check an audience definition from the server config passes before it
// is stored: ids, filter counts within the settings' limits, and filters that
// can be evaluated.

#include <cstdint>
#include <set>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/foundation/Error.h"

namespace measurement {

// NO fills `error` (when given) with code 9 (the audience), 10 (an event
// filter) or 11 (a property filter) and the first failure's text. The
// audience id is not added to `acceptedAudienceIDs`: the caller adds it.
bool VAZIsValidAudienceProto(const VAZPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                             platform::Error* error);

}  // namespace measurement
