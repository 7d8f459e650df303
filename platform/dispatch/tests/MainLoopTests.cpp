#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/LogCapture.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using platform::testing::LogCapture;

class MainLoop : public ::testing::Test {
 protected:
  // Nothing posted by one test may run in the next.
  void TearDown() override { runUntilIdle(); }
};

TEST_F(MainLoop, TheTestThreadIsTheMainThread) {
  EXPECT_TRUE(isMainThread());
  EXPECT_TRUE(main().isCurrent());
  bool other = true;
  std::thread([&] { other = isMainThread() || main().isCurrent(); }).join();
  EXPECT_FALSE(other);
}

TEST_F(MainLoop, BlocksPostedFromOtherThreadsRunOnMainInFifoOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::pair<int, int>> seen;  // touched only on main
  bool allOnMain = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        main().async([&, t, i] {
          allOnMain = allOnMain && isMainThread();
          seen.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(runUntil([&] { return seen.size() == kThreads * kPerThread; }, 10));
  EXPECT_TRUE(allOnMain);
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : seen) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST_F(MainLoop, ABlockThatPumpsTheLoopLetsLaterBlocksRun) {
  // A nested loop inside a main block (a modal wait) must not stall the
  // blocks posted after it.
  std::vector<int> order;
  bool nestedHeld = false;
  main().async([&] {
    order.push_back(1);
    main().async([&] { order.push_back(2); });
    nestedHeld = runUntil([&] { return order.size() == 2; }, 5);
    order.push_back(3);
  });
  ASSERT_TRUE(runUntil([&] { return order.size() == 3; }, 10));
  EXPECT_TRUE(nestedHeld);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainLoop, RunOnMainSyncRunsInlineOnMainAndWaitsElsewhere) {
  bool ran = false;
  runOnMainSync([&] { ran = true; });  // no loop iteration needed
  EXPECT_TRUE(ran);

  std::atomic<bool> fromWorker{false};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    runOnMainSync([&] { fromWorker = isMainThread(); });
    workerDone = true;  // only after the block ran on main
  });
  ASSERT_TRUE(runUntil([&] { return workerDone.load(); }, 10));
  worker.join();
  EXPECT_TRUE(fromWorker.load());
}

TEST_F(MainLoop, SyncOnMainFromMainIsRefused) {
  bool ran = false;
  Result<void> result = main().sync([&] { ran = true; });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, kDispatchErrorSyncOnCurrent);
  EXPECT_FALSE(ran);
}

TEST_F(MainLoop, AnExceptionIsLoggedAndTheNextBlockRuns) {
  LogCapture log;
  bool next = false;
  main().async([] { throw std::runtime_error("boom"); });
  main().async([&] { next = true; });
  runOnMainSync([] { throw std::logic_error("inline"); });
  ASSERT_TRUE(runUntil([&] { return next; }, 5));
  EXPECT_TRUE(log.contains("exception in block on main: boom"));
  EXPECT_TRUE(log.contains("exception in block on main: inline"));
}

TEST_F(MainLoop, DelayedBlocksWaitAndIdleDoesNotRunThemEarly) {
  bool fired = false;
  auto start = std::chrono::steady_clock::now();
  main().asyncAfter(0.1, [&] { fired = true; });
  runUntilIdle();
  EXPECT_FALSE(fired);
  ASSERT_TRUE(runUntil([&] { return fired; }, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(MainLoop, RunUntilTimesOutAndIsRefusedOffMain) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runUntil([] { return false; }, 0.05));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 2s);

  // A predicate made true by another thread, with nothing posted to the
  // loop, is still noticed before the timeout.
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag = true;
  });
  EXPECT_TRUE(runUntil([&] { return flag.load(); }, 5));
  setter.join();

  LogCapture log;
  bool offMain = true;
  std::thread([&] { offMain = runUntil([] { return true; }, 1); }).join();
  EXPECT_FALSE(offMain);
  EXPECT_TRUE(log.contains("runUntil: refused off the main thread"));
}

}  // namespace
}  // namespace platform::dispatch
