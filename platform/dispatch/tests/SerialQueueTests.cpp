/*
 * Checks SerialQueue and the background pool on real threads: order, sync results, exceptions,
 * delays, teardown and the stop of all queues at quit. A recurring pattern is to post blocks and
 * then call an empty sync, which returns once the blocks due before it have run, so results can be
 * read without sleeping. Delay tests give the queue a FakeClock, and teardown tests hold the queue
 * with a gate block to fix the order in which references are dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <optional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/testing/LogCapture.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;
using platform::testing::LogCapture;

TEST(SerialQueue, RunsBlocksOneAtATimeInPostingOrderOfEachThread) {
  auto queue = SerialQueue::create("test.ordering");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::pair<int, int>> seen;  // touched only on the queue
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->async([&, t, i] {
          // fetch_add returns the count before the addition, so anything but 0 means that another
          // block is between its add and its sub at this moment.
          if (inFlight.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(t, i);
          inFlight.fetch_sub(1);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  // The joins come first so that all 1000 blocks are queued before this sync; once it returns,
  // seen no longer changes.
  ASSERT_TRUE(queue->sync([] {}).ok());

  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // next[t] is the index expected from thread t. Blocks of different threads may interleave in any
  // way, but those of one thread must read 0, 1, 2 and so on up to 249.
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : seen) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(SerialQueue, SyncFromTheQueueItselfIsRefusedNotADeadlock) {
  LogCapture log;
  auto queue = SerialQueue::create("test.sync-self");
  bool innerRan = false;
  std::optional<Result<void>> inner;
  // The outer sync succeeds although the inner one is refused, since the refusal is a returned
  // value and not an exception. Waiting instead would never end: the queue's thread would wait for
  // a block that only it can run.
  ASSERT_TRUE(queue->sync([&] { inner = queue->sync([&] { innerRan = true; }); }).ok());
  ASSERT_TRUE(inner.has_value());
  EXPECT_FALSE(inner->ok());
  EXPECT_EQ(inner->error().domain, kDispatchErrorDomain);
  EXPECT_EQ(inner->error().code, kDispatchErrorSyncOnCurrent);
  EXPECT_FALSE(innerRan);
  EXPECT_TRUE(log.contains("sync refused: called from the executor it would wait for"));
}

TEST(SerialQueue, SyncRunsOnTheQueueAndReportsAThrowingBlock) {
  auto queue = SerialQueue::create("test.sync");
  bool wasCurrent = false;
  ASSERT_TRUE(queue->sync([&] { wasCurrent = queue->isCurrent(); }).ok());
  EXPECT_TRUE(wasCurrent);
  EXPECT_FALSE(queue->isCurrent());

  // The exception of a sync block goes to the waiting caller as an error, with the exception's
  // text as its description.
  Result<void> thrown = queue->sync([] { throw std::runtime_error("bad input"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().code, kDispatchErrorBlockThrew);
  EXPECT_EQ(thrown.error().description, "bad input");
  // The queue goes on.
  EXPECT_TRUE(queue->sync([] {}).ok());
}

TEST(SerialQueue, AnExceptionIsLoggedAndTheNextBlockRuns) {
  LogCapture log;
  auto queue = SerialQueue::create("test.throwing");
  std::vector<int> ran;
  queue->async([] { throw std::runtime_error("boom"); });
  queue->async([&] { ran.push_back(1); });
  // An int carries no message, so the log falls back to the words "unknown exception".
  queue->async([] { throw 42; });
  queue->async([&] { ran.push_back(2); });
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(log.contains("exception in block on test.throwing: boom"));
  EXPECT_TRUE(log.contains("exception in block on test.throwing: unknown exception"));
}

TEST(SerialQueue, IsCurrentOnlyOnItsOwnThread) {
  auto a = SerialQueue::create("test.a");
  auto b = SerialQueue::create("test.b");
  // bInA and aInB start out true so that the checks for false below pass only if the blocks really
  // wrote them.
  bool aInA = false, bInA = true, aInB = true;
  ASSERT_TRUE(a->sync([&] {
                 aInA = a->isCurrent();
                 bInA = b->isCurrent();
                 // Waiting on another queue from a queue is allowed.
                 EXPECT_TRUE(b->sync([&] { aInB = a->isCurrent(); }).ok());
               }).ok());
  EXPECT_TRUE(aInA);
  EXPECT_FALSE(bInA);
  EXPECT_FALSE(aInB);
  EXPECT_EQ(a->label(), "test.a");
}

TEST(SerialQueue, DelayedBlocksRunAtTheirTimeOnTheQueuesClock) {
  auto clock = std::make_shared<FakeClock>(0.0, 0.0);
  auto queue = SerialQueue::create("test.fake", clock);
  std::mutex m;
  std::vector<std::pair<std::string, double>> order;
  // Returns a block that stamps the name with the uptime at which it runs. The name is captured by
  // value because the block outlives this call; the lock is needed because the queue's thread
  // writes the list while the test's thread reads it through names.
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(m);
      order.emplace_back(name, clock->uptime());
    };
  };
  auto names = [&] {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::string> out;
    for (const auto& entry : order) out.push_back(entry.first);
    return out;
  };
  using Names = std::vector<std::string>;
  // The longest delay is posted first, and the two equal ones are kept apart by the immediate
  // block, so the final order shows sorting by due time and then by posting.
  queue->asyncAfter(3600, record("hour"));
  queue->asyncAfter(60, record("minute-1"));
  queue->async(record("immediate"));
  queue->asyncAfter(60, record("minute-2"));
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(names(), Names{"immediate"});

  // A sync posted now is due now: it runs after everything due before it,
  // so when it returns the queue has run exactly what the clock allows.
  constexpr double kTick = 1.0 / 1024;
  // A tick of 1/1024 is a power of two, so 60 - kTick and the later addition of kTick are exact in
  // a double. The uptime then lands on precisely 60, which lets the last check compare without a
  // tolerance.
  clock->advance(60 - kTick);
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(names(), Names{"immediate"}) << "ran before its time";

  clock->advance(kTick);
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(names(), (Names{"immediate", "minute-1", "minute-2"}));
  // The uptime is now 3660, past the 3600 at which the hour block is due.
  clock->advance(3600);
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(names(), (Names{"immediate", "minute-1", "minute-2", "hour"}));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(order[1].second, 60);
}

TEST(SerialQueue, OddDelaysAreSafe) {
  struct Case {
    const char* name;
    double delay;
    bool runsSoon;
  };
  // A negative or NaN delay is treated like zero. The two far delays must stay pending, so
  // converting them to a time must not end up in the past.
  const Case cases[] = {
      {"negative", -5, true},
      {"nan", std::nan(""), true},
      {"zero", 0, true},
      {"infinite", std::numeric_limits<double>::infinity(), false},
      {"huge", 1e300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = SerialQueue::create("test.odd");
    std::atomic<bool> ran{false};
    queue->asyncAfter(c.delay, [&] { ran = true; });
    ASSERT_TRUE(queue->sync([] {}).ok());
    EXPECT_EQ(ran.load(), c.runsSoon);
    // Destroying the queue with the far block pending neither hangs nor runs it.
    queue.reset();
    EXPECT_EQ(ran.load(), c.runsSoon);
  }
}

TEST(SerialQueue, DestructionRunsDueBlocksAndDropsFutureOnes) {
  // Signals when the queue lets go of a block it never ran.
  struct Dropped {
    // Shared by all copies, since storing the block in the queue copies its captures. The declared
    // copy constructor and destructor suppress the implicit move, so a move copies as well and no
    // marker is left with an empty signal.
    std::shared_ptr<std::promise<void>> signal = std::make_shared<std::promise<void>>();
    Dropped() = default;
    Dropped(const Dropped&) = default;
    ~Dropped() {
      // The member is still alive while the destructor's body runs, so a count of 1 means this is
      // the last copy. Setting the promise from an earlier copy would signal too soon, and a
      // second set_value would throw.
      if (signal.use_count() == 1) signal->set_value();
    }
  };
  auto clock = std::make_shared<FakeClock>();
  auto queue = SerialQueue::create("test.teardown", clock);
  std::atomic<int> due{0};
  std::atomic<bool> future{false};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // The first block holds the queue until it has dropped the last reference
  // itself, so the queue stops with all of the blocks below still waiting.
  queue->async([q = queue, open]() mutable {
    // Held here until the test has let go of its reference, which makes the reset below the last
    // one.
    open.wait();
    q.reset();
  });
  for (int i = 0; i < 100; ++i) queue->async([&] { due.fetch_add(1); });
  std::future<void> gone;
  {
    // The inner scope ends the test's own marker, so after it the remaining copies belong to the
    // delayed block and the signal depends on the queue alone.
    Dropped marker;
    gone = marker.signal->get_future();
    queue->asyncAfter(10, [&future, marker] { future = true; });
  }
  // The reference must go before the gate opens. In the other order the block might reset its copy
  // first, and the queue would then be destroyed on the test's thread.
  queue.reset();
  gate.set_value();
  // Becomes ready when the delayed block is destroyed. The count read next relies on the 100 due
  // blocks having run before that.
  ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(due.load(), 100);
  EXPECT_FALSE(future.load());
}

TEST(SerialQueue, TheLastReferenceMayBeDroppedOnTheQueueItself) {
  auto queue = SerialQueue::create("test.self-release");
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> done;
  auto finished = done.get_future();
  queue->async([q = queue, open, &done]() mutable {
    open.wait();  // until the test has dropped its own reference
    q.reset();    // destroys the queue from its own thread
    // Reached only if the running block and its captures outlive the queue they were posted to.
    done.set_value();
  });
  queue.reset();
  gate.set_value();
  EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
}

TEST(Background, RunsBlocksConcurrentlyAndRefusesSyncOnItself) {
  // Two blocks that each wait for the other only finish with two threads.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> finished{0};
  auto meet = [&] {
    std::unique_lock<std::mutex> lock(m);
    ++arrived;
    cv.notify_all();
    // The wait releases the lock, which lets the second block arrive. On a single thread the first
    // block would time out with arrived at 1, the second would then find 2, and finished would end
    // at 1.
    if (cv.wait_for(lock, 5s, [&] { return arrived == 2; })) finished.fetch_add(1);
    // This second notification is for the test's thread, which waits on the same condition
    // variable for finished to reach 2.
    cv.notify_all();
  };
  background().async(meet);
  background().async(meet);
  {
    std::unique_lock<std::mutex> lock(m);
    // Longer than the 5 seconds the blocks allow themselves, so a failed meeting ends in the
    // blocks before it ends here.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished.load() == 2; }));
  }

  std::optional<Result<void>> inner;
  bool current = false;
  ASSERT_TRUE(background()
                  .sync([&] {
                    current = background().isCurrent();
                    inner = background().sync([] {});
                  })
                  .ok());
  EXPECT_TRUE(current);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->error().code, kDispatchErrorSyncOnCurrent);
  EXPECT_FALSE(background().isCurrent());
}

// Quitting stops every queue of the process, so it runs in a process of its
// own (a fresh one: the background pool's threads do not survive a fork).
// Work that is due and the work it posts runs within the bound; a block
// still running at the bound runs to its end; what is left is dropped and
// counted (delayed blocks are not counted); afterwards posts are dropped
// and a sync fails at once.
void quitAndReport() {
  auto feeder = SerialQueue::create("quit.feeder");
  auto sink = SerialQueue::create("quit.sink");
  auto slow = SerialQueue::create("quit.slow");
  std::atomic<int> sunk{0};
  for (int i = 0; i < 100; ++i) {
    // The sink's blocks exist only once the feeder has run, so a count of 100 shows that work
    // posted during the drain is drained as well.
    feeder->async([&] { sink->async([&] { ++sunk; }); });
  }
  std::promise<void> slowStarted;
  std::atomic<bool> slowEnded{false};
  slow->async([&] {
    slowStarted.set_value();
    std::this_thread::sleep_for(400ms);
    slowEnded = true;
  });
  // Makes sure that the slow block is running, not merely queued, when the quit begins.
  slowStarted.get_future().wait();
  std::atomic<int> ranAfterBound{0};
  // These five wait behind the running block and make up the 5 in the expected text; the delayed
  // block after them is not part of it.
  for (int i = 0; i < 5; ++i) slow->async([&] { ++ranAfterBound; });
  slow->asyncAfter(60, [&] { ++ranAfterBound; });

  const auto started = std::chrono::steady_clock::now();
  // The bound of 0.1 seconds passes while the slow block still has most of its 400 ms to sleep.
  const std::vector<StoppedQueue> stopped = quitSerialQueues(0.1);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::atomic<bool> ranAfterQuit{false};
  sink->async([&] { ranAfterQuit = true; });
  background().async([&] { ranAfterQuit = true; });
  SerialQueue::create("quit.late")->async([&] { ranAfterQuit = true; });
  const auto sync = feeder->sync([] {});
  // Gives a block that was wrongly accepted time to run before the report is put together.
  std::this_thread::sleep_for(50ms);

  std::string report = "sunk " + std::to_string(sunk.load()) + ", slow ended " + (slowEnded ? "yes" : "no") +
                       ", ran after bound " + std::to_string(ranAfterBound.load()) + ", ran after quit " +
                       (ranAfterQuit ? "yes" : "no") + ", sync " +
                       (sync ? std::string("ok") : std::to_string(sync.error().code)) +
                       ", waited for the slow block " + (took >= 0.3 ? "yes" : "no") + ", stopped";
  for (const auto& queue : stopped) report += " " + queue.label + ":" + std::to_string(queue.droppedBlocks);
  report += " end";
  // The death test matches its pattern against stderr, so the whole outcome goes there as one
  // line.
  std::fprintf(stderr, "%s\n", report.c_str());
  std::exit(0);
}

TEST(SerialQueueDeathTest, QuittingDrainsDueWorkWithinTheBoundThenStopsEveryQueueBetweenTwoBlocks) {
  // In this style the child starts the test binary anew and runs only this test up to the
  // EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitAndReport(), ::testing::ExitedWithCode(0),
              "sunk 100, slow ended yes, ran after bound 0, ran after quit no, sync 2, waited for the slow block yes, "
              "stopped quit.slow:5 end");
}

}  // namespace
}  // namespace platform::dispatch
