// Bundling: stored raw events of the oldest metadata fingerprint become one
// upload bundle in the queue, in one transaction with the counters they move
// (daily counts, aggregates, app metadata, engagement properties).

#include <algorithm>
#include <limits>
#include <map>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/audience/VAZAudience.h"
#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "measurement/engine/upload/VAZBundleFields.h"
#include "measurement/engine/upload/VAZRawEventBundleWindow.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/VAZParameterUtil.h"

namespace measurement {
namespace {

using platform::Error;

// Truncates toward zero instead of rounding, so 1.2345 seconds becomes 1234. Both ways of building
// an event message below use it for the previous timestamp, which keeps a reused event and a
// re-encoded one in step.
std::int64_t millis(double seconds) { return static_cast<std::int64_t>(seconds * 1000); }

VAZLogContext errorContext(const Error& error) { return VAZLogContext(error); }

// ---- Audience evaluation: the centre's audience evaluator (none before the
// start-up made it, then nothing is evaluated and no results are bundled).
// `times` carries the evaluation times of one bundling pass.
bool evaluateAudienceFiltersForEvent(VAZMeasurement& measurement, const VAZEvent& event,
                                     const VAZEventAggregates& aggregates, VAZAudienceTimestampsCache* times) {
  // No evaluator counts as success, because callers take false as a failed evaluation and give up
  // the whole pass.
  VAZAudience* audience = measurement.audience();
  return !audience || audience->evaluateFiltersForEvent(event, &aggregates, times);
}
// Both the time and the cache may be absent: the session-start evaluation passes nullopt and
// nullptr, while the evaluation late in a bundling pass gives the bundle's start and the shared
// cache.
bool evaluateAudienceFiltersForUserAttribute(VAZMeasurement& measurement, const VAZPBUserAttribute& attribute,
                                             std::optional<double> evaluationTime, VAZAudienceTimestampsCache* times) {
  VAZAudience* audience = measurement.audience();
  return !audience || audience->evaluateFiltersForNanoUserProperty(attribute, times, evaluationTime);
}
void clearSessionScopedAudienceResults(VAZMeasurement& measurement) {
  if (VAZAudience* audience = measurement.audience()) audience->clearEvaluationResultsForSessionScopedFilters();
}
std::optional<std::vector<VAZPBAudienceLeafFilterResult>> audienceResultsForBundling(VAZMeasurement& measurement) {
  VAZAudience* audience = measurement.audience();
  std::vector<VAZPBAudienceLeafFilterResult> results;
  // nullopt is kept for a failed read, which aborts the pass. A missing evaluator gives an empty
  // list instead, and bundling goes on without results.
  if (audience && !audience->resultsForBundling(&results)) return std::nullopt;
  return results;
}

// Whether the store receipt belongs to this device and holds purchases.
std::int64_t purchaseReceiptValidation() { return VAZParseData() ? 1 : 0; }

// Wraps each value in the raw parameter type that the event factories take, so that an event's own
// parameters can be fed back in when it is renamed or extended.
VAZRawParameters rawParametersOf(const VAZParameters& parameters) {
  VAZRawParameters raw;
  for (const auto& [name, value] : parameters) raw.emplace(name, VAZParameterObject(value));
  return raw;
}

// A bundle without the attribute array reads as an empty list, so callers can loop over it or
// append to it without a check.
std::vector<VAZPBUserAttribute> userAttributesOf(const VAZPBMeasurementBundle& bundle) {
  return NANOGetArray<VAZPBUserAttribute>(bundle, MeasurementBundleField::kUserAttributes).value_or(std::vector<VAZPBUserAttribute>{});
}

// The aggregates of the events' names counted up, one read and one write per
// name and bundle; answers each event's previous timestamp (the last fire
// time of its name before it), nullopt for a name seen for the first time.
std::optional<std::vector<std::optional<double>>> updateEventAggregatesOfEvents(VAZMeasurement& measurement,
                                                                               const std::vector<VAZEvent>& events,
                                                                               VAZAudienceTimestampsCache* times) {
  VAZDatabase* db = measurement.database();
  VAZMonitor& monitor = measurement.monitor();
  // Working copies, one per name, loaded at the first event of that name and written back once at
  // the end. With a stored lifetime count of 7 and three events of one name, the audiences see 8,
  // 9 and 10, and one write stores 10.
  std::map<std::string, VAZEventAggregates, std::less<>> touched;
  // Per name, whether the audiences hold event filters for it: the filters
  // do not change during one pass, and an event of a name without any has
  // nothing to be judged against (asked once per name, not per event; a
  // failed look-up leaves the evaluation to say so).
  std::map<std::string, bool, std::less<>> filtered;
  // Answers false only when the evaluator itself reports failure; an absent evaluator or a name
  // without filters passes. Both callers turn false into nullopt for the whole call.
  auto evaluate = [&](const VAZEvent& event, const VAZEventAggregates& aggregates) {
    if (!measurement.audience()) return true;
    auto known = filtered.find(event.name());
    if (known == filtered.end()) {
      Error error;
      auto filters = db->eventFiltersForEventName(event.name(), &error);
      // An absent list without an error code also counts as no filters. With an error code the
      // name is taken as filtered, so the evaluator still runs for it.
      const bool none = filters ? filters->empty() : error.code == 0;
      known = filtered.emplace(event.name(), !none).first;
    }
    return !known->second || evaluateAudienceFiltersForEvent(measurement, event, aggregates, times);
  };
  std::vector<std::optional<double>> previous;
  previous.reserve(events.size());
  for (const VAZEvent& event : events) {
    auto found = touched.find(event.name());
    if (found == touched.end()) {
      Error error;
      auto stored = db->eventAggregatesWithName(event.name(), &error);
      // An empty result means two things here: with an error code the query failed, without one
      // the name has no stored aggregates yet. Only the first ends the call.
      if (!stored && error.code != 0) {
        monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 23107, "Failed to query event aggregates. Name, error",
                             VAZLogContexts{VAZLogContext(VAZFormattedEventName(event.name())), errorContext(error)});
        return std::nullopt;
      }
      if (!stored) {
        // Pushed before anything else can skip the event, so that the answer keeps one entry per
        // event, at the same index.
        previous.push_back(std::nullopt);
        // The new counts start at 1 and thus already include this event, which is why this branch
        // continues past the increments below.
        auto fresh = VAZEventAggregates::initWithName(event.name(), 1, 1, 1, event.timestamp());
        if (!fresh) continue;
        auto inserted = touched.emplace(event.name(), std::move(*fresh)).first;
        if (!evaluate(event, inserted->second)) return std::nullopt;
        continue;
      }
      found = touched.emplace(event.name(), std::move(*stored)).first;
    }
    VAZEventAggregates& aggregates = found->second;
    // Must be read before the last fire time is overwritten below. With a stored time of 100 and
    // events of the same name at 105 and 112, the answers are 100 and 105, and 112 is what gets
    // stored.
    previous.push_back(aggregates.lastFireTimestamp);
    aggregates.incrementCurrentBundleCount();
    aggregates.incrementLifetimeCount();
    aggregates.incrementCurrentSessionCount();
    aggregates.lastFireTimestamp = event.timestamp();
    // Evaluated after the increments, so a filter on a count sees the current event included.
    if (!evaluate(event, aggregates)) return std::nullopt;
  }
  // Written only after every event has been evaluated. A failed write ends the call with nullopt,
  // which bundleRawEvents turns into a failed transaction.
  for (const auto& [name, aggregates] : touched) {
    Error error;
    if (!db->updateEventAggregates(aggregates, &error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 23108, "Failed to update event aggregates. Error",
                           errorContext(error));
      return std::nullopt;
    }
  }
  return previous;
}

// The raw events of one fingerprint as bundling reads them: the stored rows
// of the window, the events of those that convert, and for each event its
// row and whether its stored bytes encode it as it was stored.
struct StoredRawEvents {
  // Indexed by stored row, while the three vectors below are indexed by event and must grow
  // together. If the second of three rows does not convert, there are two events and rowOfEvent
  // holds 0 and 2, so event 1 belongs to rows[2].
  std::vector<VAZStoredRawEvent> rows;
  std::vector<VAZRawEventData> events;
  std::vector<std::size_t> rowOfEvent;
  // Length of the parameter bytes at the front of the row's data that can be copied as they are;
  // nullopt means the event has to be encoded again.
  std::vector<std::optional<std::size_t>> storedParametersLength;
};

// Three outcomes: nullopt for a failure, an empty result when there is nothing to bundle, which is
// still a success, and otherwise the events with their rows. The remote config must exist, since
// it is dereferenced without a check.
std::optional<StoredRawEvents> storedRawEventsWithMetadataFingerprint(VAZMeasurement& measurement,
                                                                      std::int64_t metadataFingerprint) {
  VAZDatabase* db = measurement.database();
  if (!db) return std::nullopt;
  const VAZRemoteConfig& settings = *measurement.remoteConfigInstance();
  // The window supplies the row filter for the query and afterwards answers which row it admitted
  // last, so it has to outlive the query.
  VAZRawEventBundleWindow window(settings.uploadMaxSizeLimitBytes(), settings.uploadMaxEventsPerBundle());
  Error error;
  auto rows = db->storedRawEventsWithMetadataFingerprint(metadataFingerprint, &error, window.storedRowFilter());
  StoredRawEvents stored;
  if (rows) {
    stored.rows = std::move(*rows);
    VAZStoredEventShapes shapes;
    for (std::size_t i = 0; i < stored.rows.size(); ++i) {
      // Kept apart from the query's error, so that a single unreadable row is not mistaken below
      // for a failed query.
      Error rowError;  // a row that does not convert is left out
      auto converted = db->rawEventDataFromStoredRow(stored.rows[i], shapes, &rowError);
      if (!converted) continue;
      stored.events.push_back(std::move(converted->raw));
      stored.rowOfEvent.push_back(i);
      stored.storedParametersLength.push_back(converted->storedParametersLength);
    }
  }
  // One readable event is enough to go on. Unreadable rows before the last readable one are
  // deleted with the bundle's rows, as that clean-up works by highest row ID.
  if (rows && !stored.events.empty()) return stored;
  if (error.code != 0) {
    measurement.monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23097,
                                       "Inconsistent state, raw event is expected. Error", errorContext(error));
    return std::nullopt;
  }
  if (rows && !stored.rows.empty() && window.lastAdmittedRowID()) {
    // Every admitted row failed to decode. Left in place they would head
    // the queue until they go stale, and nothing behind them would move.
    measurement.monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23096, "Failed to filter raw event. Error",
                                       VAZLogContext("Dropping raw events that cannot be read"));
    if (!VAZCleanupRawEvents(*db, *window.lastAdmittedRowID(), metadataFingerprint, measurement.monitor())) {
      return std::nullopt;
    }
  }
  // The empty result lets bundleRawEvents end its transaction with success, so that the deletion
  // of unreadable rows just above is kept.
  return StoredRawEvents{};
}

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02: the low byte of 300 | 0x80 is 0xAC, and 300 >> 7 leaves 2. Zero takes one
// byte, and a negative number cast to unsigned takes ten.
void appendVarint(platform::Data& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The event message of a stored event that bundling left as it was: the
// stored parameter bytes, then the name and times, as the encoder writes
// the event (fields in tag order: parameters 1, name 2, time 3, previous 4).
platform::Data eventBytesOfStoredEvent(const VAZStoredRawEvent& row, std::size_t parametersLength,
                                       const VAZEvent& event, std::optional<std::int64_t> previousMillis) {
  platform::Data out;
  // The 24 covers three tag bytes, a one-byte name length and two times of at most ten bytes each.
  // A name of 128 bytes or more needs a longer length, and the buffer then simply grows.
  out.reserve(parametersLength + event.name().size() + 24);
  // Only the leading parameter bytes are copied. The rest of the stored data is left behind,
  // because the previous timestamp may be a new one and everything after the parameters is written
  // again below. The length must not exceed the row's data.
  out.insert(out.end(), row.data.begin(), row.data.begin() + static_cast<std::ptrdiff_t>(parametersLength));
  // A tag byte is the field number shifted by three, plus the wire type: 0x12 here is field 2 with
  // a length in front. The times below use wire type 0, a plain varint, giving 0x18 and 0x20.
  out.push_back((2 << 3) | 2);
  appendVarint(out, event.name().size());
  out.insert(out.end(), event.name().begin(), event.name().end());
  out.push_back(3 << 3);
  appendVarint(out, static_cast<std::uint64_t>(millis(event.timestamp())));
  // Without a previous time the field is left out entirely, not written as zero.
  if (previousMillis) {
    out.push_back(4 << 3);
    appendVarint(out, static_cast<std::uint64_t>(*previousMillis));
  }
  return out;
}

// A bundle's encoding with its events put in: they follow the protocol
// version (tag 1), the only field that goes before them (tag 2).
platform::Data bundleBytesWithEvents(const platform::Data& withoutEvents, const std::vector<platform::Data>& events) {
  // Offset at which the events go in. It stays 0 when the encoding is empty or does not start with
  // the protocol version, and the events then come first.
  std::size_t at = 0;
  if (!withoutEvents.empty() && withoutEvents[0] == ((1 << 3) | 0)) {
    // Steps over the tag and then over the varint: the loop passes the bytes with the high bit
    // set, and the line after it passes the last one. For 0x08 0x01 the offset ends at 2. The
    // minimum keeps it inside the buffer if the varint is cut short.
    at = 1;
    while (at < withoutEvents.size() && (withoutEvents[at] & 0x80)) ++at;
    at = std::min(at + 1, withoutEvents.size());
  }
  std::size_t eventsLength = 0;
  // Eleven bytes per event allow for one tag byte and the longest possible length varint of ten
  // bytes.
  for (const platform::Data& event : events) eventsLength += event.size() + 11;
  platform::Data out;
  out.reserve(withoutEvents.size() + eventsLength);
  out.insert(out.end(), withoutEvents.begin(), withoutEvents.begin() + static_cast<std::ptrdiff_t>(at));
  // Each event becomes its own entry of the repeated field, in the order of the vector. The given
  // encoding must hold no events of its own, or they would be sent along with these.
  for (const platform::Data& event : events) {
    out.push_back((2 << 3) | 2);
    appendVarint(out, event.size());
    out.insert(out.end(), event.begin(), event.end());
  }
  out.insert(out.end(), withoutEvents.begin() + static_cast<std::ptrdiff_t>(at), withoutEvents.end());
  return out;
}

}  // namespace

