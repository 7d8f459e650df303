#pragma once
// The ad network's attribution calls of the store: registering the app for
// install attribution and updating the postback conversion value. There is
// no ad network on this platform, so the process default is a recording one
// (see RecordingAdNetwork) that keeps every call for inspection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"

namespace platform::storekit {

inline constexpr const char* kAdNetworkErrorDomain = "SKANErrorDomain";

enum AdNetworkErrorCode : std::int64_t {
  AdNetworkErrorInvalidConversionValue = 6,
  AdNetworkErrorUnknown = 10,
};

enum class CoarseConversionValue { Low, Medium, High };

class AdNetwork {
 public:
  virtual ~AdNetwork() = default;

  virtual void registerAppForAdNetworkAttribution() = 0;
  // The completion runs once, on a queue of the implementation's choosing,
  // with the error when the update was refused.
  virtual void updatePostbackConversionValue(std::int64_t fineValue, CoarseConversionValue coarseValue,
                                             bool lockWindow,
                                             std::function<void(std::optional<Error> error)> completion) = 0;

  // The environment's ad network, else the process's RecordingAdNetwork.
  static std::shared_ptr<AdNetwork> shared();
};

}  // namespace platform::storekit
