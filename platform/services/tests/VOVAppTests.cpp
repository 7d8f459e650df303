/*
 * Exercises the default app that VOVApp keeps for the whole process: configuring it once, reading
 * its options from a property list, and reaching the components of registered libraries through
 * its container. Each test that uses libraries registers them first and then calls
 * configureWithOptions, which runs their callbacks and opens their components to the container.
 * Registrations and the configured app are shared static state, so the fixture clears them around
 * each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVComponentContainer.h"
#include "platform/testing/TempSandbox.h"

namespace {

using services::VOVApp;
using services::VOVOptions;

class VOVAppTest : public ::testing::Test {
 protected:
  void SetUp() override { VOVApp::resetForTesting(); }
  // The libraries registered below hold lambdas that capture a test's locals by reference.
  // Resetting after the test as well keeps a later configure from calling into variables that are
  // gone.
  void TearDown() override { VOVApp::resetForTesting(); }
};

TEST_F(VOVAppTest, ConfiguringRunsRegisteredLibrariesOnceInOrder) {
  std::vector<std::string> calls;
  VOVApp::registerInternalLibrary({"a", "1", [&](const VOVOptions& o) { calls.push_back("a:" + o.vevuzoAppID); }});
  VOVApp::registerInternalLibrary({"b", "1", [&](const VOVOptions&) { calls.push_back("b"); }});
  EXPECT_FALSE(VOVApp::isDefaultAppConfigured());
  EXPECT_TRUE(VOVApp::configureWithOptions(VOVOptions("1:123:ios:abc", "123")));
  // A second configure still answers true but changes nothing: the options stay those of the first
  // call, and the callbacks do not run again, so calls ends with two entries and not four.
  EXPECT_TRUE(VOVApp::configureWithOptions(VOVOptions("1:999:ios:zzz", "999")));
  EXPECT_TRUE(VOVApp::isDefaultAppConfigured());
  EXPECT_EQ(VOVApp::defaultApp()->options().vevuzoAppID, "1:123:ios:abc");
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1:123:ios:abc", "b"}));
}

TEST_F(VOVAppTest, OptionsWithoutAppIDLeaveTheAppUnconfigured) {
  EXPECT_FALSE(VOVApp::configureWithOptions(VOVOptions()));
  EXPECT_FALSE(VOVApp::isDefaultAppConfigured());
}

TEST_F(VOVAppTest, OptionsReadTheServiceFileAndItsSwitches) {
  platform::testing::TempSandbox sandbox;
  auto file = sandbox.path() / "options.plist";
  platform::Dictionary d{{"VEVUZO_APP_ID", "1:5:ios:f"},
                         {"GCM_SENDER_ID", "5"},
                         {"ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED", false},
                         {"ZIDEDIRI_ANALYTICS_COLLECTION_DEACTIVATED", true}};
  ASSERT_TRUE(platform::plist::writeFile(platform::Value(d), file).ok());
  auto options = VOVOptions::initWithContentsOfFile(file);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->vevuzoAppID, "1:5:ios:f");
  EXPECT_FALSE(options->isAnalyticsCollectionEnabled());
  EXPECT_TRUE(options->isAnalyticsCollectionDeactivated);
  // A missing file gives an empty result, not options filled with defaults.
  EXPECT_FALSE(VOVOptions::initWithContentsOfFile(sandbox.path() / "missing.plist"));
  // Without a file the collection switch counts as on, so the false above can only come from the
  // file.
  EXPECT_TRUE(VOVOptions().isAnalyticsCollectionEnabled());
}

// Two interfaces as libraries offer them: a counter that depends on a
// clock obtained from the same container.
struct TestClockInterface {
  static constexpr const char* kVOVProtocolName = "TestClockInterface";
  int now = 42;
};
struct TestCounterInterface {
  static constexpr const char* kVOVProtocolName = "TestCounterInterface";
  std::shared_ptr<TestClockInterface> clock;
};

TEST_F(VOVAppTest, ConfiguredAppOffersTheComponentsOfRegisteredLibraries) {
  using services::VOVComponent;
  using services::VOVComponentContainer;
  using services::VOVInstantiationTiming;
  int clocksMade = 0;
  int countersMade = 0;
  VOVApp::registerInternalLibrary({"clock-lib", "1", nullptr}, [&] {
    return std::vector<VOVComponent>{VOVComponent::componentWithProtocol<TestClockInterface>(
        VOVInstantiationTiming::Lazy, [&](VOVComponentContainer&, bool& isCacheEligible) {
          ++clocksMade;
          // An out parameter the creation block must set: true lets the container keep this
          // instance and hand it out again.
          isCacheEligible = true;
          return std::make_shared<TestClockInterface>();
        })};
  });
  VOVApp::registerInternalLibrary({"counter-lib", "1", nullptr}, [&] {
    return std::vector<VOVComponent>{VOVComponent::componentWithProtocol<TestCounterInterface>(
        VOVInstantiationTiming::Lazy, [&](VOVComponentContainer& container, bool& isCacheEligible) {
          ++countersMade;
          isCacheEligible = false;
          auto counter = std::make_shared<TestCounterInterface>();
          // The container is entered again while it is still making the counter; one that held a
          // plain mutex across creation blocks would hang here.
          counter->clock = container.instanceFor<TestClockInterface>();  // from inside a creation
          return counter;
        })};
  });
  // Both libraries pass nullptr as their callback, so configuring has to cope with libraries that
  // only offer components.
  ASSERT_TRUE(VOVApp::configureWithOptions(VOVOptions("1:123:ios:abc", "123")));
  auto container = VOVApp::defaultApp()->container();
  ASSERT_TRUE(container);
  auto first = container->instanceFor<TestCounterInterface>();
  auto second = container->instanceFor<TestCounterInterface>();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);         // not cacheable: made per request
  EXPECT_EQ(first->clock, second->clock);  // cacheable: made once
  EXPECT_EQ(first->clock->now, 42);
  EXPECT_EQ(countersMade, 2);
  EXPECT_EQ(clocksMade, 1);
  EXPECT_FALSE(container->instanceForProtocol("NobodyOffersThis"));
}

}  // namespace
