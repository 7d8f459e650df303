#pragma once
// Small fixtures shared by the storage tests.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/config/VAZConfigStore.h"
#include "platform/dispatch/ManualExecutor.h"

namespace measurement::test {

// A server measurement config for `appID` with the given setting texts.
inline VAZPBMeasurementConfig measurementConfigWith(const std::vector<std::pair<std::string, std::string>>& settings,
                                                   const std::string& appID) {
  VAZPBMeasurementConfig config;
  NANOSetString(config, MeasurementConfigField::kAppId, appID);
  std::vector<VAZPBSetting> list;
  for (const auto& [key, value] : settings) {
    VAZPBSetting setting;
    NANOSetString(setting, SettingField::kName, key);
    NANOSetString(setting, SettingField::kValue, value);
    list.push_back(setting);
  }
  NANOSetArray(config, MeasurementConfigField::kSettings, list);
  return config;
}

// A config store kept in memory; counts synchronize calls.
class MemoryConfigStore : public VAZConfigStore {
 public:
  std::optional<platform::Value> objectForKey(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool setObject(std::optional<platform::Value> value, std::string_view key) override {
    if (key.empty()) return false;
    std::lock_guard lock(mutex_);
    if (value) values_[std::string(key)] = *value;
    else values_.erase(std::string(key));
    return true;
  }
  bool synchronize() override { return true; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::Value> values_;
};

// A console writer that keeps what it is given.
class RecordingLogger : public VAZLogging {
 public:
  struct Line {
    std::string message;
    std::int64_t code;
    VAZMonitorLevel level;
  };
  void logMessage(const std::string& message, const std::string&, std::int64_t code,
                  VAZMonitorLevel level) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({message, code, level});
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::int64_t> codes() const {
    std::vector<std::int64_t> out;
    for (const Line& l : lines()) out.push_back(l.code);
    return out;
  }
  bool hasCode(std::int64_t code) const {
    for (const Line& l : lines()) if (l.code == code) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// A monitor whose queue the test pumps and whose console lines it records;
// the logger threshold lets debug lines through while it lives.
struct RecordingMonitor {
  RecordingMonitor() {
    VULSetLoggerLevel(VULLoggerLevelDebug);
    VAZMonitor::Dependencies deps;
    deps.monitorDefaults = std::make_shared<MemoryConfigStore>();
    deps.standardDefaults = std::make_shared<MemoryConfigStore>();
    deps.queue = queue;
    deps.clock = queue->clock();
    deps.logger = logger;
    deps.uniformRandom = [](std::uint32_t) { return 1u; };
    monitor = VAZMonitor::create(101700, std::move(deps));
    queue->runUntilIdle();
  }
  ~RecordingMonitor() { VULSetLoggerLevel(VULLoggerLevelNotice); }
  // Runs the queued console lines and answers their codes in order.
  std::vector<std::int64_t> codes() {
    queue->runUntilIdle();
    return logger->codes();
  }
  bool hasCode(std::int64_t code) {
    queue->runUntilIdle();
    return logger->hasCode(code);
  }
  // Forgets every line logged so far, queued ones included.
  void clear() {
    queue->runUntilIdle();
    logger->clear();
  }

  std::shared_ptr<platform::dispatch::ManualExecutor> queue =
      std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<VAZMonitor> monitor;
};

// A recording monitor that is also the process monitor while it lives.
struct LocatorMonitor : RecordingMonitor {
  LocatorMonitor() { VAZMeasurementLocator::setMonitorForTesting(monitor); }
  ~LocatorMonitor() { VAZMeasurementLocator::setMonitorForTesting(nullptr); }
};

}  // namespace measurement::test
