/*
 * Runs dispatch cycles: it fetches stored hits, waits for a network status, sends the hits,
 * records the outcome in the store and sets a delay before the next round. State lives on the
 * scheduler's queue and goes from idle to dispatching to delayed and back to dispatching. A cycle
 * ends by calling markDispatchEnd and then beginCycleOnQueue, which still sees kDispatching and so
 * sets the delay. start has to come first, and app notifications pause and resume the loop.
 */
#include "zizerovuvu/TAGDispatchScheduler.h"

#include "zizerovuvu/TAGHitSender.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {

TAGDispatchScheduler::TAGDispatchScheduler(std::shared_ptr<platform::dispatch::Executor> queue,
                                           std::shared_ptr<TAGHitStore> hitStore, const TAGEnvironment& environment)
    : queue_(std::move(queue)), hitStore_(std::move(hitStore)), environment_(environment) {
  const platform::Value* exits = environment_.bundle.objectForInfoDictionaryKey("UIApplicationExitsOnSuspend");
  // A missing key leaves background tasks on; only a true value turns them off, and with them the
  // watching of app notifications.
  useBackgroundTasks_ = !(exits && exits->boolValue());
}

std::shared_ptr<TAGDispatchScheduler> TAGDispatchScheduler::create(std::shared_ptr<platform::dispatch::Executor> queue,
                                                                   std::shared_ptr<TAGHitStore> hitStore,
                                                                   const TAGEnvironment& environment) {
  // Shared ownership is required: weak_from_this is empty on an object not held by a shared_ptr,
  // and the posted tasks would then do nothing.
  return std::make_shared<TAGDispatchScheduler>(std::move(queue), std::move(hitStore), environment);
}

void TAGDispatchScheduler::start() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startOnQueue();
  });
}

void TAGDispatchScheduler::beginCycle() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->beginCycleOnQueue();
  });
}

void TAGDispatchScheduler::startOnQueue() {
  switch (state_) {
    case kNotStarted:
      // Must change before the cycle begins, since beginCycleOnQueue refuses to run in
      // kNotStarted.
      state_ = kIdle;
      if (useBackgroundTasks_) observeApplication();
      beginCycleOnQueue();
      break;
    case kDelayed:
      // Brings the waiting cycle forward instead of letting its delay run out.
      beginCycleOnQueue();
      break;
    default:
      TAGLogger::verbose("TAGDispatchScheduler ignored start call. dispatch cycle in progress.");
      break;
  }
}

void TAGDispatchScheduler::observeApplication() {
  if (observing_ || !environment_.notificationCenter) return;
  observing_ = true;
  std::weak_ptr<TAGDispatchScheduler> weak = weak_from_this();
  resignObserver_ = environment_.notificationCenter->addObserver(
      platform::uikit::UIApplicationWillResignActiveNotification, nullptr, [weak](const platform::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        // State is touched on the scheduler's queue alone, so the notification handler only posts.
        self->queue_->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          // The waiting cycle runs now, under a background task.
          if (self->state_ == kDelayed) self->beginCycleOnQueue();
          // Raised in a later task, after the waiting cycle has begun; with the flag already up,
          // beginCycleOnQueue would park that cycle instead of running it.
          self->queue_->async([weak] {
            if (auto self = weak.lock()) self->appInBackground_ = true;
          });
        });
      });
  foregroundObserver_ = environment_.notificationCenter->addObserver(
      platform::uikit::UIApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          self->appInBackground_ = false;
          if (self->state_ == kDispatching) {
            // The running cycle schedules the next one when it ends; starting
            // another now would fetch and send its hits a second time.
            TAGLogger::verbose("TAGDispatchScheduler ignored start call. dispatch cycle in progress.");
            return;
          }
          // The observer is added only after start, so the state is idle or delayed here. A cycle
          // parked in the background has no timer, and this is what gets it going again.
          self->state_ = kIdle;
          self->beginCycleOnQueue();
        });
      });
}

void TAGDispatchScheduler::beginCycleOnQueue() {
  // Cancels a timer still under way: when it fires it no longer finds its flag and stops, so two
  // chains of cycles cannot run side by side.
  pendingDelayedDispatchFlags_.clear();
  if (appInBackground_) {
    TAGLogger::verbose("TAGDispatchScheduler ignored beginCycle. App is not in foreground.");
    // Parked without a timer, waiting for the app to return to the foreground.
    state_ = kDelayed;
    return;
  }
  switch (state_) {
    case kNotStarted:
      TAGLogger::error("TAGDispatchScheduler beginCycle called before start");
      break;
    case kIdle:
    case kDelayed:
      checkHitStore();
      break;
    case kDispatching:
      // The usual end of a cycle arrives here, as markDispatchEnd leaves the state at
      // kDispatching.
      queueDelayedDispatch();
      break;
  }
}

void TAGDispatchScheduler::queueDelayedDispatch() {
  if (state_ == kDelayed) {
    TAGLogger::error("TAGDispatchScheduler unexpected call to queueDelayedDispatch while in delayed dispatch");
    return;
  }
  state_ = kDelayed;
  // Each timer has its own number. If timer 7 is pending when start is called, the set is cleared
  // and the next delay stores 8; timer 7 then fires, erases nothing and returns, while 8 goes
  // ahead.
  const std::uint64_t flag = nextFlag_++;
  pendingDelayedDispatchFlags_ = {flag};
  queue_->asyncAfter(kTAGDispatchDelay, [weak = weak_from_this(), flag] {
    auto self = weak.lock();
    if (!self || !self->pendingDelayedDispatchFlags_.erase(flag)) return;
    self->beginCycleOnQueue();
  });
}

