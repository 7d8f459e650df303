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

// Polls a condition in real time; queues run on their own threads.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return predicate();
}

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
          if (inFlight.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(t, i);
          inFlight.fetch_sub(1);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(queue->sync([] {}).ok());

  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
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

TEST(SerialQueue, DelayedBlocksWaitRealTimeWithTheSystemClock) {
  auto queue = SerialQueue::create("test.delay");
  std::mutex m;
  std::vector<std::string> order;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firedAfter{};
  queue->asyncAfter(0.08, [&] {
    std::lock_guard<std::mutex> lock(m);
    firedAfter = std::chrono::steady_clock::now() - start;
    order.push_back("delayed");
  });
  queue->async([&] {
    std::lock_guard<std::mutex> lock(m);
    order.push_back("immediate");
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size() == 2;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"immediate", "delayed"}));
  EXPECT_GE(firedAfter, 80ms);
}

TEST(SerialQueue, DelayedBlocksBecomeDueWhenAFakeClockAdvances) {
  auto clock = std::make_shared<FakeClock>();
  auto queue = SerialQueue::create("test.fake", clock);
  std::mutex m;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(name);
    };
  };
  auto count = [&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size();
  };
  queue->asyncAfter(3600, record("hour"));
  queue->asyncAfter(60, record("minute-1"));
  queue->asyncAfter(60, record("minute-2"));

  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count(), 0u) << "real time must not make fake-clock work due";

  clock->advance(59.5);
  ASSERT_TRUE(queue->sync([] {}).ok());
  EXPECT_EQ(count(), 0u);

  clock->advance(0.5);
  ASSERT_TRUE(eventually([&] { return count() == 2; }));
  clock->advance(3600);
  ASSERT_TRUE(eventually([&] { return count() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"minute-1", "minute-2", "hour"}));
}

TEST(SerialQueue, OddDelaysAreSafe) {
  struct Case {
    const char* name;
    double delay;
    bool runsSoon;
  };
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
  auto clock = std::make_shared<FakeClock>();
  auto queue = SerialQueue::create("test.teardown", clock);
  std::atomic<int> due{0};
  std::atomic<bool> future{false};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  queue->async([open] { open.wait(); });  // holds the queue while we post
  for (int i = 0; i < 100; ++i) queue->async([&] { due.fetch_add(1); });
  queue->asyncAfter(10, [&] { future = true; });

  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    gate.set_value();
  });
  queue.reset();
  releaser.join();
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
    if (cv.wait_for(lock, 5s, [&] { return arrived == 2; })) finished.fetch_add(1);
  };
  background().async(meet);
  background().async(meet);
  ASSERT_TRUE(eventually([&] { return finished.load() == 2; }, 10s));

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

}  // namespace
}  // namespace platform::dispatch
