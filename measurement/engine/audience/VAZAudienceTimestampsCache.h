#pragma once
// The evaluation times of one bundling pass: per audience, the latest match
// time of each dynamic or session-scoped filter and the match times of each
// sequence filter. Loaded from an audience's stored result data the first
// time the pass touches it, and written back with the audience's results.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "measurement/engine/audience/VAZSequenceTimestampsCache.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZRecords.h"

namespace measurement {

class VAZAudienceTimestampsCache {
 public:
  // Loads the audience once per pass from its stored result (none: nothing
  // stored yet); later calls for the same audience change nothing.
  void populateCachedTimestamps(const std::optional<VAZFilterResult>& result, std::int32_t audienceID);
  // A match of the filter at `timestamp`.
  void addEvaluationTimestamp(double timestamp, const VAZEventFilter& filter);
  void addEvaluationTimestamp(double timestamp, const VAZPropertyFilter& filter);
  // Ascending by filter id, whole seconds; empty for an audience not loaded.
  std::vector<VAZPBDynamicFilterResultTimestamp> dynamicTimestampsForAudienceID(std::int32_t audienceID) const;
  // The entries of one dynamic map, as dynamicTimestampsForAudienceID gives them.
  static std::vector<VAZPBDynamicFilterResultTimestamp> dynamicTimestamps(const std::map<std::int32_t, double>& times);
  // nullopt when the audience has no sequence cache.
  std::optional<std::vector<VAZPBSequenceFilterResultTimestamp>> sequenceTimestampsForAudienceID(
      std::int32_t audienceID) const;

  std::map<std::int32_t, std::map<std::int32_t, double>> cachedDynamicFilterEvaluationTimestamps;
  std::map<std::int32_t, VAZSequenceTimestampsCache> cachedSequenceEvaluationTimestamps;

 private:
  struct FilterKind {
    std::int32_t audienceID;
    std::int32_t filterID;
    bool isEventFilter;
    bool sessionScoped;
    bool dynamic;
    bool sequence;
  };
  void addEvaluationTimestamp(double timestamp, const FilterKind& filter);
  VAZSequenceTimestampsCache& sequenceCache(std::int32_t audienceID);
};

}  // namespace measurement
