/*
 * Runs the tag manager from process start to event delivery. At start-up an observer and a named
 * class operation are registered; the operation later builds the shared instance, which looks for
 * a default container and queues its load behind a bounded wait for the launch signal. Two engine
 * hooks turn analytics events into pending events and pass them to the same queue, where each
 * loaded container processes them. The container map and the stores are set up and changed on that
 * queue, so they carry no lock of their own. The launch signal is process-wide state under its own
 * mutex.
 */
#include "zizerovuvu/ZIZErovuvu.h"

#include <chrono>
#include <condition_variable>

#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/uikit/Application.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

// A counting signal rather than a flag: a launch that ends before anyone waits is still
// remembered, and one signal releases one wait.
struct LaunchSignal {
  std::mutex mutex;
  std::condition_variable condition;
  int count = 0;
};

LaunchSignal& launchSignal() {
  static LaunchSignal signal;
  return signal;
}

// Waits for the launch signal; false after the timeout.
bool waitForLaunch(double seconds) {
  LaunchSignal& signal = launchSignal();
  std::unique_lock lock(signal.mutex);
  // The predicate is checked before sleeping and after each wake-up, so an earlier signal returns
  // at once and a spurious wake-up is ignored.
  if (!signal.condition.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return signal.count > 0; })) {
    return false;
  }
  --signal.count;
  return true;
}

}  // namespace

void ZIZErovuvu::load() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so that the observer outlives this lambda.
    static platform::NotificationCenter::Observer observer =
        subscribeToAppNotifications(platform::NotificationCenter::defaultCenter());
    measurement::VAZRuntimeClasses::registerClassOperation("ZIZErovuvu", "initializeSharedInstance",
                                                           [] { ZIZErovuvu::initializeSharedInstance(); });
  });
}

platform::NotificationCenter::Observer ZIZErovuvu::subscribeToAppNotifications(platform::NotificationCenter& center) {
  return center.addObserver(platform::uikit::UIApplicationDidFinishLaunchingNotification, nullptr,
                            [](const platform::Notification& notification) {
                              // The preview link is handled before the signal is given, so a load
                              // released by the signal already finds the preview.
                              if (const platform::Value* url = notification.userInfo.find("UIApplicationLaunchOptionsURLKey");
                                  url && url->isString()) {
                                TAGContainerLoader::processURL(*url->asString());
                              }
                              signalLaunch();
                            });
}

void ZIZErovuvu::signalLaunch() {
  LaunchSignal& signal = launchSignal();
  {
    std::lock_guard lock(signal.mutex);
    ++signal.count;
  }
  signal.condition.notify_all();
}

void ZIZErovuvu::resetLaunchSignalForTesting() {
  std::lock_guard lock(launchSignal().mutex);
  // A signal nobody waited for stays counted and would let a later wait through at once.
  launchSignal().count = 0;
}

void ZIZErovuvu::initializeSharedInstance() { sharedInstance()->maybeLoadDefaultContainer(); }

std::shared_ptr<ZIZErovuvu> ZIZErovuvu::sharedInstance() {
  static std::shared_ptr<ZIZErovuvu> instance = create(TAGEnvironment::standard());
  return instance;
}

std::shared_ptr<ZIZErovuvu> ZIZErovuvu::create(TAGEnvironment environment) {
  return std::make_shared<ZIZErovuvu>(std::move(environment));
}

// The queue is made from the member, not from the parameter, which has been moved from by then;
// this relies on environment_ being declared before queue_.
ZIZErovuvu::ZIZErovuvu(TAGEnvironment environment)
    : environment_(std::move(environment)), queue_(environment_.makeQueue("ZizErovuvuQueue")) {}

std::optional<std::string> ZIZErovuvu::augmentedOriginFromOrigin(const std::optional<std::string>& origin) {
  if (!origin) return std::nullopt;
  return *origin + "+tagm";
}

void ZIZErovuvu::maybeLoadDefaultContainer() {
  auto containerId = TAGContainerLoader::defaultContainerId(environment_.bundle);
  if (!containerId) {
    TAGLogger::warning(
        "No default container found. Container needs to be added to a container folder and added to the target.");
    return;
  }
  // Queued ahead of the load, so that the load starts after launching or after half a second at
  // the latest. A timeout is only logged and the load still follows.
  queue_->async([] {
    if (!waitForLaunch(kTAGLaunchWait)) TAGLogger::info("application launch wait timed out");
  });
  loadContainer(*containerId);
  if (!environment_.analytics) return;
  // The engine's callbacks hold the manager weakly, so they do not keep it alive; once it is gone,
  // they do nothing.
  std::weak_ptr<ZIZErovuvu> weak = weak_from_this();
  environment_.analytics->setLogEventInterceptor(
      [weak](const std::string& origin, const std::string& name, const platform::Dictionary& parameters,
             double timestamp) {
        auto self = weak.lock();
        if (!self) return;
        self->fanOut(TAGPendingEvent(name, *augmentedOriginFromOrigin(origin), parameters, timestamp, true));
      });
  environment_.analytics->addLogEventListener([weak](const TAGAnalyticsEngine::LoggedEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    // The length check comes first because size() - 4 would wrap around for shorter origins. For
    // "app+tagm" the comparison starts at 4, matches, and the event is dropped instead of going
    // round again.
    const std::string& origin = event.origin;
    // Events the tag manager logged back itself.
    if (origin.size() >= 4 && origin.compare(origin.size() - 4, 4, "tagm") == 0) return;
    self->fanOut(TAGPendingEvent::fromEngineParameters(event.name, *augmentedOriginFromOrigin(origin),
                                                       event.parameters, event.timestamp, false));
  });
}

void ZIZErovuvu::fanOut(const TAGPendingEvent& event) {
  queue_->async([weak = weak_from_this(), event] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& [id, container] : self->containers_) container->processEvent(event);
  });
}

void ZIZErovuvu::loadContainer(const std::string& containerId) {
  queue_->async([weak = weak_from_this(), containerId] {
    if (auto self = weak.lock()) self->loadContainerOnQueue(containerId);
  });
}

void ZIZErovuvu::loadContainerOnQueue(const std::string& containerId) {
  TAGLogger::info("Loading container: %s", containerId.c_str());
  // Made once per manager, on its first load, and shared by its containers. The hit store comes
  // first because the scheduler is built on it.
  std::call_once(storesOnce_, [this] {
    hitStore_ = TAGHitStore::create(queue_, environment_.libraryDirectory, environment_.clock,
                                    environment_.notificationCenter);
    dispatchScheduler_ = TAGDispatchScheduler::create(queue_, hitStore_, environment_);
  });
  if (containers_.count(containerId)) {
    TAGLogger::warning("Attempted to load an already loaded container: %s ignored", containerId.c_str());
    return;
  }
  auto container = std::make_shared<TAGContainer>(containerId, hitStore_, dispatchScheduler_, environment_);
  container->load();
  containers_[containerId] = container;
}

}  // namespace zizerovuvu
