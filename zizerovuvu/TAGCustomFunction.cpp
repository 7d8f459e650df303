/*
 * Keeps a process-wide table of factories by class name behind one mutex and makes instances from
 * it on demand.
 */
#include "zizerovuvu/TAGCustomFunction.h"

#include <map>
#include <mutex>

namespace zizerovuvu {
namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, TAGCustomFunction::Factory>& registry() {
  static std::map<std::string, TAGCustomFunction::Factory> factories;
  return factories;
}

}  // namespace

void TAGCustomFunction::registerClass(const std::string& className, Factory factory) {
  std::lock_guard lock(registryMutex());
  // Registering a name again replaces its factory.
  registry()[className] = std::move(factory);
}

void TAGCustomFunction::unregisterClass(const std::string& className) {
  std::lock_guard lock(registryMutex());
  registry().erase(className);
}

std::unique_ptr<TAGCustomFunction> TAGCustomFunction::make(const std::string& className) {
  Factory factory;
  {
    // The factory is copied under the lock but run after it is released; one that itself registers
    // or makes a function would otherwise deadlock on this non-recursive mutex.
    std::lock_guard lock(registryMutex());
    auto it = registry().find(className);
    if (it == registry().end()) return nullptr;
    factory = it->second;
  }
  // An empty factory can be registered, and calling it would throw.
  return factory ? factory() : nullptr;
}

}  // namespace zizerovuvu
