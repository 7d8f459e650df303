/*
 * Turns the flags of a platform monitor into a simple status and announces their changes. No flags
 * are stored: each query asks the monitor again, so a receiver of the notification reads the state
 * at that moment.
 */
#include "Plugins/ruvado-plugin-network-information/RVDReachability.h"

#include "platform/foundation/NotificationCenter.h"

namespace net = platform::network;

std::unique_ptr<RVDReachability> RVDReachability::reachabilityForInternetConnection() {
  auto monitor = net::makeReachabilityMonitor();
  if (!monitor) return nullptr;
  return std::make_unique<RVDReachability>(std::move(monitor));
}

// The monitor must not be null, since the methods use it unchecked; the factory above makes sure
// of that.
RVDReachability::RVDReachability(std::shared_ptr<net::ReachabilityMonitor> monitor) : monitor_(std::move(monitor)) {}

// The monitor's callback holds a raw this, so it must be stopped before the object goes.
RVDReachability::~RVDReachability() { stopNotifier(); }

bool RVDReachability::startNotifier() {
  // The monitor calls on the main thread; the notification is posted there,
  // and receivers read the flags again.
  return monitor_->startNotifier([this] {
    platform::NotificationCenter::defaultCenter().postNotification(kNetworkReachabilityChangedNotification, this);
  });
}

void RVDReachability::stopNotifier() { monitor_->stopNotifier(); }

RVDReachabilityStatus RVDReachability::currentReachabilityStatus() const {
  auto flags = monitor_->flags();
  return flags ? networkStatusForFlags(*flags) : NotReachable;
}

bool RVDReachability::connectionRequired() const {
  auto flags = monitor_->flags();
  return flags && (*flags & net::kReachabilityFlagsConnectionRequired);
}

// The order matters, as later tests override earlier ones. Reachable with ConnectionRequired alone
// gives NotReachable; adding ConnectionOnDemand, without InterventionRequired, gives WiFi; adding
// IsWWAN to that gives WWAN.
RVDReachabilityStatus RVDReachability::networkStatusForFlags(net::ReachabilityFlags flags) {
  if (!(flags & net::kReachabilityFlagsReachable)) return NotReachable;
  RVDReachabilityStatus status = NotReachable;
  if (!(flags & net::kReachabilityFlagsConnectionRequired)) status = ReachableViaWiFi;
  if ((flags & (net::kReachabilityFlagsConnectionOnDemand | net::kReachabilityFlagsConnectionOnTraffic)) &&
      !(flags & net::kReachabilityFlagsInterventionRequired))
    status = ReachableViaWiFi;
  if (flags & net::kReachabilityFlagsIsWWAN) status = ReachableViaWWAN;
  return status;
}

std::optional<std::string> RVDReachability::currentRadioAccessTechnology() const {
  return monitor_->currentRadioAccessTechnology();
}
