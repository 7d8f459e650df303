#pragma once
// What registering a snapshot listener returns: removing it stops the
// deliveries, also those already queued. A second removal does nothing.

#include <cstdint>
#include <functional>
#include <mutex>

namespace services {

class VOVListenerRegistration {
 public:
  explicit VOVListenerRegistration(std::function<void()> removal);

  void remove();
  bool isRemoved() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> removal_;
};

}  // namespace services