// Deletes processed raw events first and their metadata row last, once nothing refers to it.
// Answers false at the first failing step, and the callers inside a bundling pass then fail the
// transaction.
bool VAZCleanupRawEvents(VAZDatabase& database, std::int64_t maxRowID, std::int64_t metadataFingerprint,
                         VAZMonitor& monitor) {
  platform::Error error;
  // The delete takes a row ID alone; the fingerprint serves only the two steps that follow.
  if (!database.deleteRawEventsWithMaxRowID(maxRowID, &error)) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 23119, "Unable to delete raw events. RowID, error",
                           VAZLogContexts{VAZLogContext(static_cast<long long>(maxRowID)), VAZLogContext(error)});
    return false;
  }
  // nullopt means the query failed, while a false value inside means that no raw event of this
  // fingerprint is left.
  auto remaining = database.containsRawEventWithMetadataFingerprint(metadataFingerprint, &error);
  if (!remaining) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 23120,
                           "Unable to query existence of raw event. Metadata, error",
                           VAZLogContexts{VAZLogContext(static_cast<long long>(metadataFingerprint)),
                                          VAZLogContext(error)});
    return false;
  }
  // When the bundle window took only part of a fingerprint's events, the metadata row has to stay,
  // because the next bundle made from the remaining events is built on it.
  if (!*remaining && !database.deleteRawEventMetadataWithMetadataFingerprint(metadataFingerprint, &error)) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 23121, "Unable to delete raw event metadata. Metadata, error",
                           VAZLogContexts{VAZLogContext(static_cast<long long>(metadataFingerprint)),
                                          VAZLogContext(error)});
    return false;
  }
  return true;
}

