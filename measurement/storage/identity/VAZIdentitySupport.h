#pragma once
// The advertising-identity provider the identity asks for the advertising
// identifier, the limited-ad-tracking flag and the tracking authorisation
// status.

#include <cstdint>
#include <optional>
#include <string>

namespace measurement {

class VAZIdentitySupport {
 public:
  virtual ~VAZIdentitySupport() = default;
  // An authorisation status can be asked.
  virtual bool hasAppDataConsentStatus() const = 0;
  // 0 not determined, 1 restricted, 2 denied, 3 authorised.
  virtual std::uint64_t appDataConsentStatus() const = 0;
  // The advertising identifier manager is available.
  virtual bool hasLimitedAdTracking() const = 0;
  virtual bool limitedAdTracking() const = 0;
  // Upper-case UUID text.
  virtual std::optional<std::string> resettableDeviceID() const = 0;
};

inline constexpr const char* VAZZeroResettableDeviceID = "00000000-0000-0000-0000-000000000000";

}  // namespace measurement
