// Ad exposure on the fake clock: open ad units counted up and down, spans
// cut at screen changes, the engagement timer and resignation, short spans
// dropped, and the limit on open units.
#include <gtest/gtest.h>

#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/engine/screen/VAZAdExposureReporter.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/NotificationCenter.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

struct ExposureLogged {
  std::string name;
  Dictionary parameters;
  std::int64_t millis() const { return parameters.at("_xt").integerValue(); }
  std::string screenClass() const {
    auto it = parameters.find("_sc");
    return it == parameters.end() ? "<none>" : *it->second.asString();
  }
};

// Drives the reporter through closures that read the fixture's members when they are called. A
// test therefore changes the application state or the current screen by assigning to active or
// currentScreen, and the next span cut sees the new value.
class AdExposure : public ::testing::Test {
 protected:
  AdExposure() {
    VAZAdExposureReporter::Dependencies deps;
    deps.queue = queue;
    deps.clock = clock;
    deps.notificationCenter = &notifications;
    deps.isAppActive = [this] { return active; };
    deps.currentScreenParameters = [this] { return currentScreen; };
    deps.logInternalEvent = [this](const std::string& name, const Dictionary& parameters) {
      logged.push_back({name, parameters});
    };
    reporter = VAZAdExposureReporter::create(std::move(deps));
    // Dropped spans are verbose lines (refusals of calls are sampled only,
    // so the tests look at their effect).
    rec.monitor->setVerboseLoggingEnabled(true);
  }

  // The queue is run to idle after the call, so the work the reporter put on it is finished before
  // the test moves the clock or looks at the log. Without that, a span could start at a later fake
  // time than the test means.
  void begin(const std::string& id) {
    reporter->beginAdUnitExposure(id);
    queue->runUntilIdle();
  }
  void end(const std::string& id) {
    reporter->endAdUnitExposure(id);
    queue->runUntilIdle();
  }
  // Puts the unit id behind the event name when there is one, so unit spans read "_xu:A" and the
  // overall span stays "_xa". One comparison then checks names, units and order together.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : logged) out.push_back(entry.name + (entry.parameters.count("_ai") ? ":" + *entry.parameters.at("_ai").asString() : ""));
    return out;
  }

  LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> queue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "VAZAdExposureReporter");
  platform::NotificationCenter notifications;
  bool active = true;
  Dictionary currentScreen{{"_si", Value(11)}, {"_sc", Value("Feed")}};
  std::vector<ExposureLogged> logged;
  // Declared last and so released first, while the clock, the notification center and the members
  // its closures refer to are still alive.
  std::shared_ptr<VAZAdExposureReporter> reporter;
};

TEST_F(AdExposure, NestedBeginsOfOneUnitMakeOneSpanAndShortSpansAreDropped) {
  begin("A");
  begin("A");
  // The span runs from the first begin to the end that brings the count back to zero: 2.5 seconds,
  // hence 2500 ms for the unit and for the overall time.
  clock->advance(2.5);
  end("A");
  EXPECT_TRUE(logged.empty()) << "one begin is still open";
  end("A");
  EXPECT_EQ(names(), (std::vector<std::string>{"_xu:A", "_xa"}));
  EXPECT_EQ(logged[0].millis(), 2500);
  EXPECT_EQ(logged[1].millis(), 2500);
  EXPECT_EQ(logged[0].screenClass(), "Feed");

  logged.clear();
  begin("B");
  // 0.8 seconds is too short to be logged, whereas the full second given to "C" further down is
  // enough.
  clock->advance(0.8);
  end("B");
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(rec.hasCode(1009));
  EXPECT_TRUE(rec.hasCode(1006));

  // Unknown and empty ids change nothing.
  logged.clear();
  end("never-begun");
  begin("");
  end("");
  begin("C");
  clock->advance(1);
  end("C");
  EXPECT_EQ(names(), (std::vector<std::string>{"_xu:C", "_xa"}));
}

TEST_F(AdExposure, SpansAreCutAtScreenChangesTheTimerAndResignationAndRestartOnBecomingActive) {
  begin("A");
  clock->advance(3);
  begin("B");
  clock->advance(2);
  // Leaving the feed: both units and the overall time are counted there.
  auto feed = std::make_shared<VAZScreen>(std::nullopt, "Feed", 11);
  // A has been open for 3 + 2 seconds and B for 2. The overall span starts with the first open
  // unit, so it is 5 seconds and not the sum of 7.
  reporter->handleScreenDidChangeFromScreen(feed, std::make_shared<VAZScreen>(std::nullopt, "Article", 12));
  ASSERT_EQ(names(), (std::vector<std::string>{"_xu:A", "_xu:B", "_xa"}));
  EXPECT_EQ(logged[0].millis(), 5000);
  EXPECT_EQ(logged[1].millis(), 2000);
  EXPECT_EQ(logged[2].millis(), 5000);
  EXPECT_EQ(logged[0].parameters.at("_si").integerValue(), 11);

  currentScreen = {{"_si", Value(12)}, {"_sc", Value("Article")}};
  logged.clear();
  clock->advance(4);
  notifications.postNotification(kVAZSessionReporterEngagementTimerDidFire);
  ASSERT_EQ(names(), (std::vector<std::string>{"_xu:A", "_xu:B", "_xa"}));
  // Only the 4 seconds since the screen change count: the cut closed the spans but left both units
  // open, with new spans starting at that moment.
  EXPECT_EQ(logged[0].millis(), 4000);
  EXPECT_EQ(logged[0].screenClass(), "Article");

  // Resigning with no screen given counts on the current one; the time in
  // the background is not counted.
  logged.clear();
  clock->advance(1.5);
  reporter->handleAppWillResignActiveWithScreen(nullptr);
  ASSERT_EQ(names(), (std::vector<std::string>{"_xu:A", "_xu:B", "_xa"}));
  EXPECT_EQ(logged[2].millis(), 1500);
  EXPECT_EQ(logged[2].screenClass(), "Article");
  active = false;
  clock->advance(600);
  active = true;
  reporter->handleAppDidBecomeActive();
  logged.clear();
  clock->advance(1.25);
  // B is still open, so ending A logs no overall span. The 1250 ms also show that the 600 seconds
  // in the background were left out.
  end("A");
  ASSERT_EQ(names(), (std::vector<std::string>{"_xu:A"}));
  EXPECT_EQ(logged[0].millis(), 1250);
}

TEST_F(AdExposure, NothingIsLoggedWhileInactiveOrDisabledAndOpenUnitsAreLimited) {
  begin("A");
  clock->advance(2);
  active = false;
  // The unit is closed although its span cannot be logged, so the two seconds are lost rather than
  // kept for later.
  end("A");
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(rec.hasCode(1011));
  EXPECT_TRUE(rec.hasCode(1010));
  active = true;

  reporter->setReportingEnabled(false);
  begin("B");
  clock->advance(2);
  end("B");
  EXPECT_TRUE(logged.empty());
  reporter->setReportingEnabled(true);

  // The 101st open unit is refused: it never opens, the others go on.
  for (int i = 0; i < 100; ++i) begin("unit-" + std::to_string(i));
  begin("one-too-many");
  clock->advance(2);
  // Ending a refused unit is like ending one that was never begun. The overall span goes on as
  // well, because the hundred accepted units are still open.
  end("one-too-many");
  EXPECT_TRUE(logged.empty());
  end("unit-0");
  ASSERT_EQ(names(), (std::vector<std::string>{"_xu:unit-0"}));
  EXPECT_EQ(logged[0].millis(), 2000);
}

}  // namespace
}  // namespace measurement::test