// Runs one pass for one fingerprint. True means the pass found raw events and its transaction
// succeeded, even if they were all dropped and no bundle came out. False means failure, missing
// database or config, or nothing stored.
bool VAZMeasurement::bundleRawEvents() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("bundleRawEvents", &monitor());
  VAZDatabase* db = database();
  // The remote config is checked here once for the whole pass; the helpers called below
  // dereference it without asking.
  if (!db || !remoteConfigInstance()) return false;
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  // Set by the final clean-up, after a bundle was queued or after sampling left no events. It
  // stays false when the pass ends early because all events were unreadable or rejected.
  bool made = false;
  bool nothingStored = false;

  const bool result = db->performTransaction([&]() -> bool {
    Error error;
    auto fingerprint = db->nextMetadataFingerprintToProcess(&error);
    if (!fingerprint) {
      if (error.code != 0) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23095, "Unable to fetch next event metadata. Error",
                               errorContext(error));
        return false;
      }
      nothingStored = true;  // no raw events: the pass ends, nothing to roll back
      return true;
    }
    auto stored = storedRawEventsWithMetadataFingerprint(*this, *fingerprint);
    if (!stored) return false;
    // Ends with success, not failure, so that unreadable rows dropped during the look-up stay
    // deleted.
    if (stored->events.empty()) return true;
    const std::vector<VAZRawEventData>* rawEvents = &stored->events;
    // Upper bound for the clean-up at the end, which relies on the events being in row order. With
    // rows 11 to 14 and only 14 unreadable, the bound is 13, and row 14 is left to a later pass.
    const std::int64_t lastRowID = rawEvents->back().rowID();

    auto metadata = db->queryRawEventsMetadataWithFingerprint(*fingerprint, &error);
    if (!metadata && error.code != 0) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23098,
                             "Unable to fetch event metadata. Metadata fingerprint, error",
                             VAZLogContexts{VAZLogContext(static_cast<long long>(*fingerprint)), errorContext(error)});
      return false;
    }
    // A lost metadata row must not hold its raw events back for good: they
    // travel with the fields bundling itself fills in.
    VAZPBMeasurementBundle bundle = metadata ? std::move(*metadata) : VAZPBMeasurementBundle{};
    // The encoding then begins with the version field, which is where bundleBytesWithEvents looks
    // for the place to put the events.
    if (!metadata) NANOSetInt32(bundle, MeasurementBundleField::kProtocolVersion, 1);

    // For each event that survives, its index among the raw events. If the second of four is
    // rejected, this holds 0, 2 and 3; it leads from a processed event back to its stored form and
    // row.
    std::vector<std::size_t> sources;
    auto events = processRawEvents(*rawEvents, *fingerprint, &sources);
    if (!events) return false;
    // processRawEvents has already deleted the rows of a fully rejected batch, so success is
    // needed here to keep that deletion.
    if (events->empty()) return true;

    // Has to come before the aggregates are counted: on a session start it clears the current
    // session counts, and clearing them later would wipe out this bundle's own events. It reads
    // the raw events, so a session start counts even if it was rejected. Its failures are logged
    // but do not stop the pass.
    evaluationTimeFromRawEvents(*rawEvents, bundle);

    // As eventsAfterUpdatingEventAggregates, with the previous timestamps
    // written into the messages instead of into copies of the events.
    VAZAudienceTimestampsCache audienceTimes;
    auto previous = updateEventAggregatesOfEvents(*this, *events, &audienceTimes);
    if (!previous) return false;
    // Each event's message: the stored bytes where bundling left the event
    // as it was stored (its previous time aside, which is written here),
    // else the event encoded afresh.
    std::vector<platform::Data> eventBytes;
    eventBytes.reserve(events->size());
    bool isRealtime = false;
    for (std::size_t i = 0; i < events->size(); ++i) {
      const VAZEvent& event = (*events)[i];
      const std::size_t source = sources[i];
      const VAZEvent& storedEvent = (*rawEvents)[source].rawEvent();
      const std::optional<std::size_t> storedLength = stored->storedParametersLength[source];
      // A rename, a purchase's added parameters or any other change to these four parts makes the
      // stored bytes unusable. The comparison works because processRawEvents changes copies and
      // leaves the raw events as they were read.
      const bool asStored = reusesStoredEventBytes_ && storedLength && event.name() == storedEvent.name() &&
                            event.timestamp() == storedEvent.timestamp() &&
                            event.previousTimestamp() == storedEvent.previousTimestamp() &&
                            event.parameters() == storedEvent.parameters();
      // A missing previous time, or one of zero, as the aggregates may hold it, is not written, so
      // whatever the event itself carried stays in place.
      const bool previousFromAggregates =
          (*previous)[i] && *(*previous)[i] > std::numeric_limits<double>::epsilon();
      if (asStored) {
        // The event's own previous time is the fallback and the one from the aggregates wins. With
        // 50 on the event and 80.5 in the aggregates, 80500 is written.
        std::optional<std::int64_t> previousMillis;
        if (event.previousTimestamp() > 2.220446049250313e-16) previousMillis = millis(event.previousTimestamp());
        if (previousFromAggregates) previousMillis = millis(*(*previous)[i]);
        eventBytes.push_back(eventBytesOfStoredEvent(stored->rows[stored->rowOfEvent[source]], *storedLength, event,
                                                     previousMillis));
      } else {
        VAZPBEvent proto = event.protoEvent();
        // Same precedence as in the branch above: this overwrites the previous time that the
        // message took from the event.
        if (previousFromAggregates) NANOSetInt64(proto, EventField::kPreviousTimestampMillis, millis(*(*previous)[i]));
        eventBytes.push_back(proto.protoBuffer().value_or(platform::Data{}));
      }
      // One real-time event is enough to make the whole bundle real-time. This is settled before
      // sampling, so an event sampled out below still counts.
      isRealtime = isRealtime || event.isRealtime();
    }

    // The sampler works on messages, so the bytes are decoded for it and the survivors encoded
    // again. Daily counts and aggregates have already moved by now and include events that
    // sampling removes.
    if (settings.isEventSamplingEnabled() && !monitor().isDebugModeEnabled()) {
      std::vector<VAZPBEvent> protos;
      protos.reserve(eventBytes.size());
      for (const platform::Data& bytes : eventBytes) {
        protos.push_back(VAZPBEvent::initWithBuffer(bytes).value_or(VAZPBEvent{}));
      }
      Error samplingError;
      auto sampled = sampleEvents(protos, &samplingError);
      if (!sampled) return false;
      // Nothing is queued, but the raw events are used up all the same; otherwise the same rows
      // would head the next pass. The bundle index is not advanced, as the app metadata is updated
      // only further down.
      if (sampled->empty()) {
        monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 23159, "No events left after sampling. Dropping bundle");
        made = VAZCleanupRawEvents(*db, lastRowID, *fingerprint, monitor());
        return made;
      }
      eventBytes.clear();
      for (const VAZPBEvent& proto : *sampled) eventBytes.push_back(proto.protoBuffer().value_or(platform::Data{}));
    }
    // The events go into the bundle's encoding when it is stored.
    NANOClearField(bundle, MeasurementBundleField::kEvents);

    // The time span covers all raw events of the window, including rejected and sampled-out ones.
    // Events at 10.5, 9 and 12.25 give 9 and 12.25. There is at least one raw event here, so
    // neither starting value survives.
    double start = std::numeric_limits<double>::max();
    double end = std::numeric_limits<double>::lowest();
    for (const VAZRawEventData& raw : *rawEvents) {
      start = std::min(start, raw.rawEvent().timestamp());
      end = std::max(end, raw.rawEvent().timestamp());
    }
    if (!updateAppMetadataForBundle(bundle, start, end)) return false;

    // Lowering the flag keeps later passes from writing the property again until the flag is
    // raised anew.
    if (settings.DMAConsentEnabled() && shouldUpdateNPAUserProperty()) {
      setPersonalizedAdsUserPropertyOnWorkerQueue();
      setShouldUpdateNPAUserProperty(false);
    }

    // Comes after the engagement update, so the attributes are judged with their new totals, and
    // before the results are collected below, so that these evaluations are included.
    for (const VAZPBUserAttribute& attribute : userAttributesOf(bundle)) {
      if (!evaluateAudienceFiltersForUserAttribute(*this, attribute, start, &audienceTimes)) return false;
    }
    auto results = audienceResultsForBundling(*this);
    if (!results) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23113, "Unable to read audience evaluation results");
      return false;
    }
    if (!results->empty()) NANOSetArray(bundle, MeasurementBundleField::kAudienceEvaluationResults, *results);

    addBundleMetadataIntoBundle(bundle, start, end);

    // The token stays in the bundle only when the feature is on and analytics storage is not
    // denied; either condition failing removes it.
    if (!settings.sessionStitchingTokenFeatureEnabled() || VAZConsentSettingsUtil::isAnalyticsStorageDenied()) {
      NANOClearField(bundle, MeasurementBundleField::kSessionStitchingToken);
    }

    // From here on the bytes hold the events and the bundle object does not. Both go to the
    // insert, so a reader of the object must not expect events in it.
    const platform::Data bundleBytes = bundleBytesWithEvents(bundle.protoBuffer().value_or(platform::Data{}), eventBytes);
    if (!db->insertBundleBytes(bundleBytes, bundle, isRealtime, &error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23115, "Unable to insert bundle. Error",
                             errorContext(error));
      return false;
    }
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23221, VAZConsentSettingsUtil::description());
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                           VAZLogContexts{VAZLogContext(static_cast<long long>(NANOGetInt32(bundle, MeasurementBundleField::kBundleIndex))),
                                          VAZLogContext(static_cast<long long>(NANOGetInt64(bundle, MeasurementBundleField::kEndTimestampMillis)))});
    // Deletes the raw events only after the insert succeeded and in the same transaction, so that
    // they are neither lost without a bundle nor bundled a second time.
    made = VAZCleanupRawEvents(*db, lastRowID, *fingerprint, monitor());
    return made;
  });
  // Checks both values, since the transaction can still fail after its body has set the flag.
  if (result && made) setSuspendedUploadTimestamp(0);
  return result && !nothingStored;
}

