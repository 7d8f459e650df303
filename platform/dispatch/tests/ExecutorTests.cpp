/*
 * Checks two promises of the executor base: sync returns an error when its block is thrown away,
 * and sanitizeDelay turns each listed input into a finite, non-negative delay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {
namespace {

// An executor that throws away everything posted to it, as one that has
// stopped does.
class DroppingExecutor final : public Executor {
 public:
  // The block is destroyed unrun, which is the only sign a waiting sync gets.
  void async(Block) override {}
  void asyncAfter(double, Block) override {}
  bool isCurrent() const override { return false; }
};

TEST(Executor, SyncOnAnExecutorThatDropsTheBlockEndsWithAnErrorInsteadOfWaiting) {
  DroppingExecutor executor;
  // Runs on its own thread so this one can notice that sync has not returned.
  auto result = std::async(std::launch::async, [&] { return executor.sync([] {}); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "sync waited forever for a block that will never run";
  Result<void> r = result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().domain, kDispatchErrorDomain);
  EXPECT_EQ(r.error().code, kDispatchErrorStopped);
}

TEST(Executor, SanitizeDelayKeepsEveryDelayFiniteAndNonNegative) {
  struct Case {
    double in;
    double out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and negatives become 0; 1e300 is finite yet capped at 1e9, like infinity.
  const Case cases[] = {
      {1.5, 1.5}, {0, 0}, {-2, 0}, {-inf, 0}, {std::nan(""), 0}, {inf, 1e9}, {1e300, 1e9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeDelay(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace platform::dispatch
