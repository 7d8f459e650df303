#pragma once
// An analytics event handed to the containers: its name, the origin as the
// manager extended it ("app+tagm"; "tagm" for a container's own load event),
// its parameters (strings and numbers), when it was logged, and whether the
// tag manager must log it back to the engine (events it intercepted) or not
// (events the engine already logged, and the containers' own).

#include <optional>
#include <string>

#include "measurement/storage/VAZValue.h"
#include "platform/foundation/Value.h"

namespace zizerovuvu {

class TAGPendingEvent {
 public:
  // Parameters as they come from the interceptor (or the store): kept as
  // they are.
  TAGPendingEvent(std::string name, std::string origin, std::optional<platform::Dictionary> parameters,
                  double timestamp, bool allowPassthrough);
  // Parameters as the engine's typed values: strings and numbers are kept;
  // an array of items cannot be carried and is left out with a warning.
  static TAGPendingEvent fromEngineParameters(std::string name, std::string origin,
                                              const measurement::VAZValueItem& parameters, double timestamp,
                                              bool allowPassthrough);

  const std::string& name() const { return name_; }
  const std::string& origin() const { return origin_; }
  const std::optional<platform::Dictionary>& parameters() const { return parameters_; }
  // Seconds since 1970.
  double timestamp() const { return timestamp_; }
  bool allowPassthrough() const { return allowPassthrough_; }

 private:
  std::string name_;
  std::string origin_;
  std::optional<platform::Dictionary> parameters_;
  double timestamp_ = 0;
  bool allowPassthrough_ = false;
};

}  // namespace zizerovuvu
