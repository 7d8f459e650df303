#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/FakeMainClock.h"
#include "platform/testing/LogCapture.h"

namespace platform::dispatch {
namespace {

using platform::testing::FakeMainClock;
using platform::testing::LogCapture;

// A step that binary floating point adds without rounding, so that t - kTick
// plus kTick is exactly t.
constexpr double kTick = 1.0 / 1024;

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

TEST_F(MainLoop, DelayedBlocksRunAtTheirTimeOnTheFakeClockInDueOrder) {
  FakeMainClock fake;
  std::vector<std::pair<std::string, double>> ran;
  auto record = [&](std::string name) {
    return [&, name] { ran.emplace_back(name, fake.clock()->uptime()); };
  };
  const double start = fake.clock()->uptime();
  main().asyncAfter(10, record("10a"));
  main().asyncAfter(2.5, record("2.5"));
  main().asyncAfter(10, record("10b"));
  main().asyncAfter(0, record("now"));
  runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::pair<std::string, double>>{{"now", start}}));

  fake.advance(2.5 - kTick);
  EXPECT_EQ(ran.size(), 1u) << "ran before its time";
  fake.advance(kTick);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].first, "2.5");

  fake.advance(7.5 - kTick);
  EXPECT_EQ(ran.size(), 2u);
  fake.advance(kTick);
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[2].first, "10a");
  EXPECT_EQ(ran[3].first, "10b");
  EXPECT_DOUBLE_EQ(ran[3].second, start + 10);
}

TEST_F(MainLoop, AFakeClockAdvancedOnAnotherThreadWakesTheLoop) {
  FakeMainClock fake;
  bool fired = false;
  main().asyncAfter(60, [&] { fired = true; });
  std::thread([clock = fake.clock()] { clock->advance(60); }).join();
  // Nothing else is posted: only the clock's wake-up can run the block.
  EXPECT_TRUE(runUntil([&] { return fired; }, 5));
}

TEST_F(MainLoop, ASwappedClockKeepsTheTimeEachBlockStillHadToWait) {
  bool fired = false;
  auto first = std::make_shared<FakeClock>(0.0, 1'000.0);
  {
    FakeMainClock outer(first);
    main().asyncAfter(10, [&] { fired = true; });
    outer.advance(4);
    {
      FakeMainClock inner(std::make_shared<FakeClock>(0.0, 5.0));
      EXPECT_EQ(mainClock(), inner.clock());
      inner.advance(6 - kTick);
      EXPECT_FALSE(fired);
      // The first clock no longer drives main.
      first->advance(100);
      runUntilIdle();
      EXPECT_FALSE(fired);
      inner.advance(kTick);
      EXPECT_TRUE(fired);
    }
    EXPECT_EQ(mainClock(), first);
  }
  EXPECT_EQ(mainClock(), Clock::system());
}

TEST_F(MainLoop, TheSystemClockDelaysInRealTime) {
  // The application's clock: its delays pass by themselves, with no one
  // advancing anything. Kept to a millisecond.
  ASSERT_EQ(mainClock(), Clock::system());
  bool fired = false;
  const double start = Clock::system()->uptime();
  double firedAt = 0;
  main().asyncAfter(0.001, [&] {
    fired = true;
    firedAt = Clock::system()->uptime();
  });
  ASSERT_TRUE(runUntil([&] { return fired; }, 5));
  EXPECT_GE(firedAt - start, 0.001);
}

TEST_F(MainLoop, RunUntilTimesOutAndIsRefusedOffMain) {
  // The timeout bounds waits on web processes, so it is real time; a zero
  // timeout still looks at the predicate once.
  EXPECT_FALSE(runUntil([] { return false; }, 0));
  int asked = 0;
  EXPECT_TRUE(runUntil([&] { return ++asked > 0; }, 0));

  // A predicate made true by another thread, with nothing posted to the
  // loop, is still noticed before the timeout: the thread sets the flag only
  // once the loop is waiting.
  std::atomic<bool> flag{false};
  std::promise<void> waiting;
  std::thread setter([&, entered = waiting.get_future()]() mutable {
    entered.wait();
    flag = true;
  });
  bool told = false;
  EXPECT_TRUE(runUntil(
      [&] {
        if (!told) {
          told = true;
          waiting.set_value();
        }
        return flag.load();
      },
      5));
  setter.join();

  LogCapture log;
  bool offMain = true;
  std::thread([&] { offMain = runUntil([] { return true; }, 1); }).join();
  EXPECT_FALSE(offMain);
  EXPECT_TRUE(log.contains("runUntil: refused off the main thread"));
}

}  // namespace
}  // namespace platform::dispatch
