#include "platform/foundation/Environment.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Never destroyed: components may ask for it while the process ends.
Environment& processDefault() {
  static auto* environment = new Environment();
  return *environment;
}

std::atomic<Environment*>& installed() {
  static std::atomic<Environment*> environment{nullptr};
  return environment;
}

struct Listeners {
  std::mutex mutex;
  std::vector<std::function<void()>> all;
};

Listeners& listeners() {
  static auto* list = new Listeners();
  return *list;
}

}  // namespace

Environment& Environment::current() {
  Environment* environment = installed().load(std::memory_order_acquire);
  return environment ? *environment : processDefault();
}

Environment* Environment::install(Environment* environment) {
  Environment* previous = installed().exchange(environment, std::memory_order_acq_rel);
  membersChanged();
  return previous;
}

void Environment::membersChanged() {
  std::vector<std::function<void()>> toCall;
  {
    std::lock_guard lock(listeners().mutex);
    toCall = listeners().all;
  }
  // Outside the lock: a listener asks for members, and those may take locks
  // of their own.
  for (const auto& listener : toCall) listener();
}

void Environment::addChangeListener(std::function<void()> listener) {
  if (!listener) return;
  std::lock_guard lock(listeners().mutex);
  listeners().all.push_back(std::move(listener));
}

// sandbox() and mainBundle() live in Sandbox.cpp, beside the registry that
// keeps every sandbox and bundle the application set alive.

std::shared_ptr<dispatch::Clock> Environment::mainClock() const { return nullptr; }
std::shared_ptr<uikit::Presenter> Environment::presenter() const { return nullptr; }
std::shared_ptr<uikit::URLOpener> Environment::urlOpener() const { return nullptr; }
std::optional<Environment::BadgePublisher> Environment::badgePublisher() const { return std::nullopt; }
std::shared_ptr<media::SoundPlayer> Environment::soundPlayer() const { return nullptr; }
Environment::ReachabilityMonitorFactory Environment::reachabilityMonitorFactory() const { return {}; }
std::shared_ptr<storekit::Store> Environment::store() const { return nullptr; }
std::shared_ptr<storekit::AdNetwork> Environment::adNetwork() const { return nullptr; }
std::shared_ptr<adservices::Attribution> Environment::attribution() const { return nullptr; }
bool Environment::randomFails() const { return false; }

}  // namespace platform
