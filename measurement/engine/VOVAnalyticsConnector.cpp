#include "measurement/engine/VOVAnalyticsConnector.h"

#include <optional>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/VOVAnalytics.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/services/VOVApp.h"

namespace measurement {

void VOVAnalyticsConnector::load() {
  // The facade is linked in: the engine's look-ups by name find it.
  VAZRuntimeClasses::registerClass("VOVAnalytics");
  // A URL the application is launched with waits for the engine's start.
  VAZMeasurement::subscribeForAppDidFinishLaunchingNotifications();
  services::VOVApp::registerInternalLibrary(
      {"zaze-duvidivid", "10.17.0", [](const services::VOVOptions& options) {
         VOVAnalytics::startWithConfiguration(std::nullopt, options);
       }});
}

}  // namespace measurement
