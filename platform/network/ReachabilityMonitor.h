#pragma once
// Whether the machine can reach the internet, over what kind of link, and
// when that changes.
//
// A monitor answers the reachability flags of the general internet route
// and, on a cellular link, the radio access technology of the modem. Once
// its notifier is started it calls the change block on the main thread
// whenever the flags may have changed; the block reads them again.
//
// The system monitor takes the route from GIO's network monitor, the kind
// of the primary connection from NetworkManager and the radio technology
// from ModemManager over the system bus; without a system bus (containers,
// CI) it reads the interfaces in /sys/class/net. Each client makes its own
// monitor through makeReachabilityMonitor(); tests put a factory that
// hands out scripted monitors in the environment.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::network {

// The flag bits a monitor reports.
using ReachabilityFlags = std::uint32_t;
inline constexpr ReachabilityFlags kReachabilityFlagsTransientConnection = 1u << 0;
inline constexpr ReachabilityFlags kReachabilityFlagsReachable = 1u << 1;
inline constexpr ReachabilityFlags kReachabilityFlagsConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags kReachabilityFlagsConnectionOnTraffic = 1u << 3;
inline constexpr ReachabilityFlags kReachabilityFlagsInterventionRequired = 1u << 4;
inline constexpr ReachabilityFlags kReachabilityFlagsConnectionOnDemand = 1u << 5;
inline constexpr ReachabilityFlags kReachabilityFlagsIsWWAN = 1u << 18;

// The radio access technologies, by the names clients compare against.
inline constexpr const char* CTRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* CTRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* CTRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* CTRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* CTRadioAccessTechnologyHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* CTRadioAccessTechnologyCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* CTRadioAccessTechnologyeHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* CTRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";
inline constexpr const char* CTRadioAccessTechnologyNR = "CTRadioAccessTechnologyNR";

class ReachabilityMonitor {
 public:
  using ChangeBlock = std::function<void()>;

  virtual ~ReachabilityMonitor() = default;

  // The current flags; nullopt when they cannot be read.
  virtual std::optional<ReachabilityFlags> flags() = 0;
  // The modem's current radio access technology; nullopt without a modem
  // or when it reports none.
  virtual std::optional<std::string> currentRadioAccessTechnology() = 0;
  // Main thread. Starts calling `changed` (on the main thread) on changes;
  // false when changes cannot be watched. A second start replaces the block.
  virtual bool startNotifier(ChangeBlock changed) = 0;
  // Main thread. No change block runs after it returns.
  virtual void stopNotifier() = 0;
};

// What the environment's factory makes (Environment::
// reachabilityMonitorFactory), else the system's monitor.
std::shared_ptr<ReachabilityMonitor> makeReachabilityMonitor();

// Without NetworkManager: whether the links that are up (below a
// /sys/class/net folder) are modems only (true), include another kind
// (false), or none is up (nullopt).
std::optional<bool> cellularLinkFromSysfs(const std::filesystem::path& root);

// The ModemManager access-technology bits to a radio access technology
// name (the most advanced technology set wins); nullopt for none.
std::optional<std::string> radioAccessTechnologyForModemBits(std::uint32_t accessTechnologies);

}  // namespace platform::network
