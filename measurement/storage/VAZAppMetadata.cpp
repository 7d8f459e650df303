/*
 * Keeps the last bundle index within 0 to INT32_MAX and counts events for one day at a time. The
 * factory refuses a negative index and the increment wraps to 0, so the index stays in range after
 * creation. The counting methods compare the given day with the stored one, then either add to the
 * counts or start them again with the current event included. Nothing here takes a lock.
 */
#include "measurement/storage/VAZAppMetadata.h"

#include <algorithm>
#include <climits>

#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {

std::optional<VAZAppMetadata> VAZAppMetadata::initWithLastBundleIndex(std::int32_t index,
                                                                      double lastBundleStartTimestamp,
                                                                      double lastBundleEndTimestamp) {
  if (index < 0) {
    VAZMeasurementLocator::monitor()->logWithLevel(
        VAZMonitorLevel::ErrorSilent, 4000, "Failed to create app metadata object. Received negative last bundle index.");
    return std::nullopt;
  }
  VAZAppMetadata metadata;
  metadata.lastBundleIndex_ = index;
  metadata.lastBundleStartTimestamp = lastBundleStartTimestamp;
  metadata.lastBundleEndTimestamp = lastBundleEndTimestamp;
  return metadata;
}

void VAZAppMetadata::incrementLastBundleIndex() {
  // Tested before adding, because signed overflow is undefined in C++.
  if (lastBundleIndex_ == INT32_MAX) {
    lastBundleIndex_ = 0;
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::WarningSilent, 4001,
                                                   "Bundle index overflow. Bundle index reset to 0.");
    return;
  }
  ++lastBundleIndex_;
}

void VAZDailyCounts::incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion,
                                                  std::int32_t effectiveEventCount) {
  // Any different day restarts the counts, an earlier one too.
  if (day != day_) {
    day_ = day;
    conversionsCount_ = isConversion ? 1 : 0;
    allEventsCount_ = effectiveEventCount;
    publicEventsCount_ = isPublicEvent ? effectiveEventCount : 0;
    errorEventsCount_ = 0;
    realtimeCount_ = 0;
    return;
  }
  if (isConversion) ++conversionsCount_;
  allEventsCount_ += effectiveEventCount;
  if (isPublicEvent) publicEventsCount_ += effectiveEventCount;
}

void VAZDailyCounts::incrementErrorEventsCountForCurrentDay(std::int32_t day) {
  // An error also counts as an event, so both of those counts start at 1.
  if (day != day_) {
    *this = VAZDailyCounts(day, 0, 1, 0, 1, 0);
    return;
  }
  ++allEventsCount_;
  ++errorEventsCount_;
}

void VAZDailyCounts::incrementRealtimeCountsForCurrentDay(std::int32_t day) {
  if (day != day_) {
    *this = VAZDailyCounts(day, 0, 0, 0, 0, 1);
    return;
  }
  ++realtimeCount_;
}

// Stops at 0: a count of 3 becomes 2, while 0 is raised to 1 and lowered again.
void VAZDailyCounts::decrementAllEventsCount() { allEventsCount_ = std::max(allEventsCount_, 1) - 1; }

void VAZDailyCounts::resetWithNewDay(std::int32_t day) { *this = VAZDailyCounts(day, 0, 0, 0, 0, 0); }

}  // namespace measurement
