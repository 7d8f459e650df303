#pragma once
// Sends the hits that tags queued, in cycles while the application is in
// the foreground: up to 40 hits not tried in the last two minutes, only when
// the tag manager's host is reachable, all at once; the ones that succeeded
// are deleted, the others marked as tried; the next cycle comes 120 s after
// the end of one, or at once when new hits are reported (start) or the
// application resigns active. A running cycle is covered by a background
// task. Every state change runs on the manager's queue.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "zizerovuvu/TAGEnvironment.h"
#include "zizerovuvu/TAGHitStore.h"
#include "zizerovuvu/TAGNetReachability.h"

namespace zizerovuvu {

inline constexpr int kTAGDispatchHitLimit = 40;
inline constexpr double kTAGDispatchDelay = 120;

class TAGDispatchScheduler : public std::enable_shared_from_this<TAGDispatchScheduler> {
 public:
  enum State : unsigned { kNotStarted = 1, kIdle = 2, kDispatching = 3, kDelayed = 4 };

  static std::shared_ptr<TAGDispatchScheduler> create(std::shared_ptr<platform::dispatch::Executor> queue,
                                                      std::shared_ptr<TAGHitStore> hitStore,
                                                      const TAGEnvironment& environment);

  // Each hands its work to the queue and returns at once.
  void start();
  void beginCycle();

  // Read on the queue.
  unsigned state() const { return state_; }
  bool useBackgroundTasks() const { return useBackgroundTasks_; }
  bool appInBackground() const { return appInBackground_; }

  TAGDispatchScheduler(std::shared_ptr<platform::dispatch::Executor> queue, std::shared_ptr<TAGHitStore> hitStore,
                       const TAGEnvironment& environment);

 private:
  void startOnQueue();
  void beginCycleOnQueue();
  void queueDelayedDispatch();
  void checkHitStore();
  void handleHitStoreResults(std::optional<std::vector<TAGHit>> hits);
  void sendHits(std::vector<TAGHit> hits);
  void markDispatchStart();
  void markDispatchEnd();
  void observeApplication();

  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::shared_ptr<TAGHitStore> hitStore_;
  TAGEnvironment environment_;
  unsigned state_ = kNotStarted;
  bool useBackgroundTasks_ = true;
  bool appInBackground_ = false;
  platform::uikit::BackgroundTaskIdentifier backgroundTaskIdentifier_ = platform::uikit::BackgroundTaskInvalid;
  std::set<std::uint64_t> pendingDelayedDispatchFlags_;
  std::uint64_t nextFlag_ = 1;
  std::shared_ptr<TAGNetReachability> reachability_;
  bool observing_ = false;
  platform::NotificationCenter::Observer resignObserver_;
  platform::NotificationCenter::Observer foregroundObserver_;
};

}  // namespace zizerovuvu
