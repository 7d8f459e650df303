#pragma once
// A one-shot, cancellable timer bound to an executor. Re-arming it before it
// fires replaces the pending run: the block runs once, at the new time.
// Destroying the timer cancels the pending run (the executor may still hold
// the stale entry; it does nothing when it comes due). The executor must
// outlive the timer.

#include <memory>
#include <string>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {

class Timer {
 public:
  Timer(Executor& executor, std::string name);
  ~Timer();

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // An empty block is refused with a log line; a pending run then stays.
  void runAfterDelay(double seconds, Block block);
  void cancel();
  // True from runAfterDelay until the block starts or the timer is cancelled.
  bool isScheduled() const;

  const std::string& name() const { return name_; }

 private:
  struct State;
  Executor& executor_;
  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
