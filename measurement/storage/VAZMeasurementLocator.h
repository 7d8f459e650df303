#pragma once
// The process-wide locator of the engine: the one monitor, the measurement
// centre once it exists, and the current settings.

#include <cstdint>
#include <memory>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/config/VAZRemoteConfig.h"

namespace measurement {

inline constexpr std::int64_t kVAZLibraryVersion = 101700;

// What the locator needs of the measurement centre.
class VAZMeasurementInstance {
 public:
  virtual ~VAZMeasurementInstance() = default;
  // The settings object once start-up has created it, else null.
  virtual std::shared_ptr<const VAZRemoteConfig> remoteConfig() const = 0;
};

class VAZMeasurementLocator {
 public:
  static bool hasSharedInstance();
  // Before the centre is created, and with the public facade present, each
  // call warns that analytics has not been configured.
  static std::shared_ptr<VAZMeasurementInstance> sharedInstance();
  // Called once by the centre's creation.
  static void setSharedInstance(std::shared_ptr<VAZMeasurementInstance> instance);

  // The one monitor, made on first use; never null.
  static std::shared_ptr<VAZMonitor> monitor();
  // The environment the process monitor is made with (launch arguments,
  // install kind); call before the first monitor().
  static void setMonitorEnvironment(VAZMonitorEnvironment environment);

  static std::shared_ptr<const VAZRemoteConfig> remoteConfig();

  // Tests: replaces the process monitor (null restores the lazily made one)
  // and forgets the centre.
  static void setMonitorForTesting(std::shared_ptr<VAZMonitor> monitor);
  static void resetSharedInstanceForTesting();
};

// The process monitor, for code that holds none of its own. Inside a class
// with a monitor() member an unqualified call names the member, which hides
// this one; such a class reaches the process monitor as measurement::monitor().
inline VAZMonitor& monitor() { return *VAZMeasurementLocator::monitor(); }

}  // namespace measurement
