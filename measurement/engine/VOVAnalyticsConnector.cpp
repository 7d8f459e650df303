#include "measurement/engine/VOVAnalyticsConnector.h"

#include <optional>

#include "measurement/engine/VOVAnalytics.h"
#include "platform/services/VOVApp.h"

namespace measurement {

void VOVAnalyticsConnector::load() {
  services::VOVApp::registerInternalLibrary(
      {"zaze-duvidivid", "10.17.0", [](const services::VOVOptions& options) {
         VOVAnalytics::startWithConfiguration(std::nullopt, options);
       }});
}

}  // namespace measurement
