#pragma once
// In-process notifications: observers register for a name (or every name)
// and optionally a sender; a post delivers synchronously on the posting
// thread, in registration order. Safe to use from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity only
  Value userInfo;
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // A registration. Destroying it (or calling remove()) removes the observer;
  // this is allowed from inside a delivery, also from the observer's own
  // block. Once remove() returns, the block is not called again by any later
  // post (a delivery already running on another thread finishes first).
  class Observer {
   public:
    Observer() = default;
    Observer(Observer&& other) noexcept;
    Observer& operator=(Observer&& other) noexcept;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    ~Observer();

    void remove();
    bool isActive() const { return state_ != nullptr; }

   private:
    friend class NotificationCenter;
    struct State;
    explicit Observer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // name "" observes every name; object nullptr observes every sender.
  [[nodiscard]] Observer addObserver(std::string name, const void* object, Block block);

  void postNotification(std::string name, const void* object = nullptr, Value userInfo = {});
  void postNotification(const Notification& notification);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
