#pragma once
// The process-wide instance of a local service: made on first use by the
// given maker, replaceable (by the application or a test); replacing it by
// nullptr makes the next use build the default again.

#include <functional>
#include <memory>
#include <mutex>

namespace services {

template <class T>
class VOVSharedInstance {
 public:
  explicit VOVSharedInstance(std::function<std::shared_ptr<T>()> make) : make_(std::move(make)) {}

  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = make_();
    return instance_;
  }
  void set(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  std::function<std::shared_ptr<T>()> make_;
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace services
