#pragma once
// Whether the network can be reached: an interface other than loopback is
// up, or the host itself is a loopback address. Tests may force an answer.

#include <mutex>
#include <optional>
#include <string>

namespace platform::network {

class Reachability {
 public:
  explicit Reachability(std::string host);
  bool isReachable() const;
  void setForcedForTesting(std::optional<bool> reachable);
  const std::string& host() const { return host_; }

 private:
  std::string host_;
  mutable std::mutex mutex_;
  std::optional<bool> forced_;
};

}  // namespace platform::network
