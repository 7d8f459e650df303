/*
 * Checks the process-wide access points: the shared measurement instance, its remote configuration
 * and the common monitor, and after them the switch that turns off an older component. The state
 * is static, so tests reset it and remove what they registered, or a later test would start from
 * it. The locator is taken through its stages in order: nothing set, set to null, set without
 * settings, and fully set.
 */
#include <gtest/gtest.h>

#include <thread>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;

namespace {

struct LocatorSettings : VAZRemoteConfig {
  // Differs from the default of 25, so the number shows which configuration answered.
  std::int32_t maxPublicEventParams() const override { return 10; }
};

struct Centre : VAZMeasurementInstance {
  // Stays null until a test fills it, which models an instance whose configuration does not exist
  // yet.
  std::shared_ptr<const VAZRemoteConfig> settings;
  std::shared_ptr<const VAZRemoteConfig> remoteConfig() const override { return settings; }
};

TEST(Locator, SharedInstanceBeforeCreationWarnsWhenTheFacadeIsPresent) {
  VAZMeasurementLocator::resetSharedInstanceForTesting();
  platform::testing::LogCapture capture;
  // With the facade class not registered, a missing instance is no mistake by the app and is not
  // reported.
  EXPECT_EQ(VAZMeasurementLocator::sharedInstance(), nullptr);
  EXPECT_FALSE(capture.contains("I-ACS023147"));
  VAZRuntimeClasses::registerClass("VOVAnalytics");
  EXPECT_EQ(VAZMeasurementLocator::sharedInstance(), nullptr);
  EXPECT_EQ(VAZMeasurementLocator::sharedInstance(), nullptr);
  // The warning comes with each call and not just once.
  EXPECT_EQ(capture.count("I-ACS023147"), 2u);
  EXPECT_TRUE(capture.contains("has not been created. Please, configure Zidediri by calling [VOVApp configure]"));

  // A start without an instance (empty app id): no instance, no warning.
  VAZMeasurementLocator::setSharedInstance(nullptr);
  capture.clear();
  // Setting null records that a start took place, which silences the warning, but it does not
  // count as having an instance.
  EXPECT_FALSE(VAZMeasurementLocator::hasSharedInstance());
  EXPECT_EQ(VAZMeasurementLocator::sharedInstance(), nullptr);
  EXPECT_FALSE(capture.contains("I-ACS023147"));
  VAZRuntimeClasses::unregisterClass("VOVAnalytics");
  VAZMeasurementLocator::resetSharedInstanceForTesting();
}

TEST(Locator, RemoteConfigFallsBackToTheDefaults) {
  VAZMeasurementLocator::resetSharedInstanceForTesting();
  EXPECT_EQ(VAZMeasurementLocator::remoteConfig()->maxPublicEventParams(), 25);
  auto centre = std::make_shared<Centre>();
  VAZMeasurementLocator::setSharedInstance(centre);
  EXPECT_TRUE(VAZMeasurementLocator::hasSharedInstance());
  EXPECT_EQ(VAZMeasurementLocator::remoteConfig(), VAZRemoteConfig::defaultInstance());  // settings not made yet
  centre->settings = std::make_shared<LocatorSettings>();
  EXPECT_EQ(VAZMeasurementLocator::remoteConfig()->maxPublicEventParams(), 10);
  VAZMeasurementLocator::resetSharedInstanceForTesting();
}

TEST(Locator, ConcurrentFirstCallsGetTheSameMonitor) {
  // The process monitor keeps its suites in the current sandbox: a private
  // one for this process, kept until it exits.
  static platform::testing::TempSandbox temp;
  platform::Sandbox::setCurrent(platform::Sandbox(temp.path()));
  // Sized before the threads start, so that each one writes its own element and the vector never
  // moves.
  std::vector<std::shared_ptr<VAZMonitor>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = VAZMeasurementLocator::monitor(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& m : seen) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, seen[0]);
  }
}

}  // namespace

#include "measurement/storage/VAZCompatibility.h"

namespace {

struct Older : ZIVAvedodozoda {
  // Starts as true, so that false afterwards proves the call reached the component.
  bool enabled = true;
  void setIsEnabled(bool e) override { enabled = e; }
};

TEST(Compatibility, OlderComponentIsDisabledOnlyWhenLinked) {
  // Without a provider there is nothing to switch off, and the result says so.
  EXPECT_FALSE(VAZBackwardCompatibilityUtil::disableZIVAvedodozoda());
  auto older = std::make_shared<Older>();
  VAZBackwardCompatibilityUtil::setZIVAvedodozodaProvider([older] { return older; });
  EXPECT_TRUE(VAZBackwardCompatibilityUtil::disableZIVAvedodozoda());
  EXPECT_FALSE(older->enabled);
  // A provider that returns null counts the same as having none.
  VAZBackwardCompatibilityUtil::setZIVAvedodozodaProvider([] { return std::shared_ptr<ZIVAvedodozoda>(); });
  EXPECT_FALSE(VAZBackwardCompatibilityUtil::disableZIVAvedodozoda());
  // Removes the provider so that later tests do not find it.
  VAZBackwardCompatibilityUtil::setZIVAvedodozodaProvider(nullptr);
  EXPECT_EQ(&VAZAppStaticConfig::sharedInstance(), &VAZAppStaticConfig::sharedInstance());
}

}  // namespace
