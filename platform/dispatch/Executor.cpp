#include "platform/dispatch/Executor.h"

#include <cmath>
#include <exception>
#include <future>

#include "platform/foundation/Log.h"

namespace platform::dispatch {

namespace {
// About 31 years: far enough to mean "never" and small enough to keep
// every duration conversion finite.
constexpr double kLongestDelay = 1e9;
}  // namespace

double sanitizeDelay(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  if (seconds > kLongestDelay) return kLongestDelay;
  return seconds;
}

bool runBlockLoggingExceptions(const Block& block, const std::string& label) {
  if (!block) return true;
  try {
    block();
    return true;
  } catch (const std::exception& e) {
    logf("exception in block on %s: %s", label.c_str(), e.what());
  } catch (...) {
    logf("exception in block on %s: %s", label.c_str(), "unknown exception");
  }
  return false;
}

Result<void> Executor::sync(Block block) {
  if (isCurrent()) {
    // A caller that ignores the result still leaves a trace of the misuse.
    Error refused{kDispatchErrorDomain, kDispatchErrorSyncOnCurrent,
                  "sync refused: called from the executor it would wait for", {}};
    logLine(refused.description);
    return refused;
  }
  // The promise lives in the posted block: if the executor drops the block
  // without running it, the promise breaks and the wait ends with an error.
  auto done = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> result = done->get_future();
  // Only the posted block may own the promise, or it could never break.
  async([done = std::move(done), block = std::move(block)] {
    try {
      if (block) block();
      done->set_value(Result<void>());
    } catch (const std::exception& e) {
      done->set_value(Error{kDispatchErrorDomain, kDispatchErrorBlockThrew, e.what(), {}});
    } catch (...) {
      done->set_value(
          Error{kDispatchErrorDomain, kDispatchErrorBlockThrew, "unknown exception", {}});
    }
  });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return Error{kDispatchErrorDomain, kDispatchErrorStopped,
                 "sync failed: the executor stopped before the block ran", {}};
  }
}

}  // namespace platform::dispatch
