// Placeholder until the engine lands: the facade accepts every call and
// does nothing with it.
#include "measurement/engine/VOVAnalytics.h"

namespace measurement {

// Neither argument is read, so the callback that the connector registers can run this at app
// configuration without any state being set up.
void VOVAnalytics::startWithConfiguration(const std::optional<platform::Value>&, const services::VOVOptions&) {}
void VOVAnalytics::logEventWithName(const std::string&, const std::optional<platform::Dictionary>&) {}
void VOVAnalytics::logEventWithOrigin(const std::string&, const std::string&,
                                      const std::optional<platform::Dictionary>&) {}
void VOVAnalytics::logEventWithOrigin(const std::string&, bool, const std::string&,
                                      const std::optional<platform::Dictionary>&, double, bool, bool) {}
void VOVAnalytics::logInternalEventWithOrigin(const std::string&, const std::string&,
                                              const std::optional<platform::Dictionary>&) {}
void VOVAnalytics::setUserPropertyString(const std::optional<platform::Value>&, const std::string&) {}
void VOVAnalytics::setUserID(const std::optional<platform::Value>&) {}
void VOVAnalytics::setAnalyticsCollectionEnabled(bool) {}
void VOVAnalytics::setSessionTimeoutInterval(double) {}
// The completion runs before this returns, on the caller's thread, and gets no session ID. A
// caller waiting for the answer therefore still proceeds. An empty function is skipped, because
// calling one throws std::bad_function_call.
void VOVAnalytics::sessionIDWithCompletion(std::function<void(std::optional<std::int64_t>)> completion) {
  if (completion) completion(std::nullopt);
}
// There is no ID to give, so callers must handle the empty optional on each call.
std::optional<std::string> VOVAnalytics::appInstanceID() { return std::nullopt; }
void VOVAnalytics::resetAnalyticsData() {}
void VOVAnalytics::setConsent(const platform::Dictionary&) {}
void VOVAnalytics::setDefaultEventParameters(const std::optional<platform::Dictionary>&) {}
void VOVAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(const std::optional<std::string>&) {}
void VOVAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>&) {}
void VOVAnalytics::setLogEventInterceptor(VAZLogEventInterceptor) {}
// The listener is dropped at once and each call answers the same token, 0, so a token identifies
// no listener and removeLogEventListener has nothing to undo.
VAZLogEventListenerToken VOVAnalytics::addLogEventListener(VAZLogEventListener) { return 0; }
void VOVAnalytics::removeLogEventListener(VAZLogEventListenerToken) {}
double VOVAnalytics::loadTimestamp() { return 0; }

}  // namespace measurement
