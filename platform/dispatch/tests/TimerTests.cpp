/*
 * Checks that a Timer holds one pending run at a time: arming again replaces it, while cancelling
 * or destroying the timer drops it. The fixture's tests step a FakeClock through a ManualExecutor
 * and so see exact firing times. The last test puts a timer on a SerialQueue, moves the clock and
 * uses an empty sync to wait for the queue's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/testing/LogCapture.h"

namespace platform::dispatch {
namespace {

using platform::testing::LogCapture;

class TimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(0.0, 0.0);
  // Built from clock, so clock has to stay declared before it.
  ManualExecutor executor{clock};
};

TEST_F(TimerTest, ReArmedBeforeItFiresRunsOnceAtTheNewTime) {
  Timer timer(executor, "upload");
  std::vector<std::pair<std::string, double>> runs;
  timer.runAfterDelay(10, [&] { runs.emplace_back("first", clock->uptime()); });
  executor.advance(5);
  timer.runAfterDelay(10, [&] { runs.emplace_back("second", clock->uptime()); });
  EXPECT_TRUE(timer.isScheduled());

  // The uptime is now 11. The first arming was due at 10, the second is due at 5 + 10 = 15.
  executor.advance(6);  // past the first arming's time
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(timer.isScheduled());

  executor.advance(4);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "second");
  EXPECT_DOUBLE_EQ(runs[0].second, 15);
  EXPECT_FALSE(timer.isScheduled());

  executor.advance(3600);
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(TimerTest, CancelAndDestructionDropThePendingRun) {
  int ran = 0;
  Timer timer(executor, "cancelled");
  timer.runAfterDelay(1, [&] { ++ran; });
  timer.cancel();
  EXPECT_FALSE(timer.isScheduled());
  timer.cancel();  // cancelling an idle timer is harmless

  {
    Timer shortLived(executor, "destroyed");
    shortLived.runAfterDelay(1, [&] { ++ran; });
  }
  executor.advance(10);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(TimerTest, ABlockMayReArmItsOwnTimer) {
  Timer timer(executor, "engagement");
  int fired = 0;
  bool scheduledInside = true;
  // A named std::function lets the block refer to itself when it arms the timer again.
  std::function<void()> block = [&] {
    ++fired;
    // The conjunction keeps a false from an early firing, which a plain assignment would overwrite
    // at the next one.
    scheduledInside = scheduledInside && !timer.isScheduled();
    timer.runAfterDelay(3600, block);
  };
  timer.runAfterDelay(3600, block);
  // Firings fall on hours 1 to 24. The last one comes right at the end of the step and arms the
  // timer once more, so it is still scheduled afterwards.
  executor.advance(24 * 3600);
  EXPECT_EQ(fired, 24);
  EXPECT_TRUE(scheduledInside) << "the timer is idle while its block runs";
  EXPECT_TRUE(timer.isScheduled());
}

TEST_F(TimerTest, AnEmptyBlockIsRefusedAndThePendingRunStays) {
  LogCapture log;
  Timer timer(executor, "guarded");
  int ran = 0;
  timer.runAfterDelay(5, [&] { ++ran; });
  // If the empty block replaced the pending run, ran would still be 0 at the end.
  timer.runAfterDelay(1, nullptr);
  EXPECT_TRUE(log.contains("Timer guarded: refused to schedule an empty block"));
  EXPECT_TRUE(timer.isScheduled());
  executor.advance(5);
  EXPECT_EQ(ran, 1);
}

TEST(TimerOnSerialQueue, FiresOnTheQueueWhenTheFakeClockAdvances) {
  auto clock = std::make_shared<FakeClock>();
  auto queue = SerialQueue::create("test.timer", clock);
  // Atomic because the queue's thread writes them and the test's thread reads them.
  std::atomic<int> fired{0};
  std::atomic<bool> onQueue{false};
  {
    Timer timer(*queue, "queue timer");
    timer.runAfterDelay(30, [&] {
      onQueue = queue->isCurrent();
      fired.fetch_add(1);
    });
    // Replaces the run due at 30, so nothing has fired when the clock has moved by 45.
    timer.runAfterDelay(60, [&] {
      onQueue = queue->isCurrent();
      fired.fetch_add(1);
    });
    clock->advance(45);
    ASSERT_TRUE(queue->sync([] {}).ok());
    EXPECT_EQ(fired.load(), 0);
    clock->advance(15);
    // Due at the same time as the timer's run but posted after it: when the
    // sync returns, the run has happened.
    ASSERT_TRUE(queue->sync([] {}).ok());
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(onQueue.load());
    // Due 70 seconds after the start; the last advance goes to 80, so only the timer's destruction
    // keeps this run from happening.
    timer.runAfterDelay(10, [&] { fired.fetch_add(1); });
  }  // destroyed with a run pending
  clock->advance(20);
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace platform::dispatch
