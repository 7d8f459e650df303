/*
 * Answers advertising-identity questions by forwarding them to an adapter made by a process-wide
 * factory, with fixed fallbacks when there is none. The factory is consulted once, in create, so a
 * registration reaches just the objects created after it, and the shared instance is created on
 * its first use. Identifier reads run on the queue and leave their answer in a mutex-guarded
 * field, which limitedAdTracking also consults on platform version 14 and above.
 */
#include "measurement/storage/identity/VAZDefaultIdentitySupport.h"

#include <chrono>
#include <future>
#include <limits>

#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/dispatch/SerialQueue.h"

namespace measurement {

namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

VAZDefaultIdentitySupport::Factory& registry() {
  static VAZDefaultIdentitySupport::Factory factory;
  return factory;
}

}  // namespace

void VAZDefaultIdentitySupport::registerPlatformIdentitySupport(Factory factory) {
  std::lock_guard lock(registryMutex());
  registry() = std::move(factory);
}

std::shared_ptr<VAZDefaultIdentitySupport> VAZDefaultIdentitySupport::create(
    std::shared_ptr<VAZMonitor> monitor, std::shared_ptr<platform::dispatch::Executor> queue) {
  if (!monitor) monitor = VAZMeasurementLocator::monitor();
  Factory factory;
  {
    // The factory is copied under the lock and called after it is released, so a factory that
    // itself registers another one cannot deadlock on this non-recursive mutex.
    std::lock_guard lock(registryMutex());
    factory = registry();
  }
  std::shared_ptr<VAZIdentitySupport> adapter = factory ? factory() : nullptr;
  if (adapter) {
    monitor->logWithLevel(VAZMonitorLevel::Debug, 44000, "VevuzoDazErezuzirureIdentitySupport dependency is linked.");
    if (adapter->hasLimitedAdTracking()) {
      monitor->logWithLevel(VAZMonitorLevel::Debug, 44001, "The AdSupport Framework is linked.");
    } else {
      monitor->logWithLevel(VAZMonitorLevel::WarningMonitored, 44002,
                            "The AdSupport Framework is not currently linked. Some features will not function "
                            "properly. Learn more at the measurement documentation.");
    }
  } else {
    monitor->logWithLevel(VAZMonitorLevel::WarningMonitored, 44003,
                          "VevuzoDazErezuzirureIdentitySupport dependency is not currently linked. IDFA will not be "
                          "accessible.");
  }
  if (!queue) queue = platform::dispatch::SerialQueue::create("VAZDefaultIdentitySupport");
  return std::shared_ptr<VAZDefaultIdentitySupport>(
      new VAZDefaultIdentitySupport(std::move(adapter), std::move(queue)));
}

VAZDefaultIdentitySupport::VAZDefaultIdentitySupport(std::shared_ptr<VAZIdentitySupport> platform,
                                                     std::shared_ptr<platform::dispatch::Executor> queue)
    : platform_(std::move(platform)), queue_(std::move(queue)) {}

std::shared_ptr<VAZDefaultIdentitySupport> VAZDefaultIdentitySupport::sharedInstance() {
  static const std::shared_ptr<VAZDefaultIdentitySupport> instance = create();
  return instance;
}

bool VAZDefaultIdentitySupport::iOS14OrAbove() { return VAZHostFacts::platformVersionAtLeast(14); }

bool VAZDefaultIdentitySupport::hasAppDataConsentStatus() const {
  return platform_ && platform_->hasAppDataConsentStatus();
}

std::uint64_t VAZDefaultIdentitySupport::appDataConsentStatus() const {
  // The maximum value lies outside the codes 0 to 3 that VAZIdentity::refresh tells apart, so it
  // cannot be mistaken for one of them.
  return platform_ ? platform_->appDataConsentStatus() : std::numeric_limits<std::uint64_t>::max();
}

bool VAZDefaultIdentitySupport::hasLimitedAdTracking() const { return platform_ && platform_->hasLimitedAdTracking(); }

bool VAZDefaultIdentitySupport::limitedAdTracking() const {
  if (iOS14OrAbove()) {
    std::lock_guard lock(mutex_);
    // With no identifier stored yet the answer is true, so on these versions tracking counts as
    // limited until a resettableDeviceID read has delivered a non-zero identifier.
    return !resettableDeviceID_ || *resettableDeviceID_ == VAZZeroResettableDeviceID;
  }
  return platform_ && platform_->limitedAdTracking();
}

std::optional<std::string> VAZDefaultIdentitySupport::resettableDeviceID() const {
  if (!platform_) return std::nullopt;
  // The promise is shared because the queued task may finish after the caller has stopped waiting
  // and left this function.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::weak_ptr<const VAZDefaultIdentitySupport> weak = weak_from_this();
  queue_->async([weak, done] {
    if (auto self = weak.lock()) {
      // The adapter is asked before the mutex is taken, so a slow answer does not block threads
      // that just want the stored value.
      auto answer = self->platform_->resettableDeviceID();
      std::lock_guard lock(self->mutex_);
      self->resettableDeviceID_ = std::move(answer);
    }
    // Signalled even when the object is already gone, so a waiting caller is released early
    // instead of sitting out the full timeout.
    done->set_value();
  });
  // A slow framework never holds the caller longer than this; a late answer
  // is kept for the next read.
  finished.wait_for(std::chrono::milliseconds(10));
  std::lock_guard lock(mutex_);
  return resettableDeviceID_;
}

}  // namespace measurement