// More than a plain read: the shared look-up deletes the admitted rows when none of them can be
// read.
std::optional<std::vector<VAZRawEventData>> VAZMeasurement::rawEventsWithMetadataFingerprint(
    std::int64_t metadataFingerprint) {
  auto stored = storedRawEventsWithMetadataFingerprint(*this, metadataFingerprint);
  if (!stored) return std::nullopt;
  return std::move(stored->events);
}

// Works in two rounds: first rejects events by configuration, then renames, counts and validates
// the rest. nullopt is a failure and an empty list means nothing is left. When `sources` is given,
// it gets one index per returned event.
std::optional<std::vector<VAZEvent>> VAZMeasurement::processRawEvents(const std::vector<VAZRawEventData>& rawEvents,
                                                                      std::int64_t metadataFingerprint,
                                                                      std::vector<std::size_t>* sources) {
  VAZDatabase* db = database();
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  const VAZNameMap& internalNames = VAZInternalEventNamesByPublicEventNames();

  std::vector<const VAZRawEventData*> accepted;
  accepted.reserve(rawEvents.size());
  for (const VAZRawEventData& raw : rawEvents) {
    const std::string& name = raw.rawEvent().name();
    auto internal = internalNames.find(name);
    const bool hasInternal = internal != internalNames.end();
    // A name with an internal counterpart skips all checks in this block when internal
    // blocklisting is on and public blocklisting is off.
    if (!(hasInternal && settings.blocklistInternal() && !settings.blocklistPublic())) {
      // Both spellings are looked up because the rename happens only in the second round, when
      // rejected events are already gone.
      if (settings.isEventBlocklisted(name) || (hasInternal && settings.isEventBlocklisted(internal->second))) {
        monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23099, "Rejected event. Event name",
                               VAZLogContext(VAZFormattedEventName(name)));
        continue;
      }
      if (settings.redundantEngagementRemovalEnabled() && name == "_e") {
        auto fr = raw.rawEvent().parameters().find("_fr");
        // Only the integer 1 drops the event; a missing parameter, another type or another value
        // keeps it.
        if (fr != raw.rawEvent().parameters().end() && fr->second.isInt64() && fr->second.int64Value() == 1) continue;
      }
    }
    accepted.push_back(&raw);
  }
  if (accepted.empty()) {
    // Guards the back() below, which must not be called on an empty list.
    if (rawEvents.empty()) return std::vector<VAZEvent>{};
    // The rows are deleted here because the caller ends its pass on an empty list without cleaning
    // up, and the same events would be rejected again on each pass.
    if (!VAZCleanupRawEvents(*db, rawEvents.back().rowID(), metadataFingerprint, monitor())) return std::nullopt;
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23100, "Rejected all events.");
    return std::vector<VAZEvent>{};
  }

  Error error;
  // Loaded once and changed in memory by all events of the batch, so that an event late in the
  // batch meets the limits as moved by those before it. One write at the end stores the result.
  auto counts = db->dailyCounts(&error);
  if (!counts) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23101, "Failed to query daily event counts. Error",
                           errorContext(error));
    return std::nullopt;
  }
  bool countsChanged = false;
  std::vector<VAZEvent> events;
  events.reserve(accepted.size());
  for (const VAZRawEventData* acceptedRaw : accepted) {
    const VAZRawEventData& raw = *acceptedRaw;
    // Copies only for the events a step changes.
    std::optional<VAZRawEventData> renamed;
    if (internalNames.count(raw.rawEvent().name())) {
      renamed = internalEventFromPublicEvent(raw);
      if (!renamed) continue;
    }
    // A copy, so that the flags and parameters changed below leave the raw event intact for the
    // caller's comparison with the stored form.
    VAZEvent event = renamed ? renamed->rawEvent() : raw.rawEvent();
    // The check stands to the left of || on purpose: the other way round, it would be skipped for
    // all events after the first one that changed a count. Conversion goes before real-time,
    // because checkRealtime reads the conversion flag that may be set or cleared here.
    countsChanged = checkConversion(event, *counts) || countsChanged;
    countsChanged = checkRealtime(event, *counts) || countsChanged;
    // Tested after the rename, so the comparison is made with the internal name.
    if (event.name() == "_iap") {
      auto purchase = VAZRawEventData::initWithRawEvent(event, raw.rowID(), raw.metadataFingerprint());
      auto validated = purchase ? validatePurchaseEvent(*purchase) : std::nullopt;
      if (!validated) continue;
      event = validated->rawEvent();
    }
    events.push_back(std::move(event));
    // The pointer refers into rawEvents, so the difference is the index there. It is added only
    // together with an event, which keeps the two lists parallel.
    if (sources) sources->push_back(static_cast<std::size_t>(acceptedRaw - rawEvents.data()));
  }
  if (countsChanged && !db->updateDailyCounts(counts, &error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23106, "Failed to update daily event counts. Name, error",
                           VAZLogContexts{VAZLogContext(), errorContext(error)});
    return std::nullopt;
  }
  return events;
}

