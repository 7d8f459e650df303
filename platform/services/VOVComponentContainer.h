#pragma once
// The components of the registered libraries, by interface, as one app
// offers them. An instance is made on request by its component's creation
// block, and kept only when the block said it may be.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/VOVComponent.h"

namespace services {

class VOVComponentContainer {
 public:
  // A second component for one interface replaces the first.
  explicit VOVComponentContainer(std::vector<VOVComponent> components = {});

  // nullptr when no library offers the interface.
  std::shared_ptr<void> instanceForProtocol(const std::string& protocol);
  template <class Protocol>
  std::shared_ptr<Protocol> instanceFor() {
    return std::static_pointer_cast<Protocol>(instanceForProtocol(Protocol::kVOVProtocolName));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, VOVComponent> components_;
  std::map<std::string, std::shared_ptr<void>> cached_;
};

}  // namespace services
