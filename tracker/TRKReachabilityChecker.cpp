/*
 * Follows the platform's reachability flags and tells a delegate when the status derived from them
 * changes. Starting a checker creates a reference through the function table, gives it a callback
 * and schedules it; stopping unschedules and then releases it. In the default table, monitor work
 * happens on the main loop, and each flag word is then posted to the caller's run loop, where the
 * checker turns it into a status. Reports travel through weak pointers, so one that arrives after
 * its target or checker is gone is dropped.
 */
#include "tracker/TRKReachabilityChecker.h"

#include <atomic>

#include "platform/foundation/Log.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/network/ReachabilityMonitor.h"
#include "tracker/TRKLogger.h"

namespace tracker {

std::string TRKReachabilityStatusString(std::int32_t status) {
  switch (status) {
    case kTRKReachabilityUnknown: return "Reachability Unknown";
    case kTRKNotReachable: return "Not reachable";
    case kTRKReachableViaWifi: return "Reachable via Wifi";
    case kTRKReachableViaCellular: return "Reachable via Cellular Data";
    default: return platform::format("Invalid reachability status %d", status);
  }
}

namespace {

// The platform's monitor of the internet route: its flags carry the same
// bits. Its notifier lives on the main thread; reports move to the run loop.
struct MonitorTarget {
  std::shared_ptr<platform::network::ReachabilityMonitor> monitor;
  // Set before scheduling and called on the run loop.
  TRKReachabilityCallback callback;
  // Atomic because schedule and unschedule write it on the caller's thread while the main loop and
  // the run loop read it.
  std::atomic<bool> scheduled{false};
};
using Holder = std::shared_ptr<MonitorTarget>;

void report(const std::weak_ptr<MonitorTarget>& weak, const std::shared_ptr<platform::dispatch::Executor>& runLoop) {
  auto target = weak.lock();
  if (!target || !target->scheduled) return;
  auto flags = target->monitor->flags();
  // The monitor has no flags to give, so nothing is reported and the checker keeps its status.
  if (!flags) return;
  runLoop->async([weak, flags = *flags] {
    // Checked again because the target may have been unscheduled or released while this task
    // waited. The flags were copied when it was posted, so the callback gets the value of that
    // moment.
    auto target = weak.lock();
    if (target && target->scheduled && target->callback) target->callback(flags);
  });
}

}  // namespace

std::shared_ptr<const TRKReachabilityApi> TRKReachabilityApi::defaultApi() {
  auto api = std::make_shared<TRKReachabilityApi>();
  api->create = [](const std::string&) -> TRKReachabilityRef {
    auto monitor = platform::network::makeReachabilityMonitor();
    if (!monitor) return nullptr;
    auto target = std::make_shared<MonitorTarget>();
    target->monitor = std::move(monitor);
    // The opaque reference is a heap-allocated shared pointer, which lets queued tasks share or
    // watch the target independently of it. The release function must delete it exactly once.
    return new Holder(std::move(target));
  };
  api->setCallback = [](TRKReachabilityRef ref, TRKReachabilityCallback callback) {
    (*static_cast<Holder*>(ref))->callback = std::move(callback);
    return true;
  };
  api->schedule = [](TRKReachabilityRef ref, std::shared_ptr<platform::dispatch::Executor> runLoop) {
    Holder target = *static_cast<Holder*>(ref);
    target->scheduled = true;
    std::weak_ptr<MonitorTarget> weak = target;
    platform::dispatch::main().async([weak, runLoop] {
      auto target = weak.lock();
      // Unscheduling may have come before this task ran; the notifier must then not be started.
      if (!target || !target->scheduled) return;
      // The target owns the monitor, so a strong pointer in its notifier would form a cycle and
      // keep both alive.
      target->monitor->startNotifier([weak, runLoop] { report(weak, runLoop); });
      report(weak, runLoop);  // the flags as they are now
    });
    return true;
  };
  api->unschedule = [](TRKReachabilityRef ref, std::shared_ptr<platform::dispatch::Executor>) {
    Holder target = *static_cast<Holder*>(ref);
    target->scheduled = false;
    // Captures the target strongly, unlike the other tasks: stop() releases the reference right
    // after this, and the monitor must survive until its notifier has been stopped.
    platform::dispatch::main().async([target] { target->monitor->stopNotifier(); });
    return true;
  };
  api->release = [](TRKReachabilityRef ref) { delete static_cast<Holder*>(ref); };
  return api;
}

TRKReachabilityChecker::TRKReachabilityChecker(std::string host, std::shared_ptr<platform::dispatch::Executor> runLoop)
    : api_(TRKReachabilityApi::defaultApi()), host_(std::move(host)), runLoop_(std::move(runLoop)) {}

std::shared_ptr<TRKReachabilityChecker> TRKReachabilityChecker::create(
    std::weak_ptr<TRKReachabilityDelegate> delegate, std::string host,
    std::shared_ptr<platform::dispatch::Executor> runLoop) {
  if (host.empty()) {
    TRK_ERROR("Invalid host specified.");
    return nullptr;
  }
  auto checker = std::make_shared<TRKReachabilityChecker>(std::move(host), std::move(runLoop));
  checker->setDelegate(std::move(delegate));
  return checker;
}

TRKReachabilityChecker::~TRKReachabilityChecker() {
  // Cleared first so that nothing the function table does during stop() can reach the delegate.
  delegate_.reset();
  stop();
}

bool TRKReachabilityChecker::start() {
  // Starting twice is harmless: the existing reference is kept and no second one is created.
  if (reachability_) return true;
  TRKReachabilityRef ref = api_->create(host_);
  if (!ref) return false;
  // The callback must not keep the checker alive. The checker has to be owned by a shared pointer,
  // as create() arranges; otherwise this is empty and every report is dropped.
  std::weak_ptr<TRKReachabilityChecker> weak = weak_from_this();
  bool ok = api_->setCallback(ref, [weak](std::uint32_t flags) {
    if (auto self = weak.lock()) self->reachabilityFlagsChanged(flags);
  });
  ok = ok && api_->schedule(ref, runLoop_);
  if (!ok) {
    // Releasing here avoids a leak, and since the member is still null, isActive() stays false and
    // start() can be tried again.
    api_->release(ref);
    return false;
  }
  reachability_ = ref;
  return true;
}

void TRKReachabilityChecker::stop() {
  if (!reachability_) return;
  // Reset without telling the delegate, so after a restart the first known status counts as a
  // change and is reported again.
  status_ = kTRKReachabilityUnknown;
  api_->unschedule(reachability_, runLoop_);
  api_->release(reachability_);
  reachability_ = nullptr;
}

bool TRKReachabilityChecker::setReachabilityApi(std::shared_ptr<const TRKReachabilityApi> api) {
  // A reference must be unscheduled and released by the table that created it, so the table can't
  // change while one is held.
  if (reachability_) {
    TRK_ERROR("Cannot change reachability API while reachability running; call stop first.");
    return false;
  }
  // Null leaves the present table in place and still returns true.
  if (api) api_ = std::move(api);
  return true;
}

// A required connection counts as reachable only if it can come up by itself, on traffic or on
// demand, without intervention. Flags 2 give Wi-Fi and 0x40002 cellular; 6 (connection required)
// is not reachable, 14 (also on traffic) is Wi-Fi, and 30 (also intervention) is not reachable.
std::int32_t TRKReachabilityChecker::statusForFlags(std::uint32_t flags) {
  if (!(flags & kTRKReachabilityFlagReachable)) return kTRKNotReachable;
  const std::int32_t reachable = (flags & kTRKReachabilityFlagIsWWAN) ? kTRKReachableViaCellular : kTRKReachableViaWifi;
  if (!(flags & kTRKReachabilityFlagConnectionRequired)) return reachable;
  if (!(flags & (kTRKReachabilityFlagConnectionOnTraffic | kTRKReachabilityFlagConnectionOnDemand))) {
    return kTRKNotReachable;
  }
  if (flags & kTRKReachabilityFlagInterventionRequired) return kTRKNotReachable;
  return reachable;
}

void TRKReachabilityChecker::reachabilityFlagsChanged(std::uint32_t flags) {
  TRK_INFO("Reachability flags update: %#08X", flags);
  const std::int32_t status = statusForFlags(flags);
  // Different flags can mean the same status, such as 2 and 14, and the delegate is not called for
  // those.
  if (status == status_) return;
  // Stored before the call so that a delegate asking for reachabilityStatus() sees the new value.
  status_ = status;
  if (auto delegate = delegate_.lock()) delegate->reachabilityStatusChanged(*this, status);
}

}  // namespace tracker
