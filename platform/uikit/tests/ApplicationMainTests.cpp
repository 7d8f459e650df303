/*
 * Runs ApplicationMain once, from launch to its time limit, and checks the exit status and the
 * order of delegate calls. A fake clock replaces waiting: blocks queued on the main loop
 * beforehand move the time from inside the run.
 */
#include "platform/uikit/ApplicationMain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/FakeMainClock.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {
namespace {

struct Delegate : ApplicationDelegate {
  std::vector<std::string> events;
  // Owns the window beyond the launch callback; window() returns it.
  std::shared_ptr<Window> window_;
  bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary&) override {
    events.push_back("launched");
    window_ = std::make_shared<Window>();
    window_->setRootViewController(std::make_shared<ViewController>());
    window_->makeKeyAndVisible();
    return true;
  }
  void applicationDidBecomeActive(Application&) override { events.push_back("active"); }
  void applicationWillTerminate(Application&) override { events.push_back("terminate"); }
  std::shared_ptr<Window> window() const override { return window_; }
};

// The shared application launches once per process, so this is the one
// test of the whole entry.
TEST(ApplicationMainTest, RunsUntilTheTimeLimitAndExitsCleanly) {
  testing::FakeMainClock fake;
  auto delegate = std::make_shared<Delegate>();
  // Once the loop runs: just short of the limit, then the limit.
  constexpr double kTick = 1.0 / 1024;
  // Empty until the inner block runs, so a block that never ran fails the comparison with false.
  std::optional<bool> terminatedEarly;
  // Queued before ApplicationMain because that call returns only after termination.
  dispatch::main().async([&] {
    // Stops one tick short, at about 0.299 of 0.3. The nested block looks on a later turn, so a
    // limit that fires early would be noticed.
    fake.clock()->advance(0.3 - kTick);
    dispatch::main().async([&] {
      terminatedEarly = Application::sharedApplication().isTerminated();
      fake.clock()->advance(kTick);
    });
  });
  int status = ApplicationMain(delegate, ApplicationMainOptions{0.3, false});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(terminatedEarly, false);
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"launched", "active", "terminate"}));
  EXPECT_TRUE(Application::sharedApplication().isTerminated());
  EXPECT_EQ(Application::sharedApplication().keyWindow(), delegate->window_);
}

}  // namespace
}  // namespace platform::uikit
