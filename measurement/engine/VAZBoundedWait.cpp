/*
 * Lets one thread wait, up to a limit, for a flag that another sets, with flag, mutex and
 * condition variable in one shared block.
 */
#include "measurement/engine/VAZBoundedWait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/MainLoop.h"

namespace measurement {

struct VAZBoundedWait::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

VAZBoundedWait::VAZBoundedWait() : state_(std::make_shared<State>()) {}

void VAZBoundedWait::signal() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->signalled = true;
  }
  state_->changed.notify_all();
}

bool VAZBoundedWait::waitForSeconds(double seconds) const {
  seconds = platform::dispatch::sanitizeDelay(seconds);
  // The predicate owns its own reference to the state and takes the lock on each check.
  auto signalled = [state = state_] {
    std::lock_guard lock(state->mutex);
    return state->signalled;
  };
  if (platform::dispatch::isMainThread()) return platform::dispatch::runUntil(signalled, seconds);
  std::unique_lock lock(state_->mutex);
  // The flag is tested before sleeping and is not reset, so an earlier signal returns at once.
  return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [this] { return state_->signalled; });
}

}  // namespace measurement
