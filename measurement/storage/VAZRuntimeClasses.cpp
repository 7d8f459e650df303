/*
 * Keeps a process-wide set of class names and a table of callable operations keyed by class and
 * operation name. One mutex guards both; performing an operation looks it up under that lock but
 * runs it after release.
 */
#include "measurement/storage/VAZRuntimeClasses.h"

#include <map>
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

std::map<std::pair<std::string, std::string>, VAZRuntimeClasses::ClassOperation, std::less<>>& operations() {
  static std::map<std::pair<std::string, std::string>, VAZRuntimeClasses::ClassOperation, std::less<>> table;
  return table;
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
  // Drops the class's operations too, so registering the name again does not bring them back;
  // erase returns the next iterator, which keeps the loop valid.
  for (auto op = operations().begin(); op != operations().end();) {
    op = op->first.first == name ? operations().erase(op) : std::next(op);
  }
}

bool VAZRuntimeClasses::isPresent(std::string_view name) {
  std::lock_guard lock(registryMutex());
  return registry().find(name) != registry().end();
}

void VAZRuntimeClasses::registerClassOperation(std::string className, std::string operation, ClassOperation body) {
  std::lock_guard lock(registryMutex());
  // Copies the name before the next line moves it; an operation registered twice keeps the later
  // body.
  registry().insert(className);
  operations()[{std::move(className), std::move(operation)}] = std::move(body);
}

bool VAZRuntimeClasses::respondsToOperation(std::string_view className, std::string_view operation) {
  std::lock_guard lock(registryMutex());
  return registry().find(className) != registry().end() &&
         operations().count({std::string(className), std::string(operation)}) > 0;
}

bool VAZRuntimeClasses::performClassOperation(std::string_view className, std::string_view operation) {
  ClassOperation body;
  {
    std::lock_guard lock(registryMutex());
    if (registry().find(className) == registry().end()) return false;
    auto it = operations().find(std::pair<std::string, std::string>(className, operation));
    // Calling an empty std::function would throw, so it counts as not found.
    if (it == operations().end() || !it->second) return false;
    // Copied so that the body can call back into this registry without deadlocking on the
    // non-recursive mutex, and outlives an unregistration in the meantime.
    body = it->second;
  }
  body();
  return true;
}

}  // namespace measurement
