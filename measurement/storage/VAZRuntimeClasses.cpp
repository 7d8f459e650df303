#include "measurement/storage/VAZRuntimeClasses.h"

#include <mutex>
#include <set>

namespace measurement {
namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string, std::less<>>& registry() {
  static std::set<std::string, std::less<>> names;
  return names;
}

}  // namespace

void VAZRuntimeClasses::registerClass(std::string name) {
  std::lock_guard lock(registryMutex());
  registry().insert(std::move(name));
}

void VAZRuntimeClasses::unregisterClass(std::string_view name) {
  std::lock_guard lock(registryMutex());
  auto it = registry().find(name);
  if (it != registry().end()) registry().erase(it);
}

bool VAZRuntimeClasses::isPresent(std::string_view name) {
  std::lock_guard lock(registryMutex());
  return registry().find(name) != registry().end();
}

}  // namespace measurement
