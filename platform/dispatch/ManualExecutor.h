#pragma once
// A test executor that runs nothing by itself: the test calls runUntilIdle()
// or advance(). Delayed blocks become due when the FakeClock reaches their
// time, so hours of timers run in milliseconds.

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {

class ManualExecutor : public Executor {
 public:
  explicit ManualExecutor(std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(),
                          std::string label = "manual");
  ~ManualExecutor() override;

  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;

  void async(Block block) override;
  void asyncAfter(double seconds, Block block) override;
  // True while runUntilIdle/advance runs a block of this executor.
  bool isCurrent() const override;
  // Refused on the executor itself; otherwise the block is queued and the
  // executor pumped on the calling thread until the block has run.
  Result<void> sync(Block block) override;

  // Runs every block that is due now, in order of due time then posting
  // order, including blocks that become due while it runs. Returns how many
  // blocks ran.
  std::size_t runUntilIdle();
  // Moves the clock forward step by step to each due time up to now+seconds,
  // running the blocks due at each step (so a block sees the clock at its
  // own due time), then runs what is due at the end.
  std::size_t advance(double seconds);

  // Blocks waiting, due or not.
  std::size_t pendingCount() const;
  const std::shared_ptr<FakeClock>& clock() const { return clock_; }

 private:
  // Runs blocks due at or before max(limit, clock uptime).
  std::size_t runDue(double limit);

  struct Impl;
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dispatch
