/*
 * Builds the event parameters of a screen, adding its class name and name when they pass
 * validation. The instance ID is set first and unconditionally, so the result is never empty.
 */
#include "measurement/engine/screen/VAZScreen.h"

#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {

platform::Dictionary VAZScreenParameters(const VAZScreen& screen) {
  platform::Dictionary parameters;
  parameters["_si"] = platform::Value(static_cast<long long>(screen.instanceID));
  VAZMonitor& monitor = *VAZMeasurementLocator::monitor();
  if (!screen.className || screen.className->empty()) {
    monitor.logWithLevel(VAZMonitorLevel::Warning, 31014, "Screen class name is empty");
  }
  if (screen.className) {
    VAZDataTypeValidator::Failure failure = 0;
    // A rejected class name ends the work here, so the name is left out too and just "_si" is
    // returned.
    if (!VAZDataTypeValidator::isValidScreenParameterValue(platform::Value(*screen.className), &failure)) {
      monitor.logWithLevel(VAZMonitorLevel::Warning, 31015, "Screen class name is invalid. Error code", VAZLogContext(failure));
      return parameters;
    }
    parameters["_sc"] = platform::Value(*screen.className);
  }
  // A missing or rejected name is left out without a log line here.
  if (screen.name && VAZDataTypeValidator::isValidScreenParameterValue(platform::Value(*screen.name))) {
    parameters["_sn"] = platform::Value(*screen.name);
  }
  return parameters;
}

}  // namespace measurement
