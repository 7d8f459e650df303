#pragma once
// What the analytics connector admits from the other Zidediri libraries:
// the origins it refuses, the event names, parameters and user properties
// they may not log, the origins that may listen to logged events and the
// event names listeners never see.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace measurement {

class VOVConnectorUtils {
 public:
  using Names = std::set<std::string, std::less<>>;

  static const Names& allowedListenerOrigins();
  static const Names& blocklistedOrigins();
  static const Names& blocklistedEventNames();
  static const Names& blocklistedParameters();
  static const Names& blocklistedUserProperties();
  // Regular expressions searched in a user property name.
  static const Names& blocklistedUserPropertyPatterns();
  static const Names& hiddenEventNames();

  static bool isOriginAllowed(std::string_view origin);
  // "app", or "app+" followed by anything.
  static bool isAppOrigin(std::string_view origin);
  static bool isListenerOriginAllowed(std::string_view origin);
  static bool isEventNameAllowedForListeners(std::string_view name);
  static bool shouldLogEventWithName(std::string_view name, const std::optional<platform::Dictionary>& parameters);
  static bool isUserPropertyAllowed(std::string_view name, std::string_view origin);
  static bool isUserPropertyAllowedForQuery(std::string_view name);
};

}  // namespace measurement
