#pragma once
// The measurement worker queue and the engine's named one-shot alarms.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/VAZMonitor.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"

namespace measurement {

using VAZBlock = std::function<void()>;

class VAZScheduler {
 public:
  // A serial queue labelled `label`; tests pass their own executor. The
  // monitor defaults to the process monitor.
  explicit VAZScheduler(std::string label,
                        std::shared_ptr<platform::dispatch::Executor> queue = nullptr,
                        std::shared_ptr<VAZMonitor> monitor = nullptr);

  // Queues the block; an exception it throws is logged with the block id and
  // the queue carries on.
  void scheduleOnWorkerQueueBlockID(const std::string& blockID, VAZBlock block);
  // Runs the block on the worker queue and waits for it. Refused (and
  // logged) when called from the worker queue itself. True when it ran to
  // the end.
  bool dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, VAZBlock block);

  platform::dispatch::Executor& workerQueue() const { return *queue_; }
  const std::shared_ptr<platform::dispatch::Executor>& workerQueuePointer() const { return queue_; }

  // False (and a log line) on the main thread.
  static bool checkOnBackgroundThreadWithMethodName(const std::string& methodName,
                                                    VAZMonitor* monitor = nullptr);

 private:
  VAZMonitor& monitor() const;

  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::shared_ptr<VAZMonitor> monitor_;
};

// A named one-shot timer that runs a block on its queue after a delay.
// Arming it again replaces the pending run; destroying it cancels it.
class VAZAlarm {
 public:
  VAZAlarm(std::shared_ptr<platform::dispatch::Executor> queue, std::string name,
           std::shared_ptr<platform::dispatch::Clock> clock = nullptr,
           std::shared_ptr<VAZMonitor> monitor = nullptr);
  ~VAZAlarm();
  VAZAlarm(const VAZAlarm&) = delete;
  VAZAlarm& operator=(const VAZAlarm&) = delete;

  void runAfterDelay(double seconds, VAZBlock block);
  void cancel();
  bool hasActiveTimer() const;
  // Wall-clock seconds at which the pending run is due.
  std::optional<double> scheduledTimestamp() const;
  const std::string& name() const { return name_; }

 private:
  struct State;
  static void fire(const std::shared_ptr<State>& state, std::uint64_t generation);

  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace measurement