void TAGDispatchScheduler::checkHitStore() {
  if (state_ == kDispatching) {
    TAGLogger::error("TAGDispatchScheduler checkHitStore method called when already running");
    return;
  }
  // Set before the fetch, because handleHitStoreResults drops results that arrive in another
  // state. The background task also begins first, so that it covers the whole cycle.
  state_ = kDispatching;
  markDispatchStart();
  hitStore_->fetchNotRecentlyAttemptedHitsWithLimit(
      kTAGDispatchHitLimit, [weak = weak_from_this()](std::optional<std::vector<TAGHit>> hits) {
        if (auto self = weak.lock()) self->handleHitStoreResults(std::move(hits));
      });
}

void TAGDispatchScheduler::handleHitStoreResults(std::optional<std::vector<TAGHit>> hits) {
  if (state_ != kDispatching) {
    TAGLogger::error("TAGDispatcherScheduler unexpected state during hit store fetch: %lu",
                     static_cast<unsigned long>(state_));
    return;
  }
  // A failed fetch and an empty store are treated alike: there is nothing to send, so the next
  // delay begins.
  if (!hits || hits->empty()) {
    markDispatchEnd();
    beginCycleOnQueue();
    return;
  }
  std::weak_ptr<TAGDispatchScheduler> weak = weak_from_this();
  auto reachability = std::make_shared<TAGNetReachability>(
      environment_.containerHost(),
      [weak, hits = std::move(*hits)](unsigned status) mutable {
        auto self = weak.lock();
        if (!self) return;
        // The hits are moved out on the first status, so the watcher is stopped beforehand; a
        // second status would find an empty list.
        auto watcher = std::move(self->reachability_);
        if (watcher) watcher->stop();
        if (self->state_ != kDispatching) {
          TAGLogger::error("TAGDispatchScheduler unexpected state during reachability fetch: %lu",
                           static_cast<unsigned long>(self->state_));
          return;
        }
        if (status == kTAGNetworkStatusReachable || status == kTAGNetworkStatusReachableViaCellular) {
          self->sendHits(std::move(hits));
        } else {
          self->markDispatchEnd();
          self->beginCycleOnQueue();
        }
      },
      queue_, environment_.reachabilityFlags);
  // Stored before start, as the callback takes the watcher from this member and nothing else here
  // keeps it alive after the method returns.
  reachability_ = reachability;
  if (!reachability->start()) {
    // A watcher that cannot start would never report: count it as no network.
    reachability->setReachabilityStatus(kTAGNetworkStatusNotReachable);
  }
}

void TAGDispatchScheduler::sendHits(std::vector<TAGHit> hits) {
  if (state_ != kDispatching) {
    TAGLogger::error("TAGDispatchScheduler unexpected state during sendHits: %lu", static_cast<unsigned long>(state_));
    return;
  }
  std::weak_ptr<TAGDispatchScheduler> weak = weak_from_this();
  auto sender = std::make_shared<TAGHitSender>(
      std::move(hits),
      [weak](std::vector<TAGHit> successful, std::vector<TAGHit> failed) {
        auto self = weak.lock();
        if (!self) return;
        // The outcome is handled in a task of its own, which checks the state again because it may
        // have changed since sending began.
        self->queue_->async([weak, successful = std::move(successful), failed = std::move(failed)] {
          auto self = weak.lock();
          if (!self) return;
          if (self->state_ != kDispatching) {
            TAGLogger::error("TAGDispatchScheduler unexpected state during sendHits: %lu",
                             static_cast<unsigned long>(self->state_));
            return;
          }
          // Sent hits are deleted and failed ones stay in the store with their attempt recorded.
          // Both calls come before markDispatchEnd, while the background task still gives the app
          // time.
          if (!successful.empty()) self->hitStore_->deleteHits(successful);
          if (!failed.empty()) self->hitStore_->updateFailedHits(failed);
          self->markDispatchEnd();
          self->beginCycleOnQueue();
        });
      },
      environment_.httpClient, queue_);
  sender->send();
}

void TAGDispatchScheduler::markDispatchStart() {
  if (!useBackgroundTasks_ || !environment_.beginBackgroundTask) return;
  std::weak_ptr<TAGDispatchScheduler> weak = weak_from_this();
  backgroundTaskIdentifier_ = environment_.beginBackgroundTask([weak] {
    // Time ran out: give the task back instead of letting it expire.
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak] {
      // Gives back the background task and nothing more: the state stays at kDispatching, and the
      // cycle still finishes through its normal path.
      if (auto self = weak.lock()) self->markDispatchEnd();
    });
  });
}

void TAGDispatchScheduler::markDispatchEnd() {
  // Makes a second call harmless: when the time runs out first and the cycle ends later, the task
  // is ended once.
  if (!useBackgroundTasks_ || backgroundTaskIdentifier_ == platform::uikit::BackgroundTaskInvalid) return;
  if (environment_.endBackgroundTask) environment_.endBackgroundTask(backgroundTaskIdentifier_);
  backgroundTaskIdentifier_ = platform::uikit::BackgroundTaskInvalid;
}

}  // namespace zizerovuvu
