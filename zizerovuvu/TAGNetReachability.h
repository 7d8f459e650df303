#pragma once
// A small watcher of the route to one host: it reads the reachability flags
// on its queue and reports the status when it changes (so the first report
// always arrives): 0 unknown, 2 not reachable, 3 reachable, 4 reachable over
// the cellular network.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/network/ReachabilityMonitor.h"

namespace zizerovuvu {

enum TAGNetworkStatus : unsigned {
  kTAGNetworkStatusUnknown = 0,
  kTAGNetworkStatusNotReachable = 2,
  kTAGNetworkStatusReachable = 3,
  kTAGNetworkStatusReachableViaCellular = 4,
};

class TAGNetReachability : public std::enable_shared_from_this<TAGNetReachability> {
 public:
  using FlagsReader = std::function<std::optional<platform::network::ReachabilityFlags>(const std::string& host)>;
  using StatusChanged = std::function<void(unsigned status)>;

  TAGNetReachability(std::string hostName, StatusChanged statusChanged,
                     std::shared_ptr<platform::dispatch::Executor> dispatchQueue, FlagsReader flagsReader);
  ~TAGNetReachability();

  // False when already started or when the flags cannot be watched (no
  // host, no reader, no queue); the watcher is then stopped.
  bool start();
  // Safe when not started; no report arrives afterwards.
  void stop();
  // Stores the status and reports it when it differs from the stored one.
  void setReachabilityStatus(unsigned status);
  unsigned reachabilityStatus() const;
  const std::string& hostName() const { return hostName_; }

  static unsigned statusFromFlags(platform::network::ReachabilityFlags flags);

 private:
  std::string hostName_;
  StatusChanged statusChanged_;
  std::shared_ptr<platform::dispatch::Executor> dispatchQueue_;
  FlagsReader flagsReader_;
  mutable std::mutex mutex_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  unsigned status_ = kTAGNetworkStatusUnknown;
};

}  // namespace zizerovuvu
