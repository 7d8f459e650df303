#pragma once
// The counters of app_metadata row 1: the bookkeeping of the last bundle
// (VAZAppMetadata) and the per-day event counts (VAZDailyCounts) that the
// daily limits are checked against.

#include <cstdint>
#include <optional>

namespace measurement {

class VAZAppMetadata {
 public:
  // nullopt (logged, 4000) for a negative index.
  static std::optional<VAZAppMetadata> initWithLastBundleIndex(std::int32_t index, double lastBundleStartTimestamp,
                                                               double lastBundleEndTimestamp);
  std::int32_t lastBundleIndex() const { return lastBundleIndex_; }
  // index + 1; past INT32_MAX it starts again at 0 (logged, 4001).
  void incrementLastBundleIndex();

  double lastBundleStartTimestamp = 0;
  double lastBundleEndTimestamp = 0;

 private:
  VAZAppMetadata() = default;
  std::int32_t lastBundleIndex_ = 0;
};

class VAZDailyCounts {
 public:
  VAZDailyCounts(std::int32_t day, std::int32_t conversionsCount, std::int32_t allEventsCount,
                 std::int32_t publicEventsCount, std::int32_t errorEventsCount, std::int32_t realtimeCount)
      : day_(day),
        conversionsCount_(conversionsCount),
        allEventsCount_(allEventsCount),
        publicEventsCount_(publicEventsCount),
        errorEventsCount_(errorEventsCount),
        realtimeCount_(realtimeCount) {}

  // Each counts on `day`; a day other than the stored one starts the counts
  // afresh on that day.
  void incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion,
                                    std::int32_t effectiveEventCount = 1);
  void incrementErrorEventsCountForCurrentDay(std::int32_t day);
  void incrementRealtimeCountsForCurrentDay(std::int32_t day);
  void decrementAllEventsCount();
  void resetWithNewDay(std::int32_t day);

  std::int32_t day() const { return day_; }
  std::int32_t conversionsCount() const { return conversionsCount_; }
  std::int32_t allEventsCount() const { return allEventsCount_; }
  std::int32_t publicEventsCount() const { return publicEventsCount_; }
  std::int32_t errorEventsCount() const { return errorEventsCount_; }
  std::int32_t realtimeCount() const { return realtimeCount_; }

 private:
  std::int32_t day_;
  std::int32_t conversionsCount_;
  std::int32_t allEventsCount_;
  std::int32_t publicEventsCount_;
  std::int32_t errorEventsCount_;
  std::int32_t realtimeCount_;
};

}  // namespace measurement
