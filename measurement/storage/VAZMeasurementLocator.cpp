/*
 * Holds the process-wide measurement instance and monitor in one lazily built state object. The
 * instance and the monitor have separate locks, so logging through monitor() does not contend with
 * code that looks up the instance. Settings come from the instance when it has them and otherwise
 * from the default configuration.
 */
#include "measurement/storage/VAZMeasurementLocator.h"

#include <mutex>

#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/VULUtilities.h"

namespace measurement {
namespace {

struct LocatorState {
  std::mutex lock;  // guards instance and initialized only
  std::shared_ptr<VAZMeasurementInstance> instance;
  bool initialized = false;

  std::mutex monitorLock;
  std::shared_ptr<VAZMonitor> monitor;
  std::shared_ptr<VAZMonitor> testMonitor;
  VAZMonitorEnvironment environment;
};

LocatorState& state() {
  static LocatorState s;
  return s;
}

}  // namespace

bool VAZMeasurementLocator::hasSharedInstance() {
  std::lock_guard lock(state().lock);
  return state().initialized && state().instance != nullptr;
}

std::shared_ptr<VAZMeasurementInstance> VAZMeasurementLocator::sharedInstance() {
  std::lock_guard lock(state().lock);
  // Tests the flag and not the pointer: once setSharedInstance has run, even with null, the
  // warning stops.
  if (!state().initialized && VAZRuntimeClasses::isPresent("VOVAnalytics")) {
    VULLogWarning(kVULDefaultService, false, VULMessageCode(23147),
                  "Vevuzo Analytics for Zidediri has not been created. Please, configure Zidediri by "
                  "calling [VOVApp configure]");
  }
  return state().instance;
}

void VAZMeasurementLocator::setSharedInstance(std::shared_ptr<VAZMeasurementInstance> instance) {
  std::lock_guard lock(state().lock);
  state().instance = std::move(instance);
  state().initialized = true;
}

std::shared_ptr<VAZMonitor> VAZMeasurementLocator::monitor() {
  LocatorState& s = state();
  std::lock_guard lock(s.monitorLock);
  if (s.testMonitor) return s.testMonitor;
  // Created under the lock so that two threads cannot make two monitors. The mutex is not
  // recursive, so nothing called while building the monitor may call monitor() again.
  if (!s.monitor) {
    VAZMonitor::Dependencies deps;
    deps.standardDefaults = VAZUserDefaults::standardUserDefaults();
    deps.monitorDefaults = std::make_shared<VAZUserDefaults>(VAZMonitorSuiteName);
    // The environment is copied in here, so a later setMonitorEnvironment does not reach a monitor
    // that already exists.
    deps.environment = s.environment;
    s.monitor = VAZMonitor::create(kVAZLibraryVersion, std::move(deps));
  }
  return s.monitor;
}

void VAZMeasurementLocator::setMonitorEnvironment(VAZMonitorEnvironment environment) {
  std::lock_guard lock(state().monitorLock);
  state().environment = std::move(environment);
}

std::shared_ptr<const VAZRemoteConfig> VAZMeasurementLocator::remoteConfig() {
  std::shared_ptr<VAZMeasurementInstance> instance;
  {
    // Only the pointer is copied under the lock. The virtual remoteConfig() runs after its
    // release, so an implementation may call the locator without deadlock, and the copy keeps the
    // instance alive meanwhile.
    std::lock_guard lock(state().lock);
    instance = state().instance;
  }
  if (instance) {
    if (auto config = instance->remoteConfig()) return config;
  }
  return VAZRemoteConfig::defaultInstance();
}

void VAZMeasurementLocator::setMonitorForTesting(std::shared_ptr<VAZMonitor> monitor) {
  std::lock_guard lock(state().monitorLock);
  state().testMonitor = std::move(monitor);
}

void VAZMeasurementLocator::resetSharedInstanceForTesting() {
  std::lock_guard lock(state().lock);
  state().instance.reset();
  state().initialized = false;
}

}  // namespace measurement
