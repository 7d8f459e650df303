#include "measurement/storage/VAZRuntimeClasses.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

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

std::map<std::pair<std::string, std::string>, std::function<void()>>& operations() {
  static std::map<std::pair<std::string, std::string>, std::function<void()>> table;
  return table;
}

}  // namespace

void VAZRuntimeClasses::registerClassOperation(std::string className, std::string selector,
                                               std::function<void()> operation) {
  std::lock_guard lock(registryMutex());
  auto key = std::make_pair(std::move(className), std::move(selector));
  if (operation) {
    operations()[std::move(key)] = std::move(operation);
  } else {
    operations().erase(key);
  }
}

std::function<void()> VAZRuntimeClasses::classOperation(std::string_view className, std::string_view selector) {
  std::lock_guard lock(registryMutex());
  auto it = operations().find(std::make_pair(std::string(className), std::string(selector)));
  return it == operations().end() ? std::function<void()>() : it->second;
}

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
