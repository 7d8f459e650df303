/*
 * Takes a container from unloaded to ready or failed and lets the load state decide whether an
 * event is stored, held in memory, evaluated or passed back. Entry points post to the container's
 * queue, and the state, runtime and holding list are used there without a lock. A good load runs
 * from startLoading through the loader's callback to dataArrived, then through the hit store's
 * fetch to replay; a failed one branches off in dataArrived and ends in replayAfterFailure. Posted
 * tasks and callbacks hold weak pointers, so they do nothing once the container is gone.
 */
#include "zizerovuvu/TAGContainer.h"

#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {

TAGContainer::TAGContainer(std::string containerId, std::shared_ptr<TAGHitStore> hitStore,
                           std::shared_ptr<TAGDispatchScheduler> dispatchScheduler, const TAGEnvironment& environment)
    : containerId_(std::move(containerId)),
      hitStore_(std::move(hitStore)),
      dispatchScheduler_(std::move(dispatchScheduler)),
      environment_(environment),
      queue_(environment.makeQueue("ZizErovuvuContainerQueue")) {}

void TAGContainer::load() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startLoading();
  });
}

void TAGContainer::startLoading() {
  // A repeated load finds a later state and returns, so there is one loader per container and a
  // failed load is not retried.
  if (loadState_ != kNew) return;
  loadState_ = kLoading;
  // The container owns the loader and the loader keeps this callback; a strong pointer here would
  // tie them in a cycle until the callback is released.
  std::weak_ptr<TAGContainer> weak = weak_from_this();
  containerLoader_ = std::make_shared<TAGContainerLoader>(
      containerId_,
      [weak](std::optional<std::string> data, std::optional<std::string> errorMessage) {
        if (auto self = weak.lock()) self->handleLoadOfContainerData(std::move(data), std::move(errorMessage));
      },
      environment_);
  containerLoader_->start();
}

void TAGContainer::processEvent(const TAGPendingEvent& event) {
  queue_->async([weak = weak_from_this(), event] {
    if (auto self = weak.lock()) self->routeEvent(event);
  });
}

void TAGContainer::routeEvent(const TAGPendingEvent& event) {
  switch (loadState_) {
    case kNew:
    case kLoading:
      // This covers events that come before load is called as well as those during the download.
      hitStore_->addPendingEvent(event);
      break;
    case kDataHandled:
      // The stored events have already been asked for, so an event added to the store now could
      // miss that fetch and then be wiped by clearPendingEvents in replay.
      temporaryEventHolding_.push_back(event);
      break;
    case kReady:
      // The runtime exists here: kReady is set by replay, which is reached through the branch of
      // dataArrived that creates it.
      runtime_->evaluateEvent(event);
      break;
    case kFailed:
      if (event.allowPassthrough()) forwardEvent(event);
      break;
  }
}

void TAGContainer::handleLoadOfContainerData(std::optional<std::string> data, std::optional<std::string> errorMessage) {
  // The loader calls this from its own queue, hence the hop. The lambda is mutable so that the
  // strings can be moved out again instead of copied.
  queue_->async([weak = weak_from_this(), data = std::move(data), errorMessage = std::move(errorMessage)]() mutable {
    if (auto self = weak.lock()) self->dataArrived(std::move(data), std::move(errorMessage));
  });
}

void TAGContainer::dataArrived(std::optional<std::string> data, std::optional<std::string> errorMessage) {
  // Set before the fetch is requested, so that events routed from here on go to memory and not
  // into the store being read.
  loadState_ = kDataHandled;
  std::weak_ptr<TAGContainer> weak = weak_from_this();
  if (data && !errorMessage) {
    runtime_ = std::make_unique<TAGRuntime>(containerId_, *data, hitStore_, dispatchScheduler_, environment_,
                                            TAGRuntime::runtimeScript(environment_.bundle));
    hitStore_->fetchPendingEventsToCallback([weak](std::optional<std::vector<TAGPendingEvent>> events) {
      if (auto self = weak.lock()) self->handleLoadOfPendingEvents(std::move(events));
    });
  } else {
    TAGLogger::error("Loading container failed: %s", errorMessage.value_or("no data").c_str());
    hitStore_->fetchPendingEventsToCallback([weak](std::optional<std::vector<TAGPendingEvent>> events) {
      if (auto self = weak.lock()) self->handleFailedContainerLoadWithPendingEvents(std::move(events));
    });
  }
  containerLoader_.reset();
}

void TAGContainer::handleLoadOfPendingEvents(std::optional<std::vector<TAGPendingEvent>> events) {
  queue_->async([weak = weak_from_this(), events = std::move(events)]() mutable {
    if (auto self = weak.lock()) self->replay(std::move(events));
  });
}

void TAGContainer::replay(std::optional<std::vector<TAGPendingEvent>> events) {
  runtime_->evaluateEvent(TAGPendingEvent("tagm.load", "tagm", std::nullopt, environment_.clock->now(), false));
  if (events) {
    for (const auto& event : *events) runtime_->evaluateEvent(event);
  }
  // Clearing after the loop means that a process that dies midway finds the stored events again,
  // at the price of evaluating some twice.
  hitStore_->clearPendingEvents();
  auto held = std::move(temporaryEventHolding_);
  // A moved-from vector has unspecified contents; the clear makes it empty for certain.
  temporaryEventHolding_.clear();
  for (const auto& event : held) runtime_->evaluateEvent(event);
  if (dispatchScheduler_) dispatchScheduler_->start();
  // Set last, in the same task as the replay: events posted meanwhile wait on the queue and are
  // evaluated after the older ones.
  loadState_ = kReady;
}

void TAGContainer::handleFailedContainerLoadWithPendingEvents(std::optional<std::vector<TAGPendingEvent>> events) {
  queue_->async([weak = weak_from_this(), events = std::move(events)]() mutable {
    if (auto self = weak.lock()) self->replayAfterFailure(std::move(events));
  });
}

// Keeps the order of replay, stored events before held ones, but without a runtime: events that do
// not allow passthrough are dropped.
void TAGContainer::replayAfterFailure(std::optional<std::vector<TAGPendingEvent>> events) {
  if (events) {
    for (const auto& event : *events) {
      if (event.allowPassthrough()) forwardEvent(event);
    }
  }
  hitStore_->clearPendingEvents();
  auto held = std::move(temporaryEventHolding_);
  temporaryEventHolding_.clear();
  for (const auto& event : held) {
    if (event.allowPassthrough()) forwardEvent(event);
  }
  loadState_ = kFailed;
}

void TAGContainer::forwardEvent(const TAGPendingEvent& event) {
  if (!environment_.analytics) return;
  // The event's own timestamp is passed on, so one replayed late is still logged with the time it
  // carries.
  environment_.analytics->logEventWithOrigin(event.origin(), true, event.name(), event.parameters(), event.timestamp(),
                                             true, true);
}

}  // namespace zizerovuvu
