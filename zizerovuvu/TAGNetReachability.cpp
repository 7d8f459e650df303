/*
 * Reads whether a host can be reached and reports the resulting status through a callback when it
 * changes. Each successful start queues a single read, whose flags are reduced to a status and
 * passed to setReachabilityStatus. One mutex guards the started flag, the generation and the
 * status; the reader and the callback run outside it.
 */
#include "zizerovuvu/TAGNetReachability.h"

namespace zizerovuvu {

using namespace platform::network;

TAGNetReachability::TAGNetReachability(std::string hostName, StatusChanged statusChanged,
                                       std::shared_ptr<platform::dispatch::Executor> dispatchQueue,
                                       FlagsReader flagsReader)
    : hostName_(std::move(hostName)),
      statusChanged_(std::move(statusChanged)),
      dispatchQueue_(std::move(dispatchQueue)),
      flagsReader_(std::move(flagsReader)) {}

TAGNetReachability::~TAGNetReachability() { stop(); }

unsigned TAGNetReachability::statusFromFlags(ReachabilityFlags flags) {
  if (!(flags & kReachabilityFlagsReachable)) return kTAGNetworkStatusNotReachable;
  // A required connection is acceptable only if it can come up by itself. Reachable with
  // ConnectionRequired gives 2; adding ConnectionOnDemand gives 3, and InterventionRequired on top
  // gives 2 again.
  if ((flags & kReachabilityFlagsConnectionRequired) &&
      (!(flags & (kReachabilityFlagsConnectionOnTraffic | kReachabilityFlagsConnectionOnDemand)) ||
       (flags & kReachabilityFlagsInterventionRequired))) {
    return kTAGNetworkStatusNotReachable;
  }
  return (flags & kReachabilityFlagsIsWWAN) ? kTAGNetworkStatusReachableViaCellular : kTAGNetworkStatusReachable;
}

bool TAGNetReachability::start() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (started_) return false;
    if (hostName_.empty() || !flagsReader_ || !dispatchQueue_) return false;
    started_ = true;
    generation = ++generation_;
  }
  // The weak pointer keeps a queued read from prolonging the watcher's life. The watcher must be
  // owned by a shared_ptr, or the lock yields nothing and no read happens.
  dispatchQueue_->async([weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // The flag alone cannot expose an old task: after start, stop, start the generation is 3,
      // and the first task, carrying 1, leaves although started_ is true.
      if (!self->started_ || self->generation_ != generation) return;
    }
    auto flags = self->flagsReader_(self->hostName_);
    self->setReachabilityStatus(flags ? statusFromFlags(*flags) : kTAGNetworkStatusNotReachable);
  });
  return true;
}

// The stored status is kept, so a restart that reads the same value reports nothing.
void TAGNetReachability::stop() {
  std::lock_guard lock(mutex_);
  started_ = false;
  ++generation_;
}

void TAGNetReachability::setReachabilityStatus(unsigned status) {
  StatusChanged callback;
  {
    std::lock_guard lock(mutex_);
    if (status == status_) return;
    status_ = status;
    // Copied under the lock and called after its release, so the callback may call back into this
    // object without deadlock.
    callback = statusChanged_;
  }
  if (callback) callback(status);
}

unsigned TAGNetReachability::reachabilityStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace zizerovuvu
