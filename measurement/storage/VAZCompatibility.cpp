/*
 * Holds a replaceable provider of ZIVAvedodozoda instances and uses it to switch such an instance
 * off. Setting a provider also updates the class registry, and disabling needs both a provider and
 * the registered name.
 */
#include "measurement/storage/VAZCompatibility.h"

#include <mutex>

#include "measurement/storage/VAZRuntimeClasses.h"

namespace measurement {
namespace {

std::mutex& providerMutex() {
  static std::mutex m;
  return m;
}

std::function<std::shared_ptr<ZIVAvedodozoda>()>& provider() {
  static std::function<std::shared_ptr<ZIVAvedodozoda>()> p;
  return p;
}

}  // namespace

VAZAppStaticConfig& VAZAppStaticConfig::sharedInstance() {
  static VAZAppStaticConfig instance;
  return instance;
}

void VAZBackwardCompatibilityUtil::setZIVAvedodozodaProvider(std::function<std::shared_ptr<ZIVAvedodozoda>()> p) {
  std::lock_guard lock(providerMutex());
  provider() = std::move(p);
  if (provider()) VAZRuntimeClasses::registerClass("ZIVAvedodozoda");
  else VAZRuntimeClasses::unregisterClass("ZIVAvedodozoda");
}

bool VAZBackwardCompatibilityUtil::disableZIVAvedodozoda() {
  // Copied under the lock but called after its release, so a provider that sets another provider
  // does not deadlock on the non-recursive mutex.
  std::function<std::shared_ptr<ZIVAvedodozoda>()> current;
  {
    std::lock_guard lock(providerMutex());
    current = provider();
  }
  if (!current || !VAZRuntimeClasses::isPresent("ZIVAvedodozoda")) return false;
  auto instance = current();
  if (!instance) return false;
  instance->setIsEnabled(false);
  return true;
}

}  // namespace measurement
