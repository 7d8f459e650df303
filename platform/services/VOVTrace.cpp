/*
 * A trace moves one way, from not started to running to stopped, and the two optional uptimes are
 * its whole state. Counters and attributes may be changed before start() as well as while running,
 * and freeze once stop() has set its time. stop() copies everything into a record under the lock,
 * then hands it to the owner after releasing it.
 */
#include "platform/services/VOVTrace.h"

#include "platform/foundation/Log.h"
#include "platform/services/VOVPerformance.h"

namespace services {

using platform::Dictionary;

VOVTrace::VOVTrace(std::string name, std::shared_ptr<platform::dispatch::Clock> clock,
                   std::weak_ptr<VOVPerformance> owner)
    : name_(std::move(name)), clock_(std::move(clock)), owner_(std::move(owner)) {}

void VOVTrace::start() {
  std::lock_guard lock(mutex_);
  if (startUptime_) {
    platform::logf("[Zidediri/Performance] Trace \"%s\" was already started.", name_.c_str());
    return;
  }
  // Uptime measures the duration, so a change of the wall clock does not distort it; the wall time
  // only says when the trace began. Both are set together, which lets stop() read startTime_ after
  // testing startUptime_ alone.
  startUptime_ = clock_->uptime();
  startTime_ = clock_->now();
}

void VOVTrace::stop() {
  Dictionary record;
  {
    std::lock_guard lock(mutex_);
    if (!startUptime_ || stopUptime_) {
      platform::logf("[Zidediri/Performance] Trace \"%s\" is not running; stop ignored.", name_.c_str());
      return;
    }
    stopUptime_ = clock_->uptime();
    Dictionary counters, attributes;
    for (const auto& [key, value] : counters_) counters[key] = value;
    for (const auto& [key, value] : attributes_) attributes[key] = value;
    // With a start uptime of 100.0 and a stop uptime of 102.5, the duration recorded is 2.5.
    record = Dictionary{{"name", name_},
                        {"startTime", *startTime_},
                        {"duration", *stopUptime_ - *startUptime_},
                        {"counters", std::move(counters)},
                        {"attributes", std::move(attributes)}};
  }
  // An unnamed trace has still been stopped by now; only its record is dropped.
  if (name_.empty()) {
    platform::logLine("[Zidediri/Performance] A trace without a name is not recorded.");
    return;
  }
  // The trace does not keep its owner alive, so the record is dropped if the owner is gone.
  // Calling it outside the lock lets recordTrace use this trace without deadlock.
  if (auto owner = owner_.lock()) owner->recordTrace(std::move(record));
}

bool VOVTrace::isRunning() const {
  std::lock_guard lock(mutex_);
  return startUptime_ && !stopUptime_;
}

void VOVTrace::incrementMetric(const std::string& metricName, std::int64_t by) {
  std::lock_guard lock(mutex_);
  if (stopUptime_) return;
  // A counter not seen before is created as 0 and then incremented.
  counters_[metricName] += by;
}

void VOVTrace::setIntValue(std::int64_t value, const std::string& metricName) {
  std::lock_guard lock(mutex_);
  if (stopUptime_) return;
  counters_[metricName] = value;
}

std::int64_t VOVTrace::valueForIntMetric(const std::string& metricName) const {
  std::lock_guard lock(mutex_);
  auto it = counters_.find(metricName);
  return it == counters_.end() ? 0 : it->second;
}

void VOVTrace::setValue(const std::string& value, const std::string& attribute) {
  std::lock_guard lock(mutex_);
  if (stopUptime_) return;
  attributes_[attribute] = value;
}

void VOVTrace::removeAttribute(const std::string& attribute) {
  std::lock_guard lock(mutex_);
  if (stopUptime_) return;
  attributes_.erase(attribute);
}

std::optional<std::string> VOVTrace::valueForAttribute(const std::string& attribute) const {
  std::lock_guard lock(mutex_);
  auto it = attributes_.find(attribute);
  if (it == attributes_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> VOVTrace::attributes() const {
  std::lock_guard lock(mutex_);
  return attributes_;
}

double VOVTrace::duration() const {
  std::lock_guard lock(mutex_);
  if (!startUptime_) return 0;
  // While the trace runs, each call gives a later reading; after stop the value stays fixed.
  return (stopUptime_ ? *stopUptime_ : clock_->uptime()) - *startUptime_;
}

}  // namespace services
