/*
 * Runs blocks on a worker queue and arms one-shot timers, keeping exceptions thrown by worker
 * blocks inside the closure that runs them. Worker blocks enter through an async or a sync call,
 * which turn an empty block, a throw or a refused wait into a monitor line. An alarm shares its
 * state with the closure it queues through a weak pointer and a generation number, so a closure
 * whose arm was replaced or cancelled does nothing when it comes due. One mutex guards that state
 * and is released before logging and before the caller's block runs.
 */
#include "measurement/storage/VAZScheduler.h"

#include <exception>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"

namespace measurement {
namespace {

// Rethrows the exception being handled to learn its type, so it must be called from inside a catch
// block; with no exception in flight, the bare throw ends the program through std::terminate.
VAZExceptionInfo currentExceptionInfo() {
  try {
    throw;
  } catch (const std::exception& e) {
    return VAZExceptionInfo{"std::exception", e.what(), {}};
  } catch (...) {
    return VAZExceptionInfo{"unknown exception", "a value that is not a std::exception", {}};
  }
}

}  // namespace

// ---- VAZScheduler ----------------------------------------------------------

VAZScheduler::VAZScheduler(std::string label, std::shared_ptr<platform::dispatch::Executor> queue,
                           std::shared_ptr<VAZMonitor> monitor)
    : queue_(queue ? std::move(queue)
                   : std::shared_ptr<platform::dispatch::Executor>(platform::dispatch::SerialQueue::create(label))),
      monitor_(std::move(monitor)) {}

VAZMonitor& VAZScheduler::monitor() const {
  if (monitor_) return *monitor_;
  return *VAZMeasurementLocator::monitor();
}

void VAZScheduler::scheduleOnWorkerQueueBlockID(const std::string& blockID, VAZBlock block) {
  if (!block) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 30005,
                           platform::format("Nil block dispatched asynchronously on worker queue. Block ID=%s.",
                                            blockID.c_str()));
    return;
  }
  // The closure holds its own shared monitor and a copy of the id, because it may run after this
  // scheduler and the caller's string are gone.
  auto monitor = monitor_ ? monitor_ : VAZMeasurementLocator::monitor();
  queue_->async([blockID, block = std::move(block), monitor] {
    try {
      block();
    } catch (...) {
      monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 30000,
                            platform::format("Exception on worker queue. Block ID=%s. Exception", blockID.c_str()),
                            VAZLogContext(currentExceptionInfo()));
    }
  });
}

bool VAZScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, VAZBlock block) {
  if (!block) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 30002,
                           platform::format("Nil block dispatched synchronously on worker queue. Block ID=%s.",
                                            blockID.c_str()));
    return false;
  }
  // Set as the last step of the closure, so it stays false both when the queue refuses the call
  // and when the block throws. Example: a throw logs 30003, then the check after the wait logs
  // 30004 and answers false.
  bool completed = false;
  VAZMonitor& m = monitor();
  // Capturing by reference works because sync waits for the closure, so these locals outlive it.
  auto result = queue_->sync([&] {
    try {
      block();
      completed = true;
    } catch (...) {
      m.logWithLevel(VAZMonitorLevel::ErrorMonitored, 30003,
                     platform::format("Exception on worker queue when processing sync block. Block ID=%s. Exception",
                                      blockID.c_str()),
                     VAZLogContext(currentExceptionInfo()));
    }
  });
  if (!result || !completed) {
    m.logWithLevel(VAZMonitorLevel::WarningMonitored, 30004,
                   platform::format("Synchronous task failed. Block ID=%s", blockID.c_str()));
    return false;
  }
  return true;
}

bool VAZScheduler::checkOnBackgroundThreadWithMethodName(const std::string& methodName, VAZMonitor* monitor) {
  if (!platform::dispatch::isMainThread()) return true;
  VAZMonitor& m = monitor ? *monitor : *VAZMeasurementLocator::monitor();
  m.logWithLevel(VAZMonitorLevel::ErrorMonitored, 30001, platform::format("Method %s should execute on background thread",
                                  methodName.empty() ? "<empty method name>" : methodName.c_str()));
  return false;
}

// ---- VAZAlarm --------------------------------------------------------------

