/*
 * Keeps a registry of named trackers and one batching dispatcher, and forwards dispatch settings
 * and switches to the code that acts on them. create() builds the object and then runs
 * initialize(), which makes the dispatcher and records the first launch. The dispatcher finds
 * trackers by tracking id through a weak pointer back to this object. The trackers, switches and
 * dispatcher are guarded by one recursive mutex, because several methods call dispatcher() while
 * already holding it.
 */
#include "tracker/TRK.h"

#include "tracker/TRKFields.h"
#include "tracker/TRKStringUtil.h"
#include "tracker/TRKTrackerImpl.h"
#include "tracker/TRKURLConnection.h"
#include "tracker/TRKUncaughtExceptionHandler.h"
#include "tracker/TRKUsageTracker.h"

namespace tracker {

// The static is initialized once even if several threads arrive together, so they share one
// instance.
std::shared_ptr<TRK> TRK::sharedInstance() {
  // Never destroyed: hits may still be sent while the process ends.
  static auto* instance = new std::shared_ptr<TRK>(create(TRKEnvironment::standard()));
  return *instance;
}

std::shared_ptr<TRK> TRK::create(TRKEnvironment environment) {
  auto facade = std::make_shared<TRK>(std::move(environment));
  // Can't move into the constructor: weak_from_this() is still empty there, and the dispatcher's
  // tracker lookup would find nothing.
  facade->initialize();
  return facade;
}

TRK::TRK(TRKEnvironment environment) : environment_(std::move(environment)) {
  if (!environment_.notificationCenter) environment_.notificationCenter = &platform::NotificationCenter::defaultCenter();
}

void TRK::initialize() {
  if (!dispatcher()) TRK_ERROR("Dispatcher initialization failed: %s", "(null)");
  auto& defaults = environment_.userDefaults;
  // Written only while the key is absent, so later launches keep the first time.
  if (defaults && !defaults->objectForKey(kTRKUserDefaultsFirstInitTimestamp)) {
    defaults->setObject(platform::Value(platform::Date{environment_.clock->now()}), kTRKUserDefaultsFirstInitTimestamp);
    defaults->synchronize();
  }
}

std::shared_ptr<TRKBatchingDispatcher> TRK::dispatcher() {
  std::lock_guard lock(mutex_);
  if (dispatcher_) return dispatcher_;
  dispatcher_ = TRKBatchingDispatcher::dispatcher(environment_);
  // A failure isn't remembered, so the next call tries again.
  if (!dispatcher_) {
    TRK_ERROR("Cannot initiate dispatcher: %s", "(null)");
    return nullptr;
  }
  // This object owns the dispatcher, so a strong capture would keep both alive for good.
  std::weak_ptr<TRK> weak = weak_from_this();
  dispatcher_->setTrackerLookup([weak](const std::string& trackingId) -> std::shared_ptr<TRKTracker> {
    auto self = weak.lock();
    return self ? self->trackerWithTrackingId(trackingId) : nullptr;
  });
  // Hands over an opt-out that was set while there was no dispatcher.
  dispatcher_->optOutChanged(optOut_);
  return dispatcher_;
}

std::shared_ptr<TRKTracker> TRK::trackerWithName(const std::optional<std::string>& name,
                                                  const std::string& trackingId) {
  const std::string trimmed = name ? TRKStringUtil::trim(*name) : std::string();
  if (trimmed.empty()) {
    TRK_ERROR("Nil or empty name supplied. Cannot create tracker.");
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("trackerWithName:trackingId:");
  // An existing tracker keeps its tracking id: asking for "main" with "A" and then for " main "
  // with "B" returns the same tracker, still on "A".
  if (auto it = trackers_.find(trimmed); it != trackers_.end()) return it->second;
  auto impl = TRKTrackerImpl::trackerWithDispatcher(dispatcher(), trimmed);
  if (!impl) return nullptr;
  impl->gai_set(kTRKTrackingId, trackingId);
  trackers_[trimmed] = impl;
  // The first tracker created becomes the default, as does the next new one after the default was
  // removed or expired.
  if (!defaultTracker_.lock()) defaultTracker_ = impl;
  return impl;
}

std::shared_ptr<TRKTracker> TRK::trackerWithTrackingId(const std::string& trackingId) {
  // The id doubles as the name, so a tracker registered under another name with the same id isn't
  // found, and a new one is created.
  return trackerWithName(trackingId, trackingId);
}

void TRK::removeTrackerByName(const std::string& name) {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("removeTrackerByName:");
  auto it = trackers_.find(name);
  if (it == trackers_.end()) return;
  std::shared_ptr<TRKTracker> found = it->second;
  trackers_.erase(found->name());
  // A caller may still hold the tracker, so the weak pointer would not expire by itself.
  if (defaultTracker_.lock() == found) defaultTracker_.reset();
}

std::shared_ptr<TRKTracker> TRK::defaultTracker() {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("defaultTracker");
  return defaultTracker_.lock();
}

void TRK::setDefaultTracker(const std::shared_ptr<TRKTracker>& tracker) {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("setDefaultTracker:");
  defaultTracker_ = tracker;
}

double TRK::dispatchInterval() {
  std::lock_guard lock(mutex_);
  auto current = dispatcher();
  return current ? current->dispatchInterval() : 0;
}

void TRK::setDispatchInterval(double seconds) {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("setDispatchInterval:");
  if (auto current = dispatcher()) current->setDispatchInterval(seconds);
}

void TRK::dispatch() {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("dispatch");
  if (auto current = dispatcher()) current->dispatch();
}

void TRK::dispatchWithCompletionHandler(TRKBatchingDispatcher::CompletionHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto current = dispatcher()) current->dispatchWithCompletionHandler(std::move(handler));
}

bool TRK::optOut() {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("optOut");
  return optOut_;
}

void TRK::setOptOut(bool optOut) {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("setOptOut:");
  optOut_ = optOut;
  // Uses the field, not dispatcher(), so flipping the switch doesn't create one.
  if (dispatcher_) dispatcher_->optOutChanged(optOut);
}

bool TRK::dryRun() {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("dryRun");
  return dryRun_;
}

void TRK::setDryRun(bool dryRun) {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("setDryRun:");
  dryRun_ = dryRun;
  // A static setting, so it reaches beyond this instance.
  TRKURLConnection::setDryRun(dryRun);
}

bool TRK::trackUncaughtExceptions() {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("trackUncaughtExceptions");
  return trackUncaughtExceptions_;
}

void TRK::setTrackUncaughtExceptions(bool track) {
  std::lock_guard lock(mutex_);
  TRKUsageTracker::trackAction("setTrackUncaughtExceptions:");
  if (track) {
    // Passes a weak pointer, so installing the handler doesn't keep this object alive.
    TRKInstallUncaughtExceptionHandler(weak_from_this());
  } else {
    TRKUninstallUncaughtExceptionHandler();
  }
  trackUncaughtExceptions_ = track;
}

std::shared_ptr<TRKLogger> TRK::logger() { return TRKLogging::sharedLogger(); }

void TRK::setLogger(std::shared_ptr<TRKLogger> logger) {
  std::lock_guard lock(mutex_);
  if (logger == TRKLogging::sharedLogger()) return;
  TRKUsageTracker::trackAction("setLogger:");
  TRKLogging::setSharedLogger(std::move(logger));
}

std::optional<std::string> TRK::clientId() {
  // The mutex is held only inside dispatcher(); the id is read after it is released.
  auto current = dispatcher();
  if (!current) return std::nullopt;
  return current->clientId();
}

}  // namespace tracker