// Returns whether the daily counts moved, not whether the event is a conversion; the caller uses
// it to decide on the write.
bool VAZMeasurement::checkConversion(VAZEvent& event, VAZDailyCounts& dailyCounts) {
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  if (settings.isEventCustomConversion(event.name())) event.setConversion(true);
  // An event whose name starts with an underscore keeps its conversion flag but is neither limited
  // nor counted.
  if (!event.isConversion() || event.name().empty() || event.name().front() == '_') return false;
  const std::int32_t limit = settings.maxConversionsPerDay();
  // With a limit of 10, the event that finds 9 counted still passes and makes it 10; the next one
  // loses its conversion flag but stays in the bundle.
  if (dailyCounts.conversionsCount() >= limit) {
    event.setConversion(false);
    monitor().logWithLevel(VAZMonitorLevel::Warning, 23102,
                           "Too many conversion events. Not logging event as conversion. Name, limit",
                           VAZLogContexts{VAZLogContext(VAZFormattedEventName(event.name())), VAZLogContext(limit)});
    return false;
  }
  dailyCounts.incrementCountsForCurrentDay(database()->currentDayNumber(), false, true);
  dailyCounts.decrementAllEventsCount();
  return true;
}

// Takes events marked real-time and those still conversions after checkConversion. True is
// returned only when the daily real-time count moved, so an exempt event is marked real-time and
// still answers false.
bool VAZMeasurement::checkRealtime(VAZEvent& event, VAZDailyCounts& dailyCounts) {
  if (!event.isRealtime() && !event.isConversion()) return false;
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  const VAZLogContexts contexts{VAZLogContext(VAZFormattedEventName(event.name())),
                                VAZLogContext::other(std::to_string(event.parameters().size()) + " parameters")};
  if (!VAZIsSubjectToMaxRealtimeCountPerDay(event, monitor().isDebugModeEnabled())) {
    event.setRealtime(true);
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23105,
                           "Event is not subject to real-time event count daily limit. Marking an event as real-time. "
                           "Event name, parameters",
                           contexts);
    return false;
  }
  // With a limit of 10, a count of 9 lets the event through and becomes 10, and the following
  // event is demoted. Under a limit of zero no event that is subject to it stays real-time.
  if (dailyCounts.realtimeCount() < settings.maxRealtimeEventCountPerDay()) {
    dailyCounts.incrementRealtimeCountsForCurrentDay(database()->currentDayNumber());
    event.setRealtime(true);
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23103,
                           "Event is under real-time event count daily limit. Marking the event as real-time. Event "
                           "name, parameters",
                           contexts);
    return true;
  }
  // Only the real-time flag is taken away; the event is still bundled and its conversion flag is
  // not touched.
  event.setRealtime(false);
  monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23104,
                         "Number of real-time events is over the real-time event count daily limit. Event is no "
                         "longer real-time. Event name, parameters",
                         contexts);
  return false;
}

