// Built into a program of its own that links the engine and the GTK-free
// part of the toolkit only: the engine observes the application through
// notification names and the application object, its view-controller walk
// is installed from above, and nothing of it may pull GTK into the process.

#include <gtest/gtest.h>

#include <string>

#include "measurement/engine/screen/VAZAdExposureReporter.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/LoadedObjects.h"
#include "platform/uikit/Application.h"

namespace {

using measurement::VAZAdExposureReporter;
using measurement::VAZScreenViewReporter;
using platform::NotificationCenter;
using platform::testing::loadedObjects;
using platform::uikit::Application;

TEST(EngineLinksWithoutGtk, TheScreenReporterFollowsTheApplicationAndNoGtkIsLoaded) {
  NotificationCenter center;
  VAZAdExposureReporter::Dependencies adExposureDependencies;
  adExposureDependencies.notificationCenter = &center;
  adExposureDependencies.isAppActive = [] { return true; };
  adExposureDependencies.currentScreenParameters = [] { return platform::Dictionary{}; };
  adExposureDependencies.logInternalEvent = [](const std::string&, const platform::Dictionary&) {};
  VAZScreenViewReporter::Dependencies dependencies;
  dependencies.notificationCenter = &center;
  dependencies.screenReportingEnabled = true;
  dependencies.keyWindow = [] { return nullptr; };
  dependencies.adExposureReporter = VAZAdExposureReporter::create(std::move(adExposureDependencies));
  dependencies.randomInt64 = [] { return std::int64_t{41}; };
  auto reporter = VAZScreenViewReporter::create(std::move(dependencies));
  {
    Application app(center);
    ASSERT_TRUE(app.launch());
    EXPECT_TRUE(reporter->isAppActive());
    EXPECT_TRUE(reporter->appHasBeenInitialized());
    // No walk is installed: no view controller was followed, so there is
    // no screen, and appearance hooks have nothing to observe.
    VAZScreenViewReporter::installAppearanceHooks();
    EXPECT_TRUE(reporter->screenParameters().empty());
    EXPECT_EQ(reporter->currentScreen(), nullptr);
    EXPECT_EQ(reporter->incrementScreenInstanceID(), 42);
    app.enterBackground();
    EXPECT_FALSE(reporter->isAppActive());
    app.terminate();
  }

  for (const auto& name : loadedObjects()) {
    EXPECT_EQ(name.find("libgtk-"), std::string::npos) << name;
    EXPECT_EQ(name.find("libgdk-"), std::string::npos) << name;
  }
}

}  // namespace
