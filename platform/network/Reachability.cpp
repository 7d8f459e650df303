/*
 * Answers from the forced value if one is set, then from the host name if it is loopback, and
 * otherwise from the state of the machine's interfaces. No packet is sent, so true does not mean
 * that the host answers.
 */
#include "platform/network/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace platform::network {

Reachability::Reachability(std::string host) : host_(std::move(host)) {}

void Reachability::setForcedForTesting(std::optional<bool> reachable) {
  std::lock_guard lock(mutex_);
  forced_ = reachable;
}

bool Reachability::isReachable() const {
  {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
  }
  std::string host = host_;
  // Cuts off a port only when there is a single colon: "localhost:8080" becomes "localhost", while
  // "::1" stays whole.
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) host.resize(colon);
  if (host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" || host == "[::1]") return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool reachable = false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!entry->ifa_addr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING) && !(entry->ifa_flags & IFF_LOOPBACK)) {
      reachable = true;
      break;
    }
  }
  ::freeifaddrs(list);
  return reachable;
}

}  // namespace platform::network
