#pragma once
// The tag manager: a process-wide manager that finds the default container
// in the bundle, creates the shared hit store and dispatch scheduler, loads
// the container, and hooks into the measurement engine so that every
// analytics event reaches every container: events the engine would log are
// intercepted (and logged back unless a tag prevents it), events it logged
// anyway are seen by a listener.
//
// The engine starts it by name: "ZIZErovuvu" with the class operation
// "initializeSharedInstance", registered by load().

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "zizerovuvu/TAGContainer.h"
#include "zizerovuvu/TAGEnvironment.h"

namespace zizerovuvu {

// How long the first container load waits for the end of launching.
inline constexpr double kTAGLaunchWait = 0.5;

class ZIZErovuvu : public std::enable_shared_from_this<ZIZErovuvu> {
 public:
  // At start-up: subscribes to the launch notification of the default
  // centre and registers the class and its initializeSharedInstance
  // operation with the runtime class registry. Idempotent.
  static void load();
  // Watches the centre's did-finish-launching notification: a preview link
  // among its "UIApplicationLaunchOptionsURLKey" is read, and the launch
  // signal is given.
  [[nodiscard]] static platform::NotificationCenter::Observer subscribeToAppNotifications(
      platform::NotificationCenter& center);
  // The entry the measurement engine calls.
  static void initializeSharedInstance();
  static std::shared_ptr<ZIZErovuvu> sharedInstance();
  static std::shared_ptr<ZIZErovuvu> create(TAGEnvironment environment);

  // "app" becomes "app+tagm"; none stays none.
  static std::optional<std::string> augmentedOriginFromOrigin(const std::optional<std::string>& origin);

  // The launch signal: given once launching ended; a wait takes it.
  static void signalLaunch();
  static void resetLaunchSignalForTesting();

  void maybeLoadDefaultContainer();
  void loadContainer(const std::string& containerId);

  const std::shared_ptr<platform::dispatch::Executor>& queue() const { return queue_; }
  // Read on the manager's queue.
  const std::map<std::string, std::shared_ptr<TAGContainer>>& containers() const { return containers_; }
  std::shared_ptr<TAGHitStore> hitStore() const { return hitStore_; }
  std::shared_ptr<TAGDispatchScheduler> dispatchScheduler() const { return dispatchScheduler_; }

  explicit ZIZErovuvu(TAGEnvironment environment);

 private:
  void fanOut(const TAGPendingEvent& event);
  void loadContainerOnQueue(const std::string& containerId);

  TAGEnvironment environment_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::map<std::string, std::shared_ptr<TAGContainer>> containers_;
  std::once_flag storesOnce_;
  std::shared_ptr<TAGHitStore> hitStore_;
  std::shared_ptr<TAGDispatchScheduler> dispatchScheduler_;
};

}  // namespace zizerovuvu
