#pragma once
// One loaded tag container: its load state, its loader and runtime, and
// what happens to each analytics event before, during and after loading.
// Events that come while the container loads are kept in the hit store (so
// they survive a relaunch), those that come while the stored ones are read
// back wait in memory; after a successful load the container's own
// "tagm.load" event runs first, then the stored events, then the held ones.
// After a failed load, intercepted events are handed straight back to the
// engine. Every state change and event runs on the container's own queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zizerovuvu/TAGContainerLoader.h"
#include "zizerovuvu/TAGDispatchScheduler.h"
#include "zizerovuvu/TAGHitStore.h"
#include "zizerovuvu/TAGRuntime.h"

namespace zizerovuvu {

class TAGContainer : public std::enable_shared_from_this<TAGContainer> {
 public:
  enum LoadState : unsigned { kNew = 1, kLoading = 2, kDataHandled = 3, kReady = 4, kFailed = 5 };

  TAGContainer(std::string containerId, std::shared_ptr<TAGHitStore> hitStore,
               std::shared_ptr<TAGDispatchScheduler> dispatchScheduler, const TAGEnvironment& environment);

  // Each hands its work to the container's queue.
  void load();
  void processEvent(const TAGPendingEvent& event);
  void handleLoadOfContainerData(std::optional<std::string> data, std::optional<std::string> errorMessage);
  void handleLoadOfPendingEvents(std::optional<std::vector<TAGPendingEvent>> events);
  void handleFailedContainerLoadWithPendingEvents(std::optional<std::vector<TAGPendingEvent>> events);
  // Logs the event back to the engine, past its interceptor.
  void forwardEvent(const TAGPendingEvent& event);

  const std::string& containerId() const { return containerId_; }
  // Read on the container's queue.
  unsigned loadState() const { return loadState_; }
  TAGRuntime* runtime() const { return runtime_.get(); }
  const std::shared_ptr<platform::dispatch::Executor>& queue() const { return queue_; }

 private:
  void startLoading();
  void routeEvent(const TAGPendingEvent& event);
  void dataArrived(std::optional<std::string> data, std::optional<std::string> errorMessage);
  void replay(std::optional<std::vector<TAGPendingEvent>> events);
  void replayAfterFailure(std::optional<std::vector<TAGPendingEvent>> events);

  std::string containerId_;
  std::shared_ptr<TAGHitStore> hitStore_;
  std::shared_ptr<TAGDispatchScheduler> dispatchScheduler_;
  TAGEnvironment environment_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
  unsigned loadState_ = kNew;
  std::unique_ptr<TAGRuntime> runtime_;
  std::shared_ptr<TAGContainerLoader> containerLoader_;
  std::vector<TAGPendingEvent> temporaryEventHolding_;
};

}  // namespace zizerovuvu