// Builds the event anew under its internal name and keeps the row ID and fingerprint, which tie it
// to its stored row. A name without a counterpart, or an event that cannot be rebuilt, comes back
// unchanged.
std::optional<VAZRawEventData> VAZMeasurement::internalEventFromPublicEvent(const VAZRawEventData& rawEvent) {
  const VAZEvent& event = rawEvent.rawEvent();
  const VAZNameMap& internalNames = VAZInternalEventNamesByPublicEventNames();
  auto internal = internalNames.find(event.name());
  if (internal == internalNames.end()) return rawEvent;
  auto renamed = VAZEvent::initWithOrigin(event.origin(), false, internal->second, event.timestamp(),
                                          event.previousTimestamp(), rawParametersOf(event.parameters()));
  if (!renamed) return rawEvent;
  return VAZRawEventData::initWithRawEvent(renamed, rawEvent.rowID(), rawEvent.metadataFingerprint());
}

// Adds the receipt check's outcome to a purchase event; other events pass through as they are. A
// failed check does not drop the event but is recorded as 0.
std::optional<VAZRawEventData> VAZMeasurement::validatePurchaseEvent(const VAZRawEventData& rawEvent) {
  const VAZEvent& event = rawEvent.rawEvent();
  if (event.name() != "_iap") return rawEvent;
  VAZRawParameters added;
  // The marker is added only when the check is true, so its absence stands for the other case; no
  // 0 is written.
  if (dependencies().bundle ? VAZAEU::isASRS(*dependencies().bundle) : VAZAEU::isASRS()) {
    added.emplace("sandbox", VAZParameterObject(VAZValue(std::int64_t{1})));
  }
  added.emplace("validated", VAZParameterObject(VAZValue(purchaseReceiptValidation())));
  VAZRawParameters all = rawParametersOf(event.parameters());
  // Overwrites parameters of the same name, so an event cannot bring its own "validated" value
  // past the check.
  for (auto& [name, value] : added) all.insert_or_assign(name, value);
  auto copy = event.copyWithParameters(all);
  if (!copy) return rawEvent;
  return VAZRawEventData::initWithRawEvent(copy, rawEvent.rowID(), rawEvent.metadataFingerprint());
}

