#pragma once
// An executor runs blocks: FIFO for async, by due time for asyncAfter.

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Error.h"

namespace platform::dispatch {

inline constexpr const char* kDispatchErrorDomain = "platform.dispatch";

enum DispatchErrorCode : std::int64_t {
  // sync was called from a block already running on the same executor.
  kDispatchErrorSyncOnCurrent = 1,
  // The executor stopped before the block could run.
  kDispatchErrorStopped = 2,
  // The block threw; the description carries what().
  kDispatchErrorBlockThrew = 3,
};

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs the block later, after every block posted before it.
  virtual void async(Block block) = 0;
  // Runs the block once `seconds` have passed on the executor's clock.
  // Negative or non-finite delays count as zero.
  virtual void asyncAfter(double seconds, Block block) = 0;
  // True while the calling code runs on this executor.
  virtual bool isCurrent() const = 0;

  // Runs the block on the executor and waits for it. Called from the
  // executor itself it would wait for itself forever, so it is refused with
  // an Error instead (and the block does not run). An exception thrown by
  // the block comes back as an Error too.
  virtual Result<void> sync(Block block);
};

// Replaces a negative, NaN or infinite delay by something safe to wait for.
double sanitizeDelay(double seconds);

// Runs a block, catching and logging anything it throws as
// "exception in block on <label>: <what>". Returns false if it threw.
bool runBlockLoggingExceptions(const Block& block, const std::string& label);

}  // namespace platform::dispatch
