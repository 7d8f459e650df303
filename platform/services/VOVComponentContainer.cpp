#include "platform/services/VOVComponentContainer.h"

namespace services {

VOVComponentContainer::VOVComponentContainer(std::vector<VOVComponent> components) {
  for (auto& component : components) {
    std::string protocol = component.protocol;
    components_.insert_or_assign(std::move(protocol), std::move(component));
  }
}

std::shared_ptr<void> VOVComponentContainer::instanceForProtocol(const std::string& protocol) {
  VOVComponent component;
  {
    std::lock_guard lock(mutex_);
    if (auto cached = cached_.find(protocol); cached != cached_.end()) return cached->second;
    auto found = components_.find(protocol);
    if (found == components_.end() || !found->second.creationBlock) return nullptr;
    component = found->second;
  }
  // Made outside the lock: a creation block may ask for the interfaces it
  // depends on.
  bool isCacheEligible = false;
  std::shared_ptr<void> instance = component.creationBlock(*this, isCacheEligible);
  if (!instance || !isCacheEligible) return instance;
  std::lock_guard lock(mutex_);
  // Two first requests at once: the first kept instance wins.
  return cached_.try_emplace(protocol, std::move(instance)).first->second;
}

}  // namespace services