struct VAZAlarm::State {
  std::shared_ptr<platform::dispatch::Executor> queue;
  std::shared_ptr<platform::dispatch::Clock> clock;
  std::shared_ptr<VAZMonitor> monitor;
  std::string name;
  std::mutex mutex;
  std::uint64_t generation = 0;  // bumped by every arm and cancel
  bool active = false;
  // Set and cleared together with active; having a value marks an armed alarm, which is what
  // cancel tests first.
  std::optional<double> scheduledTimestamp;
  VAZBlock block;

  VAZMonitor& log() { return monitor ? *monitor : *VAZMeasurementLocator::monitor(); }

  // Returns without a log line when nothing is armed, so runAfterDelay and the destructor can call
  // it on an idle alarm.
  void cancel() {
    std::unique_lock lock(mutex);
    if (!scheduledTimestamp) return;
    const bool wasActive = active;
    active = false;
    // The closure already queued is not withdrawn; the new number makes fire turn it away.
    ++generation;
    scheduledTimestamp.reset();
    // Moved to a local so that it is destroyed after the unlock: destructors of its captures may
    // call this alarm again, and the mutex is not recursive.
    VAZBlock dropped = std::move(block);
    block = nullptr;
    lock.unlock();
    log().logWithLevel(VAZMonitorLevel::Debug, 2003, name + " canceled");
    if (!wasActive) log().logWithLevel(VAZMonitorLevel::WarningMonitored, 2004, name + " is not active");
  }
};

VAZAlarm::VAZAlarm(std::shared_ptr<platform::dispatch::Executor> queue, std::string name,
                   std::shared_ptr<platform::dispatch::Clock> clock, std::shared_ptr<VAZMonitor> monitor)
    : state_(std::make_shared<State>()), name_(name.empty() ? std::string("Timer") : std::move(name)) {
  state_->queue = std::move(queue);
  state_->clock = clock ? std::move(clock) : platform::dispatch::Clock::system();
  state_->monitor = std::move(monitor);
  state_->name = name_;
}

VAZAlarm::~VAZAlarm() { state_->cancel(); }

void VAZAlarm::runAfterDelay(double seconds, VAZBlock block) {
  // An empty block is refused before the cancel, so a run already pending stays armed.
  if (!block) {
    state_->log().logWithLevel(VAZMonitorLevel::ErrorMonitored, 2000, name_ + " tried to schedule an empty block");
    return;
  }
  state_->cancel();
  const double delay = platform::dispatch::sanitizeDelay(seconds);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    // Example: the first arm gets 1; arming again cancels to 2 and takes 3, so the closure
    // carrying 1 no longer matches.
    generation = ++state_->generation;
    state_->active = true;
    state_->scheduledTimestamp = state_->clock->now() + delay;
    state_->block = std::move(block);
  }
  // A weak pointer keeps a long delay from holding the state and the block's captures alive after
  // the alarm is destroyed.
  std::weak_ptr<State> weak = state_;
  state_->queue->asyncAfter(delay, [weak, generation] {
    if (auto state = weak.lock()) fire(state, generation);
  });
  state_->log().logWithLevel(VAZMonitorLevel::Debug, 2002,
                             name_ + " scheduled to fire in approx. (s)", VAZLogContext(delay));
}

void VAZAlarm::fire(const std::shared_ptr<State>& state, std::uint64_t generation) {
  VAZBlock block;
  {
    std::lock_guard lock(state->mutex);
    if (generation != state->generation || !state->active) return;  // replaced or cancelled
    // Copied out before the cancel below, which empties the stored block.
    block = state->block;
  }
  state->log().logWithLevel(VAZMonitorLevel::Debug, 2001, state->name + " fired");
  // Cancelling first leaves the alarm idle while the block runs, so the block can arm it again;
  // cancelling afterwards would drop that new run. A normal firing therefore logs 2001 and then
  // 2003.
  state->cancel();
  block();
}

void VAZAlarm::cancel() { state_->cancel(); }

bool VAZAlarm::hasActiveTimer() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

std::optional<double> VAZAlarm::scheduledTimestamp() const {
  std::lock_guard lock(state_->mutex);
  return state_->scheduledTimestamp;
}

}  // namespace measurement
