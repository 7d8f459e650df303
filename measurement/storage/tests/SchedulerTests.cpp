/*
 * Exercises a scheduler that runs blocks on a worker queue and an alarm that runs one block after
 * a delay. The scheduler tests use a real worker and mix asynchronous and synchronous blocks,
 * while the alarm tests move a fake clock by hand. Both judge the outcome by return values and by
 * the codes and messages that reach a recording monitor. Logger lines are read only after the
 * monitor's queue has been run until idle or its codes have been fetched.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"

using namespace measurement;
using platform::dispatch::FakeClock;
using platform::dispatch::ManualExecutor;
using platform::dispatch::SerialQueue;

namespace {

TEST(Scheduler, ThrowingBlockIsLoggedWithItsIdAndTheNextBlockRuns) {
  test::RecordingMonitor rec;
  VAZScheduler scheduler("VAZTestWorker", nullptr, rec.monitor);
  std::atomic<int> ran{0};
  scheduler.scheduleOnWorkerQueueBlockID("VAZMeasurement:622", [] { throw std::runtime_error("boom"); });
  scheduler.scheduleOnWorkerQueueBlockID("VAZMeasurement:623", [&] { ++ran; });
  scheduler.scheduleOnWorkerQueueBlockID("VAZMeasurement:624", nullptr);
  // The synchronous block queues behind the three earlier calls, so its return also means blocks
  // 622 and 623 are done. Blocks 623 and 625 each add one, which gives 2.
  ASSERT_TRUE(scheduler.dispatchSyncOnWorkerQueueBlockID("VAZMeasurement:625", [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 2);
  rec.queue->runUntilIdle();
  auto lines = rec.logger->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 30005);
  EXPECT_EQ(lines[0].message, "Nil block dispatched asynchronously on worker queue. Block ID=VAZMeasurement:624.");
  EXPECT_EQ(lines[1].code, 30000);
  EXPECT_EQ(lines[1].message, "Exception on worker queue. Block ID=VAZMeasurement:622. Exception: std::exception: boom");
}

TEST(Scheduler, SyncThatThrowsReportsBothCodesAndCallerKeepsDefaults) {
  test::RecordingMonitor rec;
  VAZScheduler scheduler("VAZTestWorker", nullptr, rec.monitor);
  int answer = -1;
  // The throw leaves the block before the assignment, so answer keeps -1 and the false return
  // tells the caller not to expect a result. This one failure accounts for both 30003 and 30004;
  // the good call after it adds no code.
  EXPECT_FALSE(scheduler.dispatchSyncOnWorkerQueueBlockID("VAZ:1", [&] {
    throw std::logic_error("bad");
    answer = 5;
  }));
  EXPECT_EQ(answer, -1);
  bool next = false;
  EXPECT_TRUE(scheduler.dispatchSyncOnWorkerQueueBlockID("VAZ:2", [&] { next = true; }));
  EXPECT_TRUE(next);
  EXPECT_EQ(rec.codes(), (std::vector<std::int64_t>{30003, 30004}));
}

TEST(Scheduler, SyncFromTheWorkerQueueIsRefusedNotADeadlock) {
  test::RecordingMonitor rec;
  VAZScheduler scheduler("VAZTestWorker", nullptr, rec.monitor);
  bool innerRan = false;
  // Starts as true so that the later false can only come from the refused inner call.
  bool innerAnswer = true;
  ASSERT_TRUE(scheduler.dispatchSyncOnWorkerQueueBlockID("VAZ:outer", [&] {
    // This already runs on the worker queue, so waiting here for another block on that queue would
    // wait for itself. The inner call returns false at once and the outer one still succeeds.
    innerAnswer = scheduler.dispatchSyncOnWorkerQueueBlockID("VAZ:inner", [&] { innerRan = true; });
  }));
  EXPECT_FALSE(innerRan);
  EXPECT_FALSE(innerAnswer);
  EXPECT_TRUE(rec.hasCode(30004));
  EXPECT_FALSE(scheduler.dispatchSyncOnWorkerQueueBlockID("VAZ:nil", nullptr));
  EXPECT_TRUE(rec.hasCode(30002));
}

TEST(Scheduler, BackgroundCheckOnTheMainThread) {
  test::RecordingMonitor rec;
  // gtest runs tests on the process's initial thread, the main thread.
  EXPECT_FALSE(VAZScheduler::checkOnBackgroundThreadWithMethodName("", rec.monitor.get()));
  rec.queue->runUntilIdle();
  ASSERT_EQ(rec.logger->lines().size(), 1u);
  EXPECT_EQ(rec.logger->lines()[0].message, "Method <empty method name> should execute on background thread");
  auto worker = SerialQueue::create("bg");
  bool answer = false;
  // The same check made on a queue's own thread must pass; answer starts false, so the block has
  // to run to change it.
  ASSERT_TRUE(worker->sync([&] {
    answer = VAZScheduler::checkOnBackgroundThreadWithMethodName("x", rec.monitor.get());
  }).ok());
  EXPECT_TRUE(answer);
}

class AlarmTest : public ::testing::Test {
 protected:
  // The queue and the alarms share this clock, so advancing the queue also moves the time an alarm
  // reads. It must be declared before the queue, whose initializer uses it.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000.0);
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>(clock, "worker");
  test::RecordingMonitor rec;
};

TEST_F(AlarmTest, RearmedBeforeFiringRunsOnceAtTheNewTime) {
  VAZAlarm alarm(queue, "Measurement timer", clock, rec.monitor);
  std::vector<double> firedAt;
  alarm.runAfterDelay(100, [&] { firedAt.push_back(clock->now()); });
  queue->advance(50);
  // Rearming at 50 replaces the first run: due times go from 100 to 150 after the start. The next
  // advance reaches 110, past the old time, and the last one reaches 150.
  alarm.runAfterDelay(100, [&] { firedAt.push_back(clock->now()); });
  EXPECT_EQ(alarm.scheduledTimestamp(), 1'700'000'150.0);
  queue->advance(60);  // past the first due time
  EXPECT_TRUE(firedAt.empty());
  EXPECT_TRUE(alarm.hasActiveTimer());
  queue->advance(40);
  ASSERT_EQ(firedAt.size(), 1u);
  EXPECT_EQ(firedAt[0], 1'700'000'150.0);
  EXPECT_FALSE(alarm.hasActiveTimer());
  EXPECT_EQ(alarm.scheduledTimestamp(), std::nullopt);
  queue->advance(1000);
  EXPECT_EQ(firedAt.size(), 1u);
  // arm, cancel of the first arm, arm, fire, cancel
  EXPECT_EQ(rec.codes(), (std::vector<std::int64_t>{2002, 2003, 2002, 2001, 2003}));
  EXPECT_EQ(rec.logger->lines()[3].message, "Measurement timer fired");
}

TEST_F(AlarmTest, BlockMayRearmAndCancelOfIdleAlarmLogsNothing) {
  VAZAlarm alarm(queue, "", clock, rec.monitor);
  alarm.cancel();
  EXPECT_TRUE(rec.codes().empty());
  int runs = 0;
  std::function<void()> again = [&] {
    // Rearming from inside the running block must work. The runs fall at 10, 20 and 30 within the
    // single advance of 100, and the third does not rearm.
    if (++runs < 3) alarm.runAfterDelay(10, again);
  };
  alarm.runAfterDelay(10, again);
  queue->advance(100);
  EXPECT_EQ(runs, 3);
  alarm.runAfterDelay(5, nullptr);
  EXPECT_FALSE(alarm.hasActiveTimer());
  rec.queue->runUntilIdle();
  auto lines = rec.logger->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().code, 2000);
  EXPECT_EQ(lines.back().message, "Timer tried to schedule an empty block");
}

TEST_F(AlarmTest, DestroyingTheAlarmCancelsItsRun) {
  // Releasing an armed alarm is a cancel: the run is dropped with the
  // cancel's line, and what the block holds is let go at once.
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    VAZAlarm alarm(queue, "Engagement timer", clock, rec.monitor);
    // The block holds a copy of the pointer, so the use count is 2 while the alarm is armed and
    // must drop to 1 with it.
    alarm.runAfterDelay(1, [&ran, held] { ran = true; });
    // Drops the line logged by arming, leaving only the cancel's line to be counted below.
    rec.clear();
  }
  EXPECT_EQ(held.use_count(), 1) << "the block outlived its alarm";
  rec.queue->runUntilIdle();
  auto lines = rec.logger->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 2003);
  EXPECT_EQ(lines[0].message, "Engagement timer canceled");
  queue->advance(10);
  EXPECT_FALSE(ran);

  // An idle alarm has nothing to cancel: its release is silent.
  rec.clear();
  { VAZAlarm idle(queue, "Engagement timer", clock, rec.monitor); }
  EXPECT_TRUE(rec.codes().empty());
}

}  // namespace
