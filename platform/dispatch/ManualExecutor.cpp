/*
 * Keeps posted blocks in a map ordered by due uptime, then by a sequence number, and runs them on
 * whichever thread pumps the executor. The pumping calls, runUntilIdle, advance and sync, all end
 * up in runDue, which takes blocks from the front one at a time. Time comes from the shared
 * FakeClock, which advance moves. The mutex guards the map and the counter but is released while a
 * block runs, so a block may post more work or pump again.
 */
#include "platform/dispatch/ManualExecutor.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace platform::dispatch {

struct ManualExecutor::Impl {
  std::string label;
  mutable std::mutex mutex;
  std::map<std::pair<double, std::uint64_t>, Block> items;
  std::uint64_t nextSeq = 0;
};

namespace {
// The innermost executor pumping on this thread. While a nested one runs, isCurrent() of the outer
// one is false.
thread_local const ManualExecutor* tlsRunning = nullptr;

// Restores the running executor of this thread (runs nest across executors).
class RunningScope {
 public:
  explicit RunningScope(const ManualExecutor* executor) : previous_(tlsRunning) {
    tlsRunning = executor;
  }
  ~RunningScope() { tlsRunning = previous_; }

 private:
  const ManualExecutor* previous_;
};
}  // namespace

ManualExecutor::ManualExecutor(std::shared_ptr<FakeClock> clock, std::string label)
    : clock_(clock ? std::move(clock) : std::make_shared<FakeClock>()),
      impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
}

ManualExecutor::~ManualExecutor() = default;

void ManualExecutor::async(Block block) { asyncAfter(0, std::move(block)); }

void ManualExecutor::asyncAfter(double seconds, Block block) {
  if (!block) return;
  seconds = sanitizeDelay(seconds);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->items.emplace(std::make_pair(clock_->uptime() + seconds, impl_->nextSeq++),
                       std::move(block));
}

bool ManualExecutor::isCurrent() const { return tlsRunning == this; }

Result<void> ManualExecutor::sync(Block block) {
  if (isCurrent()) return Executor::sync(std::move(block));  // refused there
  // Shared with the queued block, so both stay valid even if it runs after this call has returned.
  auto ran = std::make_shared<bool>(false);
  auto failure = std::make_shared<std::optional<Error>>();
  async([ran, failure, block = std::move(block)] {
    *ran = true;
    // Caught here because runBlockLoggingExceptions would only log it, and the caller would not
    // get the error.
    try {
      block();
    } catch (const std::exception& e) {
      *failure = Error{kDispatchErrorDomain, kDispatchErrorBlockThrew, e.what(), {}};
    } catch (...) {
      *failure = Error{kDispatchErrorDomain, kDispatchErrorBlockThrew, "unknown exception", {}};
    }
  });
  // Everything posted before the block runs first, as on any executor.
  runUntilIdle();
  if (!*ran) {
    return Error{kDispatchErrorDomain, kDispatchErrorStopped, "sync failed: the block did not run",
                 {}};
  }
  if (*failure) return **failure;
  return {};
}

std::size_t ManualExecutor::runUntilIdle() { return runDue(clock_->uptime()); }

std::size_t ManualExecutor::runDue(double limit) {
  RunningScope scope(this);
  std::size_t count = 0;
  while (true) {
    Block block;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (impl_->items.empty()) break;
      auto first = impl_->items.begin();
      // The clock is read again on each pass: with limit 3, a block that advances the clock to 5
      // makes one due at 5 run in this same call.
      if (first->first.first > std::max(limit, clock_->uptime())) break;
      block = std::move(first->second);
      // Removed before the lock is released, so a nested pump cannot run the same block twice.
      impl_->items.erase(first);
    }
    runBlockLoggingExceptions(block, impl_->label);
    ++count;
  }
  return count;
}

std::size_t ManualExecutor::advance(double seconds) {
  seconds = sanitizeDelay(seconds);
  // Fixed before any block runs. From uptime 100, advance(10) with blocks due at 102.5 and 110
  // steps by 2.5, then 7.5, and leaves no rest.
  const double target = clock_->uptime() + seconds;
  std::size_t count = runUntilIdle();
  while (true) {
    double nextDue;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (impl_->items.empty()) break;
      nextDue = impl_->items.begin()->first.first;
    }
    if (nextDue > target) break;
    double step = nextDue - clock_->uptime();
    if (step > 0) clock_->advance(step);
    // nextDue itself is the limit: uptime + step may round just below it.
    count += runDue(nextDue);
  }
  double rest = target - clock_->uptime();
  if (rest > 0) clock_->advance(rest);
  return count + runUntilIdle();
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->items.size();
}

}  // namespace platform::dispatch
