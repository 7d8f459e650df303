/*
 * Collects match times per filter id and exports them as whole-second result messages. Event
 * matches build up a list while property matches keep a single time; both use the same map, keyed
 * by filter id alone. Fractions of a second are kept until export, where the lists are also put in
 * time order.
 */
#include "measurement/engine/audience/VAZSequenceTimestampsCache.h"

#include <algorithm>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"

namespace measurement {
namespace {

// Cuts the fraction off without rounding: 12.1 and 12.9 both give 12.
std::int64_t wholeSeconds(double timestamp) { return static_cast<std::int64_t>(timestamp); }

}  // namespace

std::vector<double> VAZSequenceTimestampsCache::sequenceTimestampsForFilterID(std::int32_t filterID) const {
  auto found = timestamps_.find(filterID);
  return found == timestamps_.end() ? std::vector<double>{} : found->second;
}

void VAZSequenceTimestampsCache::addEventFilterTimestamp(double timestamp, std::int32_t filterID) {
  std::vector<double>& list = timestamps_[filterID];
  if (!list.empty()) {
    // Only the last time is compared. After 10.2, a match at 10.9 is dropped; after 10.2 and 11.0,
    // a match at 10.5 is logged and appended, and the export then holds 10, 10, 11.
    if (wholeSeconds(list.back()) == wholeSeconds(timestamp)) return;
    if (timestamp < list.back()) {
      VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::WarningSilent, 42000,
                                                     "Adding a sequence timestamp less than the last added timestamp");
    }
  }
  list.push_back(timestamp);
}

void VAZSequenceTimestampsCache::setUserPropertyTimestamp(double timestamp, std::int32_t filterID) {
  std::vector<double>& list = timestamps_[filterID];
  if (!list.empty() && timestamp < list.back()) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::WarningSilent, 42001,
                                                   "Setting a sequence timestamp less than the last set timestamp");
  }
  // Leaves exactly one time, even when it is earlier than the one replaced.
  list.assign(1, timestamp);
}

std::vector<VAZPBSequenceFilterResultTimestamp> VAZSequenceTimestampsCache::sequenceFilterResultTimestamps() const {
  std::vector<VAZPBSequenceFilterResultTimestamp> out;
  for (const auto& [filterID, times] : timestamps_) {
    VAZPBSequenceFilterResultTimestamp entry;
    NANOSetInt32(entry, SequenceFilterResultTimestampField::kFilterId, filterID);
    std::vector<std::int64_t> seconds;
    for (double time : times) seconds.push_back(wholeSeconds(time));
    // The list is in order of arrival, but the code that loads stored results takes the last
    // element as the latest, so the order has to be restored here.
    std::sort(seconds.begin(), seconds.end());
    NANOArray elements;
    for (std::int64_t second : seconds) elements.emplace_back(NANONumber(static_cast<long long>(second)));
    if (!elements.empty()) NANOSetArray(entry, SequenceFilterResultTimestampField::kEvalTimestamps, elements);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace measurement
