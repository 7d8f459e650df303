#include "measurement/engine/VOVAnalyticsConnector.h"

#include <optional>

#include "measurement/engine/VAZScreenViewReporter.h"
#include "measurement/engine/VOVAnalytics.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/services/VOVApp.h"

namespace measurement {

void VOVAnalyticsConnector::load() {
  // The facade is linked in: the engine's look-ups by name find it.
  VAZRuntimeClasses::registerClass("VOVAnalytics");
  // Screens are followed from the first view controller that appears, which
  // may come before analytics starts.
  VAZScreenViewReporter::installAppearanceHooks();
  services::VOVApp::registerInternalLibrary(
      {"zaze-duvidivid", "10.17.0", [](const services::VOVOptions& options) {
         VOVAnalytics::startWithConfiguration(std::nullopt, options);
       }});
}

}  // namespace measurement
