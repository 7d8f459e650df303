// Built into a program of its own that links the tracker and the GTK-free
// part of the toolkit only: the tracker observes the application through
// notification names and the application object, and neither may pull GTK
// into the process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/LoadedObjects.h"
#include "platform/uikit/Application.h"
#include "tracker/TRKStringUtil.h"

namespace {

using platform::NotificationCenter;
using platform::testing::loadedObjects;
using platform::uikit::Application;

TEST(LinksWithoutGtk, TheApplicationRunsItsLifeAndNoGtkIsLoaded) {
  NotificationCenter center;
  std::vector<std::string> posted;
  auto observer = center.addObserver("", nullptr, [&](const platform::Notification& n) { posted.push_back(n.name); });
  {
    Application app(center);
    ASSERT_TRUE(app.launch());
    const auto task = app.beginBackgroundTaskWithName("save", [] {});
    EXPECT_NE(task, platform::uikit::BackgroundTaskInvalid);
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), platform::uikit::ApplicationState::Background);
    // No window side is linked: the warning reaches the delegate and the
    // observers, and no window walk runs.
    app.receiveMemoryWarning();
    app.endBackgroundTask(task);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    app.terminate();
  }
  observer.remove();
  EXPECT_EQ(posted, (std::vector<std::string>{
                        platform::uikit::UIApplicationDidFinishLaunchingNotification,
                        platform::uikit::UIApplicationDidBecomeActiveNotification,
                        platform::uikit::UIApplicationWillResignActiveNotification,
                        platform::uikit::UIApplicationDidEnterBackgroundNotification,
                        platform::uikit::UIApplicationDidReceiveMemoryWarningNotification,
                        platform::uikit::UIApplicationWillTerminateNotification,
                    }));
  // A call into the tracker, so its objects are part of the program.
  EXPECT_EQ(tracker::TRKStringUtil::decimalString(1.5, 3), "1.5");

  for (const auto& name : loadedObjects()) {
    EXPECT_EQ(name.find("libgtk-"), std::string::npos) << name;
    EXPECT_EQ(name.find("libgdk-"), std::string::npos) << name;
  }
}

}  // namespace
