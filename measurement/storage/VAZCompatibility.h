#pragma once
// Two small shells kept for other code: the static configuration object and
// the switch that turns off an older measurement component when it is linked.

#include <functional>
#include <memory>

namespace measurement {

class VAZAppStaticConfig {
 public:
  static VAZAppStaticConfig& sharedInstance();
};

// What the older component offers: a shared instance that can be disabled.
class ZIVAvedodozoda {
 public:
  virtual ~ZIVAvedodozoda() = default;
  virtual void setIsEnabled(bool enabled) = 0;
};

class VAZBackwardCompatibilityUtil {
 public:
  // The older component registers its shared instance here when linked.
  static void setZIVAvedodozodaProvider(std::function<std::shared_ptr<ZIVAvedodozoda>()> provider);
  // Disables the older component's shared instance; true when there was one.
  static bool disableZIVAvedodozoda();
};

}  // namespace measurement
