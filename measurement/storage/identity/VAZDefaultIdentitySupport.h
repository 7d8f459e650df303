#pragma once
// The broker the identity asks for advertising identity. It finds the
// platform adapter in the factory registry under "VAZPlatformIdentitySupport";
// without one (the default on this platform, where no advertising framework
// exists) it answers safe defaults: no status, no identifier. Reading the
// identifier waits at most 10 ms for the adapter and otherwise answers what
// an earlier read stored.

#include <functional>
#include <memory>
#include <mutex>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/identity/VAZIdentitySupport.h"
#include "platform/dispatch/Executor.h"

namespace measurement {

class VAZDefaultIdentitySupport : public VAZIdentitySupport,
                                  public std::enable_shared_from_this<VAZDefaultIdentitySupport> {
 public:
  using Factory = std::function<std::shared_ptr<VAZIdentitySupport>()>;
  // Registers the platform adapter (an app that links one does this at
  // start-up); an empty factory removes it.
  static void registerPlatformIdentitySupport(Factory factory);

  // With the registered adapter (or none); logs which one it found.
  static std::shared_ptr<VAZDefaultIdentitySupport> create(
      std::shared_ptr<VAZMonitor> monitor = nullptr, std::shared_ptr<platform::dispatch::Executor> queue = nullptr);
  static std::shared_ptr<VAZDefaultIdentitySupport> sharedInstance();
  static bool iOS14OrAbove();

  bool hasAppDataConsentStatus() const override;
  std::uint64_t appDataConsentStatus() const override;
  bool hasLimitedAdTracking() const override;
  bool limitedAdTracking() const override;
  std::optional<std::string> resettableDeviceID() const override;

  const std::shared_ptr<VAZIdentitySupport>& platformIdentitySupport() const { return platform_; }

 private:
  VAZDefaultIdentitySupport(std::shared_ptr<VAZIdentitySupport> platform,
                            std::shared_ptr<platform::dispatch::Executor> queue);

  std::shared_ptr<VAZIdentitySupport> platform_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> resettableDeviceID_;
};

}  // namespace measurement
