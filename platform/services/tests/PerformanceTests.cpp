/*
 * Follows traces from start to stored record: a running trace gathers counters and attributes, and
 * stopping it hands a record with its duration to the service that made it. Time comes from the
 * fixture's clock, so durations can be compared exactly. Launching another service over the same
 * fixture shows what survives a restart. Traces that have no name, were never started or ran while
 * collection was off leave no record.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/services/VOVPerformance.h"
#include "support/ServicesTestSupport.h"

namespace {

using platform::Dictionary;
using platform::Value;
using services::VOVPerformance;

class PerformanceTest : public ::testing::Test {
 protected:
  std::shared_ptr<VOVPerformance> launch() {
    return std::make_shared<VOVPerformance>(fixture.context("ZidediriPerformance"));
  }
  services::testing::ServiceFixture fixture;
};

TEST_F(PerformanceTest, StoppedTraceIsRecordedWithItsCountersAttributesAndDuration) {
  auto performance = launch();
  auto trace = performance->traceWithName("checkout");
  const double startedAt = fixture.clock->now();
  trace->start();
  for (int i = 0; i < 3; ++i) trace->incrementMetric("items", 1);
  trace->incrementMetric("bytes", 500);
  // The setters take the value first and the name second, the reverse of incrementMetric.
  trace->setIntValue(9, "retries");
  trace->setValue("card", "method");
  trace->setValue("gone", "temporary");
  trace->removeAttribute("temporary");
  EXPECT_EQ(trace->valueForIntMetric("items"), 3);
  // A counter that was never touched reads as 0, whereas a missing attribute reads as an empty
  // optional.
  EXPECT_EQ(trace->valueForIntMetric("never"), 0);
  EXPECT_EQ(trace->valueForAttribute("method"), "card");
  EXPECT_FALSE(trace->valueForAttribute("temporary"));

  fixture.clock->advance(2.5);
  // Starting again keeps the running trace as it is.
  trace->start();
  // 2.5 + 0.5 = 3.0 seconds since the first start; had the second start reset the trace, the
  // duration would be 0.5.
  fixture.clock->advance(0.5);
  EXPECT_TRUE(trace->isRunning());
  trace->stop();
  EXPECT_FALSE(trace->isRunning());
  // After stop nothing changes and nothing more is recorded.
  trace->incrementMetric("items", 1);
  fixture.clock->advance(10);
  trace->stop();
  EXPECT_DOUBLE_EQ(trace->duration(), 3.0);

  auto records = performance->recordedTraces();
  ASSERT_EQ(records.size(), 1u);
  // The record still shows 3 items and 3.0 seconds, although an increment, ten more seconds and
  // another stop followed the first stop.
  EXPECT_EQ(Value(records[0]), Value(Dictionary{{"name", "checkout"},
                                                {"startTime", startedAt},
                                                {"duration", 3.0},
                                                {"counters", Dictionary{{"bytes", 500}, {"items", 3}, {"retries", 9}}},
                                                {"attributes", Dictionary{{"method", "card"}}}}));
}

TEST_F(PerformanceTest, CollectionSwitchIsKeptAcrossRestartsAndStopsRecording) {
  {
    auto performance = launch();
    EXPECT_TRUE(performance->isDataCollectionEnabled());
    performance->setDataCollectionEnabled(false);
    auto trace = performance->traceWithName("quiet");
    trace->start();
    trace->stop();
    EXPECT_TRUE(performance->recordedTraces().empty());
  }
  // The first service went out of scope with the block above, so the switch read here was loaded
  // from storage.
  auto performance = launch();
  EXPECT_FALSE(performance->isDataCollectionEnabled());
  performance->setDataCollectionEnabled(true);
  auto trace = performance->traceWithName("loud");
  trace->start();
  trace->stop();
  // Just the loud trace is there: the quiet one was not held back to be recorded once collection
  // came on again.
  EXPECT_EQ(launch()->recordedTraces().size(), 1u) << "records are kept in the data folder";
}

TEST_F(PerformanceTest, TracesThatCannotBeRecordedAndTheNewestKept) {
  auto performance = launch();
  auto unnamed = performance->traceWithName("");
  unnamed->start();
  unnamed->stop();
  performance->traceWithName("never started")->stop();
  EXPECT_TRUE(performance->recordedTraces().empty());

  // Five more than the limit, so t0 to t4 are dropped as the oldest and t5 becomes the first
  // record.
  const std::size_t total = services::kVOVPerformanceMaxRecords + 5;
  for (std::size_t i = 0; i < total; ++i) {
    auto trace = performance->traceWithName("t" + std::to_string(i));
    trace->start();
    trace->stop();
  }
  auto records = performance->recordedTraces();
  ASSERT_EQ(records.size(), services::kVOVPerformanceMaxRecords);
  EXPECT_EQ(Value(records.front()).find("name")->stringValue(), "t5");
  EXPECT_EQ(Value(records.back()).find("name")->stringValue(), "t" + std::to_string(total - 1));
}

TEST_F(PerformanceTest, CountersTouchedFromManyThreadsLoseNothing) {
  auto performance = launch();
  auto trace = performance->traceWithName("busy");
  trace->start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The trace can be captured by reference since every thread is joined before it goes away.
    threads.emplace_back([&trace, t] {
      for (int i = 0; i < 2000; ++i) {
        trace->incrementMetric("hits", 1);
        trace->setValue(std::to_string(i), "thread" + std::to_string(t));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  trace->stop();
  // 8 threads times 2000 increments; a single lost update would lower the sum. Each thread keeps
  // rewriting one attribute of its own, which leaves 8.
  EXPECT_EQ(trace->valueForIntMetric("hits"), 16000);
  EXPECT_EQ(trace->attributes().size(), 8u);
}

}  // namespace
