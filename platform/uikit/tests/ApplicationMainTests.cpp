#include "platform/uikit/ApplicationMain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {
namespace {

struct Delegate : ApplicationDelegate {
  std::vector<std::string> events;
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
  auto delegate = std::make_shared<Delegate>();
  auto start = std::chrono::steady_clock::now();
  int status = ApplicationMain(delegate, ApplicationMainOptions{0.3, false});
  EXPECT_EQ(status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"launched", "active", "terminate"}));
  EXPECT_TRUE(Application::sharedApplication().isTerminated());
  EXPECT_EQ(Application::sharedApplication().keyWindow(), delegate->window_);
}

}  // namespace
}  // namespace platform::uikit
