#pragma once
// The measurement settings as the storage layer reads them. The server
// configuration implements this interface; until it exists, and whenever no
// server value is known, every setting answers its built-in default.

#include <cstdint>
#include <memory>

namespace measurement {

class VAZRemoteConfig {
 public:
  virtual ~VAZRemoteConfig() = default;

  virtual std::int32_t maxPublicEventParams() const { return 25; }
  virtual std::int32_t maxPublicEventParameterValueLength() const { return 100; }
  virtual std::int32_t maxInternalEventParameterValueLength() const { return 256; }
  virtual bool itemScopedCustomParameterEnabled() const { return true; }
  virtual std::int32_t maxItemScopedCustomParameters() const { return 27; }
  // Seconds between two dispatches of the health sample.
  virtual double monitoringSamplePeriod() const { return 86400.0; }

  // The instance that answers the defaults.
  static std::shared_ptr<const VAZRemoteConfig> defaultInstance();
};

}  // namespace measurement
