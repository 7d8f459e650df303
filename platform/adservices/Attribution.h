#pragma once
// The source of the ad-services attribution token that the search-ads
// attribution service is asked about. This platform has no such service:
// the process has no source until one is set (callers treat that as the
// service being absent); ScriptedAttribution answers what a test scripts.

#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::adservices {

inline constexpr const char* kAttributionErrorDomain = "AAAttributionErrorDomain";

enum AttributionErrorCode : std::int64_t {
  AttributionErrorNetwork = 1,
  AttributionErrorInternal = 2,
  AttributionErrorPlatformNotSupported = 3,
};

class Attribution {
 public:
  virtual ~Attribution() = default;
  // A token, or the error why none could be made.
  virtual Result<std::string> attributionTokenWithError() = 0;

  // The environment's source; the process has none of its own (null).
  static std::shared_ptr<Attribution> shared();
};

}  // namespace platform::adservices