// Prepares session state and engagement totals ahead of the event counting. On a session start the
// old session's results and counts go first, then the lifetime total grows, and the session total
// begins again. A failing step ends the method early and skips the rest.
void VAZMeasurement::evaluationTimeFromRawEvents(const std::vector<VAZRawEventData>& rawEvents,
                                                 VAZPBMeasurementBundle& bundle) {
  const bool sessionStart = std::any_of(rawEvents.begin(), rawEvents.end(),
                                        [](const VAZRawEventData& raw) { return raw.rawEvent().name() == "_s"; });
  Error error;
  if (sessionStart) {
    clearSessionScopedAudienceResults(*this);
    for (const VAZPBUserAttribute& attribute : userAttributesOf(bundle)) {
      // The result is ignored here, while the later evaluation in bundleRawEvents fails the pass
      // on false.
      evaluateAudienceFiltersForUserAttribute(*this, attribute, std::nullopt, nullptr);
    }
    if (!database()->clearCurrentSessionCounts(&error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23185, "Failed to clear event session counts. Error",
                             errorContext(error));
      return;
    }
  }
  std::int64_t engagement = 0;
  for (const VAZRawEventData& raw : rawEvents) {
    const VAZParameters& parameters = raw.rawEvent().parameters();
    auto et = parameters.find("_et");
    // Any "_fr" parameter, whatever its value, keeps an event's time out of the sum. With "_et"
    // values of 1200, 800 and 300, the second also carrying "_fr", the total is 1500.
    if (et == parameters.end() || !et->second.isInt64() || parameters.count("_fr")) continue;
    engagement += et->second.int64Value();
  }
  if (!updateUserEngagement(engagement, bundle, false)) return;
  // Removes the old session total so that the update below starts from zero. With 9000 stored and
  // 1500 new, a session start ends at 1500 and any other bundle at 10500, while the lifetime total
  // always grows.
  if (sessionStart && !database()->deleteUserAttributeWithName("_se", &error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23188,
                           "Unable to delete session engagement property on session start. Error", errorContext(error));
    return;
  }
  updateUserEngagement(engagement, bundle, true);
}

// Moves the stored aggregates just as bundling does, but returns events carrying their previous
// timestamps. An event seen for the first time, or one that cannot be copied, is returned as it
// came.
std::optional<std::vector<VAZEvent>> VAZMeasurement::eventsAfterUpdatingEventAggregates(
    const std::vector<VAZEvent>& events) {
  VAZAudienceTimestampsCache audienceTimes;
  auto previous = updateEventAggregatesOfEvents(*this, events, &audienceTimes);
  if (!previous) return std::nullopt;
  std::vector<VAZEvent> out;
  out.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::optional<VAZEvent> copy;
    if ((*previous)[i]) copy = events[i].copyWithPreviousTimestamp(*(*previous)[i]);
    out.push_back(copy ? std::move(*copy) : events[i]);
  }
  return out;
}

