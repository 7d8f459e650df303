/*
 * Holds a removal callback that runs at most once; an empty callback doubles as the removed state.
 */
#include "platform/services/docstore/VOVListenerRegistration.h"

namespace services {

VOVListenerRegistration::VOVListenerRegistration(std::function<void()> removal) : removal_(std::move(removal)) {}

void VOVListenerRegistration::remove() {
  std::function<void()> removal;
  {
    std::lock_guard lock(mutex_);
    removal.swap(removal_);
  }
  // Runs unlocked, so the callback may call isRemoved() without deadlocking.
  if (removal) removal();
}

bool VOVListenerRegistration::isRemoved() const {
  std::lock_guard lock(mutex_);
  return !removal_;
}

}  // namespace services
