/*
 * Thins a batch of events by a one-in-rate roll and marks the kept ones with the rate that
 * applied. VAZMeasurement::sampleEvents supplies the database, the configuration and the roll to
 * VAZSampleEvents, which works on cached aggregates keyed by event name. Events are decided in
 * order, so an earlier decision affects later events of the same name. The changed aggregates are
 * written back only after the whole batch is decided.
 */
#include "measurement/engine/VAZMeasurementSampling.h"

#include "measurement/engine/VAZMeasurement.h"

#include <cmath>
#include <map>
#include <random>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {
namespace {

// Gives a copy of the list, empty if the field is absent; changes to it reach the event only
// through NANOSetArray.
std::vector<VAZPBEventParam> paramsOf(const VAZPBEvent& event) {
  return NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{});
}

// Appends an int64 parameter; false when the parameter could not be made.
bool appendIntParam(VAZPBEvent& event, std::vector<VAZPBEventParam>& params, const char* name, std::int64_t value) {
  VAZPBEventParam param;
  if (!param.messageInfo()) return false;
  NANOSetString(param, EventParamField::kName, name);
  NANOSetInt64(param, EventParamField::kIntValue, value);
  params.push_back(std::move(param));
  // Writes the whole list back, which keeps the event and the caller's params in step for a
  // further append.
  NANOSetArray(event, EventField::kParams, params);
  return true;
}

std::optional<std::int64_t> intParam(const std::vector<VAZPBEventParam>& params, const std::string& name) {
  for (const VAZPBEventParam& param : params) {
    // A parameter with the right name but no integer value is passed over, and the search goes on.
    if (NANOGetString(param, EventParamField::kName).value_or("") == name && NANOHasField(param, EventParamField::kIntValue)) {
      return NANOGetInt64(param, EventParamField::kIntValue);
    }
  }
  return std::nullopt;
}

// Day numbers follow the analytics account's time zone, not the device's.
std::int64_t dayOf(double seconds, double zoneSeconds) {
  // Shifts the time before dividing, so midnight falls where the account's zone has it. 1700000000
  // seconds is day 19675 at offset 0, but day 19676 at an offset of 7200.
  return static_cast<std::int64_t>((seconds + zoneSeconds) / 86400.0);
}

}  // namespace

bool VAZHasProtoParameter(const std::vector<VAZPBEventParam>& parameters, const std::string& name) {
  for (const VAZPBEventParam& param : parameters) {
    if (NANOGetString(param, EventParamField::kName).value_or("") == name) return true;
  }
  return false;
}

void VAZAddSamplingParam(VAZPBEvent& event, std::int32_t rate) {
  std::vector<VAZPBEventParam> params = paramsOf(event);
  // An event carries at most one _sr added here; a value already present is kept and the new rate
  // is ignored.
  if (VAZHasProtoParameter(params, "_sr")) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23156, "Event parameter already exists. Parameter name",
                           VAZLogContext("_sr"));
    return;
  }
  if (!appendIntParam(event, params, "_sr", rate)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23153, "Failed to create sampling rate parameter");
  }
}

// Keeps one event in rate on average: a rate of 4 draws from 0 to 3 and keeps on 0. Rates of 1 or
// less return early, which also avoids an invalid range such as 0 to -1.
bool VAZDefaultSamplingRoll(std::int32_t rate) {
  if (rate <= 1) return true;
  // One generator per thread, seeded once, so calls need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int32_t>(0, rate - 1)(generator) == 0;
}

// False means the event is not subject to sampling, not that it is dropped; VAZSampleEvents keeps
// such events.
bool VAZCanEventBeSampled(const VAZPBEvent& event, const VAZRemoteConfig& settings) {
  if (!settings.isEventSamplingEnabled()) return false;
  const std::string name = NANOGetString(event, EventField::kName).value_or("");
  if (!settings.eventHasSamplingRate(name)) return false;
  if (settings.samplingRateForEvent(name) <= 1) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 23154, "Invalid sampling rate provided");
    return false;
  }
  return true;
}

