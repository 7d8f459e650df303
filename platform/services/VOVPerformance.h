#pragma once
// Performance monitoring, local: custom traces that, once stopped, are
// recorded in the data folder (the newest kVOVPerformanceMaxRecords of
// them) with their start time, duration, counters and attributes, while
// data collection is on. The collection switch is kept in the data folder
// too. Nothing is uploaded.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/services/VOVServiceContext.h"
#include "platform/services/VOVServiceStore.h"
#include "platform/services/VOVTrace.h"

namespace services {

inline constexpr std::size_t kVOVPerformanceMaxRecords = 100;

class VOVPerformance : public std::enable_shared_from_this<VOVPerformance> {
 public:
  static std::shared_ptr<VOVPerformance> sharedInstance();
  // Replaces the shared instance (tests); nullptr restores the default.
  static void setSharedInstance(std::shared_ptr<VOVPerformance> performance);
  // A trace of the shared instance, already started.
  static std::shared_ptr<VOVTrace> startTraceWithName(const std::string& name);

  explicit VOVPerformance(VOVServiceContext context);

  // A trace of this instance, not yet started. A trace with an empty name
  // is never recorded (logged).
  std::shared_ptr<VOVTrace> traceWithName(const std::string& name);

  void setDataCollectionEnabled(bool enabled);
  bool isDataCollectionEnabled() const;

  // The recorded traces, oldest first: {"name", "startTime", "duration",
  // "counters", "attributes"}.
  std::vector<platform::Dictionary> recordedTraces() const;

  // Called by a trace when it stops.
  void recordTrace(platform::Dictionary record);

 private:
  VOVServiceContext context_;
  VOVServiceStore settings_;
  VOVServiceStore traces_;
  mutable std::mutex mutex_;
  bool collectionEnabled_ = true;
};

}  // namespace services
