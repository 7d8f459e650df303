#pragma once
// The reachability of the general internet route as a three-valued status,
// with flag changes announced as kNetworkReachabilityChangedNotification
// (the object is the RVDReachability whose flags changed).

#include <memory>
#include <optional>
#include <string>

#include "platform/network/ReachabilityMonitor.h"

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

enum RVDReachabilityStatus : int { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

class RVDReachability {
 public:
  // nullptr when no monitor can be made.
  static std::unique_ptr<RVDReachability> reachabilityForInternetConnection();
  explicit RVDReachability(std::shared_ptr<platform::network::ReachabilityMonitor> monitor);
  ~RVDReachability();
  RVDReachability(const RVDReachability&) = delete;
  RVDReachability& operator=(const RVDReachability&) = delete;

  bool startNotifier();
  void stopNotifier();
  RVDReachabilityStatus currentReachabilityStatus() const;
  bool connectionRequired() const;
  static RVDReachabilityStatus networkStatusForFlags(platform::network::ReachabilityFlags flags);

  // The modem's radio access technology, asked fresh each time.
  std::optional<std::string> currentRadioAccessTechnology() const;

 private:
  std::shared_ptr<platform::network::ReachabilityMonitor> monitor_;
};
