/*
 * Exercises an executor that holds posted blocks until it is told to run them, with time supplied
 * by a FakeClock that the test moves by hand. Blocks are posted first, then runUntilIdle, advance
 * or sync runs the ones that are due, and the test compares the recorded order, times and counts.
 * The last test takes the clock alone and checks how wall time and uptime react to steps, jumps
 * and unusable values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/testing/LogCapture.h"

namespace platform::dispatch {
namespace {

using platform::testing::LogCapture;

TEST(ManualExecutor, RunsDueBlocksByDueTimeThenPostingOrder) {
  ManualExecutor executor;
  std::vector<std::string> order;
  executor.asyncAfter(30, [&] { order.push_back("30"); });
  executor.asyncAfter(10, [&] { order.push_back("10a"); });
  executor.async([&] { order.push_back("now-1"); });
  executor.asyncAfter(10, [&] { order.push_back("10b"); });
  executor.async([&] {
    order.push_back("now-2");
    executor.async([&] { order.push_back("posted-while-running"); });
  });

  // The third run is the block that now-2 posts while it runs, so work posted during a run belongs
  // to the same run. The three delayed blocks stay pending because the clock has not moved.
  EXPECT_EQ(executor.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"now-1", "now-2", "posted-while-running"}));
  EXPECT_EQ(executor.pendingCount(), 3u);

  order.clear();
  executor.clock()->advance(40);  // everything due at once
  EXPECT_EQ(executor.runUntilIdle(), 3u);
  // The block of delay 30 was posted before both others, so due time decides first; posting order
  // only settles the tie between the two of delay 10.
  EXPECT_EQ(order, (std::vector<std::string>{"10a", "10b", "30"}));
}

TEST(ManualExecutor, AdvanceRunsHoursOfTimersInMillisecondsAtTheirOwnTimes) {
  auto clock = std::make_shared<FakeClock>(1'000'000.0, 500.0);
  ManualExecutor executor(clock);
  std::vector<double> firedAt;
  // A block that re-posts itself every minute, as a periodic job does.
  std::function<void()> tick = [&] {
    firedAt.push_back(clock->uptime());
    executor.asyncAfter(60, tick);
  };
  executor.asyncAfter(60, tick);

  auto start = std::chrono::steady_clock::now();
  // 10800 seconds at one run a minute give 180 runs, the last due exactly at the end of the step,
  // so that end is included. The clock has to stand at each due time in turn, because tick re-arms
  // relative to the uptime it finds.
  EXPECT_EQ(executor.advance(3 * 3600), 180u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  ASSERT_EQ(firedAt.size(), 180u);
  for (std::size_t i = 0; i < firedAt.size(); ++i) {
    EXPECT_DOUBLE_EQ(firedAt[i], 500.0 + 60.0 * static_cast<double>(i + 1));
  }
  EXPECT_DOUBLE_EQ(clock->uptime(), 500.0 + 3 * 3600);
  EXPECT_DOUBLE_EQ(clock->now(), 1'000'000.0 + 3 * 3600);
}

TEST(ManualExecutor, SyncRunsEarlierBlocksFirstAndIsRefusedInside) {
  ManualExecutor executor;
  std::vector<int> order;
  executor.async([&] { order.push_back(1); });
  // No run call precedes this sync, so block 1 runs only because sync first works off what was
  // posted before it.
  ASSERT_TRUE(executor.sync([&] { order.push_back(2); }).ok());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  std::optional<Result<void>> inner;
  bool current = false;
  executor.async([&] {
    current = executor.isCurrent();
    inner = executor.sync([] {});
  });
  executor.runUntilIdle();
  EXPECT_TRUE(current);
  EXPECT_FALSE(executor.isCurrent());
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->error().code, kDispatchErrorSyncOnCurrent);

  Result<void> thrown = executor.sync([] { throw std::runtime_error("sync failure"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().description, "sync failure");
}

TEST(ManualExecutor, AnExceptionIsLoggedAndTheNextBlockRuns) {
  LogCapture log;
  ManualExecutor executor(std::make_shared<FakeClock>(), "worker");
  bool next = false;
  executor.async([] { throw std::runtime_error("boom"); });
  executor.async([&] { next = true; });
  // The block that throws counts as run too.
  EXPECT_EQ(executor.runUntilIdle(), 2u);
  EXPECT_TRUE(next);
  EXPECT_TRUE(log.contains("exception in block on worker: boom"));
}

TEST(FakeClock, MovesOnlyWhenToldAndRefusesBackwardSteps) {
  LogCapture log;
  FakeClock clock(100.0, 5.0);
  clock.advance(2.5);
  EXPECT_DOUBLE_EQ(clock.now(), 102.5);
  EXPECT_DOUBLE_EQ(clock.uptime(), 7.5);
  clock.setNow(50);  // wall time may jump back, uptime never does
  EXPECT_DOUBLE_EQ(clock.now(), 50);
  EXPECT_DOUBLE_EQ(clock.uptime(), 7.5);
  for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    clock.advance(bad);
  }
  EXPECT_DOUBLE_EQ(clock.uptime(), 7.5);
  // One line for each of the three unusable values; the valid step of 2.5 adds none.
  EXPECT_EQ(log.count("FakeClock: ignoring advance"), 3u);
}

}  // namespace
}  // namespace platform::dispatch
