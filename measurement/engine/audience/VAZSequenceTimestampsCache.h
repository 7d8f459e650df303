#pragma once
// The match times of an audience's sequence filters during one bundling
// pass: per filter id, the times in the order they were added. Their whole
// seconds go into the audience's stored result data.

#include <cstdint>
#include <map>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"

namespace measurement {

class VAZSequenceTimestampsCache {
 public:
  explicit VAZSequenceTimestampsCache(std::int32_t audienceID) : audienceID_(audienceID) {}

  std::int32_t audienceID() const { return audienceID_; }
  // A copy of the filter's times (empty when it has none).
  std::vector<double> sequenceTimestampsForFilterID(std::int32_t filterID) const;
  // An event match: appended unless the last time has the same whole second.
  // An earlier time is still appended (logged: events of one pass need not
  // arrive in time order).
  void addEventFilterTimestamp(double timestamp, std::int32_t filterID);
  // A property match: a property holds one value, so its time replaces the
  // filter's list.
  void setUserPropertyTimestamp(double timestamp, std::int32_t filterID);
  // One entry per filter id, ascending, with its whole-second times sorted.
  std::vector<VAZPBSequenceFilterResultTimestamp> sequenceFilterResultTimestamps() const;

  const std::map<std::int32_t, std::vector<double>>& allSequenceTimestampsByFilterID() const { return timestamps_; }

 private:
  std::int32_t audienceID_;
  std::map<std::int32_t, std::vector<double>> timestamps_;
};

}  // namespace measurement
