#pragma once
// A named custom trace: started and stopped on the performance clock's
// uptime, with integer counters and text attributes, all under the trace's
// own lock (any thread may touch it). A stopped trace is handed to its
// VOVPerformance to be recorded; calls after stop change nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace services {

class VOVPerformance;

class VOVTrace {
 public:
  VOVTrace(std::string name, std::shared_ptr<platform::dispatch::Clock> clock, std::weak_ptr<VOVPerformance> owner);

  const std::string& name() const { return name_; }

  // A second start, or a start after stop, is ignored (logged).
  void start();
  // Records the trace once (while collection is on); later stops do nothing.
  void stop();
  bool isRunning() const;

  void incrementMetric(const std::string& metricName, std::int64_t by);
  void setIntValue(std::int64_t value, const std::string& metricName);
  // 0 for a counter never touched.
  std::int64_t valueForIntMetric(const std::string& metricName) const;

  void setValue(const std::string& value, const std::string& attribute);
  void removeAttribute(const std::string& attribute);
  std::optional<std::string> valueForAttribute(const std::string& attribute) const;
  std::map<std::string, std::string> attributes() const;

  // Seconds from start to stop (or to now while running); 0 before start.
  double duration() const;

 private:
  const std::string name_;
  const std::shared_ptr<platform::dispatch::Clock> clock_;
  const std::weak_ptr<VOVPerformance> owner_;

  mutable std::mutex mutex_;
  std::optional<double> startUptime_;
  std::optional<double> startTime_;  // wall clock, for the record
  std::optional<double> stopUptime_;
  std::map<std::string, std::int64_t> counters_;
  std::map<std::string, std::string> attributes_;
};

}  // namespace services