// Returns the kept events in their original order, or nothing when the aggregates cannot be read
// or written. A caller never receives a partial list.
std::optional<std::vector<VAZPBEvent>> VAZSampleEvents(const std::vector<VAZPBEvent>& events, VAZDatabase& database,
                                                       const VAZRemoteConfig& settings, const VAZSamplingRoll& roll,
                                                       platform::Error* error) {
  auto all = database.allEventAggregates(error);
  if (!all) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23157,
                           "Unable to query all event aggregates for cache. error",
                           error ? VAZLogContext(*error) : VAZLogContext());
    return std::nullopt;
  }
  std::map<std::string, VAZEventAggregates> cache;
  for (VAZEventAggregates& aggregates : *all) cache.insert_or_assign(aggregates.name(), std::move(aggregates));
  std::map<std::string, bool> touched;

  const double zone = static_cast<double>(settings.analyticsAccountTimeZoneOffsetMinutes()) * 60.0;
  std::vector<VAZPBEvent> kept;
  kept.reserve(events.size());
  for (const VAZPBEvent& original : events) {
    const std::string name = NANOGetString(original, EventField::kName).value_or("");
    if (name.empty()) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23155, "Dropping event at sampling. Event has no name");
      continue;
    }
    const double t = static_cast<double>(NANOGetInt64(original, EventField::kTimestampMillis)) / 1000.0;
    const std::int64_t day = dayOf(t, zone);
    auto found = cache.find(name);
    if (found == cache.end()) {
      // Bundling stores the aggregates before sampling; a name without them
      // still gets its decisions tracked for this pass.
      auto fresh = VAZEventAggregates::initWithName(name, 0, 0, 0, 0);
      // Without aggregates no decision can be tracked, so the event is kept rather than rolled
      // for.
      if (!fresh) {
        kept.push_back(original);
        continue;
      }
      found = cache.insert_or_assign(name, std::move(*fresh)).first;
    }
    VAZEventAggregates& aggregates = found->second;
    touched[name] = true;

    // Events outside sampling still move the last bundled day forward, which matters if a later
    // event of that name is sampled.
    if (!VAZCanEventBeSampled(original, settings)) {
      aggregates.lastBundledTimestamp = t;
      aggregates.lastBundledDay = static_cast<std::int32_t>(day);
      kept.push_back(original);
      continue;
    }
    const std::int32_t rate = settings.samplingRateForEvent(name);
    VAZPBEvent event = original;
    // A winning roll keeps the event and clears the remembered complex event id, since that id
    // belongs to a dropped event.
    if (roll(rate)) {
      aggregates.lastSamplingRate = rate;
      aggregates.lastSampledComplexEventID.reset();
      aggregates.lastBundledTimestamp = t;
      aggregates.lastBundledDay = static_cast<std::int32_t>(day);
      VAZAddSamplingParam(event, rate);
      kept.push_back(std::move(event));
      continue;
    }
    std::int64_t lastDay = aggregates.lastBundledDay;
    // Zero stands for no recorded day, so the event's own previous timestamp is used instead.
    if (lastDay == 0) {
      lastDay = dayOf(static_cast<double>(NANOGetInt64(original, EventField::kPreviousTimestampMillis)) / 1000.0, zone);
    }
    // A losing event is still kept if it falls on a different day than the last bundled one. With
    // last day 19674, losing events on days 19675, 19675 and 19676 give keep, drop, keep. The day
    // must be updated here, or the second would be kept too.
    if (lastDay != day) {
      aggregates.lastBundledTimestamp = t;
      aggregates.lastBundledDay = static_cast<std::int32_t>(day);
      VAZAddSamplingParam(event, rate);
      std::vector<VAZPBEventParam> params = paramsOf(event);
      if (!VAZHasProtoParameter(params, "_efs") && !appendIntParam(event, params, "_efs", 1)) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23158, "Failed to create exempt from sampling parameter");
      }
      aggregates.lastExemptFromSampling = true;
      kept.push_back(std::move(event));
    } else if (auto eid = intParam(paramsOf(original), "_eid")) {
      // The event is dropped here, and only its _eid is remembered in the aggregates.
      aggregates.lastSampledComplexEventID = *eid;
    }
    aggregates.lastSamplingRate = rate;
  }

  // Only the entries this pass decided on differ from what is stored.
  for (const auto& [name, unused] : touched) {
    const VAZEventAggregates& decided = cache.at(name);
    platform::Error readError;
    // Reads the row afresh and changes only the sampling and bundling fields, so its other fields
    // are not overwritten from the cache. A name without a stored row is skipped, not created.
    auto stored = database.eventAggregatesWithName(name, &readError);
    if (!stored) {
      if (readError.code != 0) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23151,
                               "Unable to query event aggregates to update database. Name, error",
                               VAZLogContexts{VAZLogContext(name), VAZLogContext(readError)});
        if (error) *error = readError;
        return std::nullopt;
      }
      continue;
    }
    // Zero means no time is known, for instance when fresh aggregates saw only dropped events; the
    // stored time then stays.
    if (decided.lastBundledTimestamp != 0) stored->lastBundledTimestamp = decided.lastBundledTimestamp;
    stored->lastSamplingRate = decided.lastSamplingRate;
    stored->lastSampledComplexEventID = decided.lastSampledComplexEventID;
    stored->lastExemptFromSampling = decided.lastExemptFromSampling;
    stored->lastBundledDay = decided.lastBundledDay;
    if (!database.updateEventAggregates(stored, error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23152,
                             "Failed to update event aggregates after removing removing events due to sampling. Error",
                             error ? VAZLogContext(*error) : VAZLogContext());
      return std::nullopt;
    }
  }
  return kept;
}

std::optional<std::vector<VAZPBEvent>> VAZMeasurement::sampleEvents(const std::vector<VAZPBEvent>& events,
                                                                    platform::Error* error) {
  // Without a database or configuration nothing can be sampled, so the whole batch is kept.
  if (!database() || !remoteConfigInstance()) return events;
  return VAZSampleEvents(events, *database(), *remoteConfigInstance(),
                         [this](std::int32_t rate) { return isEventBundledAfterRoll(rate); }, error);
}

bool VAZMeasurement::canEventBeSampled(const VAZPBEvent& event) {
  return remoteConfigInstance() && VAZCanEventBeSampled(event, *remoteConfigInstance());
}

bool VAZMeasurement::isEventBundledAfterRoll(std::int32_t rate) {
  if (rate <= 1) return true;
  // An injected random source replaces the default generator under the same rule: only a draw of 0
  // keeps the event.
  if (dependencies().uniformRandom) return dependencies().uniformRandom(static_cast<std::uint32_t>(rate)) == 0;
  return VAZDefaultSamplingRoll(rate);
}

}  // namespace measurement
