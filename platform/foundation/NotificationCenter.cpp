#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// One registration. `active` and `running` are guarded by `mutex`; the
// block itself is immutable once registered.
struct NotificationCenter::Observer::State {
  std::string name;
  const void* object = nullptr;
  Block block;
  std::weak_ptr<NotificationCenter::Impl> center;

  std::mutex mutex;
  std::condition_variable idle;
  bool active = true;
  std::vector<std::thread::id> running;  // threads now inside the block
};

struct NotificationCenter::Impl {
  std::mutex mutex;
  std::vector<std::shared_ptr<Observer::State>> observers;  // registration order

  void erase(const Observer::State* state) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(observers.begin(), observers.end(),
                           [state](const auto& entry) { return entry.get() == state; });
    if (it != observers.end()) observers.erase(it);
  }
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed by static destructors.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Observer::Observer(Observer&& other) noexcept : state_(std::move(other.state_)) {}

NotificationCenter::Observer& NotificationCenter::Observer::operator=(Observer&& other) noexcept {
  if (this != &other) {
    remove();
    state_ = std::move(other.state_);
  }
  return *this;
}

NotificationCenter::Observer::~Observer() { remove(); }

void NotificationCenter::Observer::remove() {
  std::shared_ptr<State> state = std::move(state_);
  if (!state) return;
  if (auto center = state->center.lock()) center->erase(state.get());

  // After this no post starts the block; wait for deliveries that already
  // started on other threads, so that whatever the block uses may be freed
  // as soon as remove() returns. A delivery on this very thread (removal
  // from inside the block) is not waited for: it is the caller.
  std::unique_lock<std::mutex> lock(state->mutex);
  state->active = false;
  const auto self = std::this_thread::get_id();
  state->idle.wait(lock, [&] {
    return std::all_of(state->running.begin(), state->running.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string name, const void* object,
                                                             Block block) {
  auto state = std::make_shared<Observer::State>();
  state->name = std::move(name);
  state->object = object;
  state->block = std::move(block);
  state->center = impl_;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observers.push_back(state);
  }
  return Observer(std::move(state));
}

void NotificationCenter::postNotification(std::string name, const void* object, Value userInfo) {
  postNotification(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::postNotification(const Notification& notification) {
  // Deliver to a snapshot taken without holding the lock during the calls,
  // so blocks may post, add and remove observers freely. Observers added
  // during this delivery see the next post, not this one.
  std::vector<std::shared_ptr<Observer::State>> targets;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& state : impl_->observers) {
      const bool nameMatches = state->name.empty() || state->name == notification.name;
      const bool senderMatches = state->object == nullptr || state->object == notification.object;
      if (nameMatches && senderMatches) targets.push_back(state);
    }
  }

  const auto self = std::this_thread::get_id();
  for (const auto& state : targets) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!state->active) continue;  // removed by an earlier block of this post
      state->running.push_back(self);
    }
    struct Leave {
      Observer::State& state;
      std::thread::id self;
      ~Leave() {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = std::find(state.running.begin(), state.running.end(), self);
        if (it != state.running.end()) state.running.erase(it);
        state.idle.notify_all();
      }
    } leave{*state, self};
    if (state->block) state->block(notification);
  }
}

}  // namespace platform
