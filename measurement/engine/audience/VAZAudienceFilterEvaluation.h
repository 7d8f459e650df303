#pragma once
// Judgement of one audience filter against one event or one user property.
// Every answer is three-valued: YES, NO, or nullopt when the filter cannot
// be evaluated (missing data, wrong value kind, malformed filter); nullopt is
// never turned into NO here, the audience driver decides what it means.
// Pure functions of their arguments (they log through the process monitor):
// any thread may call them.

#include <optional>
#include <string_view>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VAZValue.h"

namespace measurement {

// The event filter against an event: its name, its parameters and its
// running counts (the count filter reads the session count when the filter
// is session-scoped, else the lifetime count). A null filter or aggregates
// count as absent.
std::optional<bool> VAZAudienceEvaluateEventFilter(const VAZPBEventFilter* filter, std::string_view eventName,
                                                   const VAZParameters& parameters,
                                                   const VAZEventAggregates* aggregates);

// The property filter against a user property (null: absent).
std::optional<bool> VAZAudienceEvaluatePropertyFilter(const VAZPBPropertyFilter* filter,
                                                      const VAZUserAttribute* property);

// A filter's number filter (strings must be numeric, doubles finite) or, when
// it has none, its string filter against a value; the complement flag swaps
// YES and NO and leaves nullopt alone.
std::optional<bool> VAZAudienceEvaluateFilterWithValue(const VAZPBFilter& filter, const VAZValue& value);

}  // namespace measurement
