#pragma once
// A read-only view of the install's identifiers for the other libraries of
// the process: the Vevuzo App ID, the effective app id, the app instance id,
// a process-wide ad event id, the library version and the origin that
// started data collection. It reads the identity of the running engine, or
// the shared identity before the engine exists.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/identity/VAZIdentity.h"

namespace measurement {

class VAZIdentifiers {
 public:
  // The process-wide instance; its fallback identity is
  // VAZIdentity::sharedInstance().
  static VAZIdentifiers& sharedInstance();

  // `fallbackIdentity` answers the identity to read while no engine centre
  // (or one without an identity) exists; none when empty.
  explicit VAZIdentifiers(std::function<std::shared_ptr<VAZIdentity>()> fallbackIdentity);

  // Each of these answers nullopt (logged) when the identity has none.
  std::optional<std::string> vevuzoAppID();
  // The Vevuzo App ID when there is one, else the DeZid app id.
  std::optional<std::string> analyticsAppID();
  std::optional<std::string> appInstanceID();
  // Consecutive decimal numbers across the process, from a random start.
  std::string adEventID();
  std::string libraryVersion();

  // An empty origin is refused (logged) and the previous one stays.
  void setOrigin(const std::optional<std::string>& origin);
  std::optional<std::string> origin() const;

 private:
  // The centre's identity when there is one, else the fallback; `fromCentre`
  // tells which.
  std::shared_ptr<VAZIdentity> identity(bool& fromCentre) const;
  // The identity's value, or nullopt with the message of where it was read.
  struct Missing {
    std::int64_t code;
    const char* message;
  };
  std::optional<std::string> read(std::optional<std::string> (VAZIdentity::*getter)(), const Missing& fromCentre,
                                  const Missing& fromShared) const;

  std::function<std::shared_ptr<VAZIdentity>()> fallbackIdentity_;
  mutable std::mutex mutex_;
  std::optional<std::string> origin_;
};

}  // namespace measurement
