/*
 * Holds the evaluation times of each audience while one pass adds to them. Loading decodes the
 * stored result bytes into two maps: latest time per filter id for dynamic and session-scoped
 * filters, and one sequence cache per audience. New matches are then routed into one map or the
 * other by the filter's flags, and the export methods turn both back into result messages. An
 * audience has to be loaded before its first match is added, since a match also creates entries in
 * these maps.
 */
#include "measurement/engine/audience/VAZAudienceTimestampsCache.h"

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"

namespace measurement {
void VAZAudienceTimestampsCache::populateCachedTimestamps(const std::optional<VAZFilterResult>& result,
                                                          std::int32_t audienceID) {
  // The dynamic map's presence marks the whole audience as loaded, sequence times included. That
  // is why the next line creates it even when nothing is stored.
  if (cachedDynamicFilterEvaluationTimestamps.count(audienceID)) return;
  std::map<std::int32_t, double>& dynamic = cachedDynamicFilterEvaluationTimestamps[audienceID];
  VAZSequenceTimestampsCache sequences(audienceID);
  std::optional<VAZPBResultData> data;
  if (result && !result->currentResults.empty()) data = VAZPBResultData::initWithBuffer(result->currentResults);
  if (data) {
    for (const auto& entry : NANOGetArray<VAZPBDynamicFilterResultTimestamp>(*data, ResultDataField::kDynamicFilterTimestamps)
                                 .value_or(std::vector<VAZPBDynamicFilterResultTimestamp>{})) {
      // If a filter id occurs twice in the stored list, the later entry wins, whichever time is
      // larger.
      dynamic[NANOGetInt32(entry, DynamicFilterResultTimestampField::kFilterId)] = static_cast<double>(NANOGetInt64(entry, DynamicFilterResultTimestampField::kTimestamp));
    }
    // Only the latest stored match of each sequence filter matters to the
    // next evaluation: earlier ones were reported already.
    for (const auto& entry : NANOGetArray<VAZPBSequenceFilterResultTimestamp>(*data, ResultDataField::kSequenceFilterTimestamps)
                                 .value_or(std::vector<VAZPBSequenceFilterResultTimestamp>{})) {
      auto times = NANOGetArray(entry, SequenceFilterResultTimestampField::kEvalTimestamps).value_or(NANOArray{});
      if (times.empty()) continue;
      // A last element that is not a number is passed over, so this entry then adds no time.
      if (auto* last = std::get_if<NANONumber>(&times.back())) {
        // Export writes the times sorted, so the last one is the latest: stored 100, 160, 220
        // loads just 220. A new event match at 220.4 is then dropped as falling in the same
        // second.
        sequences.addEventFilterTimestamp(static_cast<double>(last->longLongValue()),
                                          NANOGetInt32(entry, SequenceFilterResultTimestampField::kFilterId));
      }
    }
  }
  // Stored even when it has no times, so that a loaded audience exports an empty list and not
  // nullopt. It replaces a cache already present, so times added before the load would be lost.
  cachedSequenceEvaluationTimestamps.insert_or_assign(audienceID, std::move(sequences));
}

void VAZAudienceTimestampsCache::addEvaluationTimestamp(double timestamp, const VAZEventFilter& filter) {
  // Both filter types are reduced to the fields that routing needs. The literal true marks an
  // event filter, whose sequence times accumulate where those of a property filter replace each
  // other.
  addEvaluationTimestamp(timestamp, FilterKind{filter.audienceID, filter.filterID, true, filter.sessionScoped,
                                               filter.dynamic, filter.sequence});
}

void VAZAudienceTimestampsCache::addEvaluationTimestamp(double timestamp, const VAZPropertyFilter& filter) {
  addEvaluationTimestamp(timestamp, FilterKind{filter.audienceID, filter.filterID, false, filter.sessionScoped,
                                               filter.dynamic, filter.sequence});
}

VAZSequenceTimestampsCache& VAZAudienceTimestampsCache::sequenceCache(std::int32_t audienceID) {
  auto found = cachedSequenceEvaluationTimestamps.find(audienceID);
  if (found == cachedSequenceEvaluationTimestamps.end()) {
    // The cache has no default constructor, so operator[] cannot create it. The returned reference
    // stays valid when other audiences are added, because std::map does not move its nodes.
    found = cachedSequenceEvaluationTimestamps.emplace(audienceID, VAZSequenceTimestampsCache(audienceID)).first;
  }
  return found->second;
}

void VAZAudienceTimestampsCache::addEvaluationTimestamp(double timestamp, const FilterKind& filter) {
  // The sequence flag is tested first and wins: a filter that is also dynamic or session-scoped
  // gets no entry in the dynamic map.
  if (filter.sequence) {
    VAZSequenceTimestampsCache& cache = sequenceCache(filter.audienceID);
    if (filter.isEventFilter) {
      cache.addEventFilterTimestamp(timestamp, filter.filterID);
    } else {
      cache.setUserPropertyTimestamp(timestamp, filter.filterID);
    }
    return;
  }
  if (!filter.dynamic && !filter.sessionScoped) return;
  // operator[] starts a missing entry at 0, so a first positive time is accepted. With 500 cached,
  // 501 replaces it, while 499 or another 500 leaves it and logs.
  double& entry = cachedDynamicFilterEvaluationTimestamps[filter.audienceID][filter.filterID];
  if (timestamp > entry) {
    entry = timestamp;
  } else {
    VAZMeasurementLocator::monitor()->logWithLevel(
        VAZMonitorLevel::WarningSilent, 6037, "Candidate evaluation timestamp is earlier than cached evaluation timestamp");
  }
}

std::vector<VAZPBDynamicFilterResultTimestamp> VAZAudienceTimestampsCache::dynamicTimestampsForAudienceID(
    std::int32_t audienceID) const {
  auto found = cachedDynamicFilterEvaluationTimestamps.find(audienceID);
  if (found == cachedDynamicFilterEvaluationTimestamps.end()) return {};
  return dynamicTimestamps(found->second);
}

std::vector<VAZPBDynamicFilterResultTimestamp> VAZAudienceTimestampsCache::dynamicTimestamps(
    const std::map<std::int32_t, double>& times) {
  std::vector<VAZPBDynamicFilterResultTimestamp> out;
  for (const auto& [filterID, timestamp] : times) {
    VAZPBDynamicFilterResultTimestamp entry;
    NANOSetInt32(entry, DynamicFilterResultTimestampField::kFilterId, filterID);
    // The cast drops the fraction, so 1700.9 is written as 1700.
    NANOSetInt64(entry, DynamicFilterResultTimestampField::kTimestamp, static_cast<std::int64_t>(timestamp));
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::vector<VAZPBSequenceFilterResultTimestamp>>
VAZAudienceTimestampsCache::sequenceTimestampsForAudienceID(std::int32_t audienceID) const {
  auto found = cachedSequenceEvaluationTimestamps.find(audienceID);
  if (found == cachedSequenceEvaluationTimestamps.end()) return std::nullopt;
  return found->second.sequenceFilterResultTimestamps();
}

}  // namespace measurement
