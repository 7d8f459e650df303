#pragma once
// What a Zidediri library offers other libraries: one component per
// interface (protocol), made by the library's creation block when another
// library first asks the app's container for that interface. Libraries
// reach each other only through these interfaces, never through each
// other's classes.

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace services {

class VOVComponentContainer;

enum class VOVInstantiationTiming {
  Lazy = 0,  // made on first request
};

struct VOVComponent {
  // The interface's name (its kVOVProtocolName).
  std::string protocol;
  VOVInstantiationTiming instantiationTiming = VOVInstantiationTiming::Lazy;
  // Makes an instance; setting `isCacheEligible` lets the container keep it
  // and hand the same one to later requests.
  std::function<std::shared_ptr<void>(VOVComponentContainer& container, bool& isCacheEligible)> creationBlock;

  // A component for the interface `Protocol` (a class with a static
  // kVOVProtocolName).
  template <class Protocol>
  static VOVComponent componentWithProtocol(
      VOVInstantiationTiming timing,
      std::function<std::shared_ptr<Protocol>(VOVComponentContainer& container, bool& isCacheEligible)> creation) {
    VOVComponent component;
    component.protocol = Protocol::kVOVProtocolName;
    component.instantiationTiming = timing;
    component.creationBlock = [creation = std::move(creation)](VOVComponentContainer& container,
                                                               bool& isCacheEligible) -> std::shared_ptr<void> {
      return creation ? creation(container, isCacheEligible) : nullptr;
    };
    return component;
  }
};

}  // namespace services
