#include "platform/adservices/Attribution.h"

#include <mutex>

namespace platform::adservices {

namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Attribution>& sharedSlot() {
  static std::shared_ptr<Attribution> attribution;
  return attribution;
}

}  // namespace

std::shared_ptr<Attribution> Attribution::shared() {
  std::lock_guard lock(sharedMutex());
  return sharedSlot();
}

void Attribution::setShared(std::shared_ptr<Attribution> attribution) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(attribution);
}

}  // namespace platform::adservices