bool VAZMeasurement::updateAppMetadataForBundle(VAZPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                                double bundleEndTimestamp) {
  Error error;
  auto metadata = database()->queryAppMetadata(&error);
  if (!metadata) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23111, "Unable to fetch app metadata for bundling events. Error",
                           errorContext(error));
    return false;
  }
  // Both values are read before the new times overwrite them below, as the bundle has to report
  // those of the bundle before it.
  const double previousStart = metadata->lastBundleStartTimestamp;
  const double previousEnd = metadata->lastBundleEndTimestamp;
  if (previousEnd > 0) NANOSetInt64(bundle, MeasurementBundleField::kPreviousBundleEndTimestampMillis, millis(previousEnd));
  if (previousStart > 0) {
    NANOSetInt64(bundle, MeasurementBundleField::kPreviousBundleStartTimestampMillis, millis(previousStart));
  } else if (previousEnd > 0) {
    // With no start on record the previous end stands in for it: a start of 0 and an end of 500
    // put 500000 into both fields. With neither on record, both fields stay unset.
    NANOSetInt64(bundle, MeasurementBundleField::kPreviousBundleStartTimestampMillis, millis(previousEnd));
  }
  // Raised before it is copied into the bundle, so after a last index of 7 this bundle carries 8
  // and 8 is stored. The write belongs to the caller's transaction, which ties the index to the
  // queued bundle.
  metadata->incrementLastBundleIndex();
  metadata->lastBundleStartTimestamp = bundleStartTimestamp;
  metadata->lastBundleEndTimestamp = bundleEndTimestamp;
  NANOSetInt32(bundle, MeasurementBundleField::kBundleIndex, metadata->lastBundleIndex());
  if (!database()->updateAppMetadata(metadata, &error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23112, "Unable to update the app metadata. Error",
                           errorContext(error));
    return false;
  }
  return true;
}

// Adds the time to the stored total and mirrors the new total into the bundle. Zero is a success
// that touches neither, so no attribute is created for it; a negative time is refused.
bool VAZMeasurement::updateUserEngagement(std::int64_t engagementMillis, VAZPBMeasurementBundle& bundle,
                                          bool sessionScoped) {
  if (engagementMillis < 0) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23186, "User engagement time is negative.");
    return false;
  }
  if (engagementMillis == 0) return true;
  const std::string name = sessionScoped ? "_se" : "_lte";
  Error error;
  auto stored = database()->userAttributeWithName(name, &error);
  if (!stored && error.code != 0) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23187,
                           "Failed to query for user engagement user property. Name, error",
                           VAZLogContexts{VAZLogContext(name), errorContext(error)});
    return false;
  }
  // A missing attribute, or one that is not an integer, counts as 0. With 9000 stored and 1500
  // added the total is 10500.
  const std::int64_t total = (stored && stored->value().isInt64() ? stored->value().int64Value() : 0) + engagementMillis;
  const double setTime = now();
  auto attribute = VAZUserAttribute::initWithOrigin("auto", name, VAZValue(total), setTime);
  // The database goes first: if the property cannot be stored, the bundle is left alone and does
  // not report a total that was never saved.
  if (!attribute || !setUserPropertyInDatabaseOnWorkerQueue(*attribute)) return false;

  std::vector<VAZPBUserAttribute> attributes = userAttributesOf(bundle);
  bool replaced = false;
  for (VAZPBUserAttribute& existing : attributes) {
    // The loop does not stop at the first match, so all entries with this name get the new total
    // and time.
    if (NANOGetString(existing, UserAttributeField::kName).value_or("") != name) continue;
    NANOSetInt64(existing, UserAttributeField::kIntValue, total);
    NANOSetInt64(existing, UserAttributeField::kSetTimestampMillis, millis(setTime));
    replaced = true;
  }
  // Appended only when the metadata held no such attribute; otherwise the bundle would carry the
  // name twice with different totals.
  if (!replaced) attributes.push_back(attribute->protoUserAttribute());
  NANOSetArray(bundle, MeasurementBundleField::kUserAttributes, attributes);
  return true;
}

void VAZMeasurement::addBundleMetadataIntoBundle(VAZPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                                 double bundleEndTimestamp) {
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  const std::vector<std::int64_t> experiments = settings.experimentIDs();
  if (!experiments.empty()) {
    NANOArray ids;
    for (std::int64_t id : experiments) ids.emplace_back(NANONumber(static_cast<long long>(id)));
    NANOSetArray(bundle, MeasurementBundleField::kExperimentIds, ids);
  }
  // The sampling time moves only when monitoring data really went into the bundle, so an empty
  // sample does not start a new period.
  if (persistedConfig()) {
    auto sample = monitor().monitoringDataForDispatchWithSamplePeriod(
        settings.monitoringSamplePeriod(), persistedConfig()->lastMonitorDataSampledTimestamp());
    if (sample && !sample->empty()) {
      NANOSetString(bundle, MeasurementBundleField::kMonitoringData, *sample);
      persistedConfig()->setLastMonitorDataSampledTimestamp(now());
    }
  }
  const std::int64_t version = settings.version();
  // A negative version leaves the field out; zero is written.
  if (version >= 0) NANOSetInt64(bundle, MeasurementBundleField::kConfigVersion, version);
  // An app ID that came with the stored metadata is kept. Otherwise the identity's ID is used,
  // then the identifier of the supplied bundle, and the main bundle's only when none was supplied.
  if (NANOGetString(bundle, MeasurementBundleField::kAppId).value_or("").empty()) {
    std::string appID = identity() ? identity()->appID() : std::string();
    if (appID.empty()) {
      appID = dependencies().bundle ? dependencies().bundle->bundleIdentifier()
                                    : platform::Bundle::main().bundleIdentifier();
    }
    NANOSetString(bundle, MeasurementBundleField::kAppId, appID);
  }
  NANOSetInt64(bundle, MeasurementBundleField::kStartTimestampMillis, millis(bundleStartTimestamp));
  NANOSetInt64(bundle, MeasurementBundleField::kEndTimestampMillis, millis(bundleEndTimestamp));
}

}  // namespace measurement
