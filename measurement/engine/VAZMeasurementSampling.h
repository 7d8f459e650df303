#pragma once
// Event sampling: for event names the server gives a sampling rate, a bundle
// keeps about one event in `rate`, and always the first of each day, marking
// what it kept ("_sr", "_efs") so that the server can scale the counts. The
// decision state lives in the event aggregates.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/foundation/Error.h"

namespace measurement {

class VAZDatabase;
class VAZRemoteConfig;

// VAZHasProtoParameter and VAZAddSamplingParam (the "_sr" parameter, added
// once) are declared with the centre in VAZMeasurement.h.

// YES for one draw in `rate`: a uniform integer in [0, rate) that is 0.
using VAZSamplingRoll = std::function<bool(std::int32_t rate)>;
bool VAZDefaultSamplingRoll(std::int32_t rate);

// Whether the settings sample events of this name (a rate above 1).
bool VAZCanEventBeSampled(const VAZPBEvent& event, const VAZRemoteConfig& settings);

// The events of one bundle that sampling keeps, in order; the aggregates of
// their names record the decisions. nullopt (error set) on a database failure;
// the caller's transaction then rolls the aggregates back.
std::optional<std::vector<VAZPBEvent>> VAZSampleEvents(const std::vector<VAZPBEvent>& events, VAZDatabase& database,
                                                       const VAZRemoteConfig& settings, const VAZSamplingRoll& roll,
                                                       platform::Error* error);

}  // namespace measurement
