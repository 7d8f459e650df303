#include "platform/dispatch/Timer.h"

#include <mutex>
#include <utility>

#include "platform/foundation/Log.h"

namespace platform::dispatch {

// Each arming gets a new generation; a run posted for an older generation
// finds it stale and does nothing. The executor's entry holds the state,
// so a timer destroyed with a run pending is safe.
struct Timer::State {
  mutable std::mutex mutex;
  std::uint64_t generation = 0;
  bool scheduled = false;
  Block block;
};

Timer::Timer(Executor& executor, std::string name)
    : executor_(executor), name_(std::move(name)), state_(std::make_shared<State>()) {}

Timer::~Timer() { cancel(); }

void Timer::runAfterDelay(double seconds, Block block) {
  if (!block) {
    // Nothing to run: the request is refused and a pending run stays.
    logf("Timer %s: refused to schedule an empty block", name_.c_str());
    return;
  }
  std::uint64_t generation;
  Block replaced;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    generation = ++state_->generation;
    state_->scheduled = true;
    replaced = std::exchange(state_->block, std::move(block));
  }
  executor_.asyncAfter(seconds, [state = state_, generation] {
    Block block;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!state->scheduled || state->generation != generation) return;
      state->scheduled = false;
      block = std::move(state->block);
      state->block = nullptr;
    }
    block();
  });
}

void Timer::cancel() {
  Block dropped;
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->generation;
  state_->scheduled = false;
  dropped = std::move(state_->block);
  state_->block = nullptr;
}

bool Timer::isScheduled() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->scheduled;
}

}  // namespace platform::dispatch
