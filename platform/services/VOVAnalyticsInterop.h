#pragma once
// The analytics interface that the other Zidediri libraries (messaging,
// crash reporting, remote config, in-app messaging...) obtain from the
// default app's container, so that they can log through analytics without
// linking it: internal events, user properties, conditional user properties
// and listeners of logged events. The analytics library decides what it
// admits from which origin.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace services {

// Told of the events logged for its origin (and of the application's own
// events), always on the main queue.
class VOVAnalyticsInteropListener {
 public:
  virtual ~VOVAnalyticsInteropListener() = default;
  virtual void messageTriggered(const std::string& name, const platform::Dictionary& parameters) = 0;
};

class VOVAnalyticsInterop {
 public:
  static constexpr const char* kVOVProtocolName = "VOVAnalyticsInterop";

  virtual ~VOVAnalyticsInterop() = default;

  // A conditional user property by its field names: "origin", "name",
  // "value", "triggerEventName", "triggerTimeout", "timeToLive",
  // "creationTimestamp", "active", "triggeredTimestamp", and the events
  // "triggeredEvent", "timedOutEvent", "expiredEvent" (each a dictionary of
  // "origin", "name", "parameters" and optionally "timestamp").
  virtual void setConditionalUserProperty(const platform::Dictionary& property) = 0;
  // Clears the property named by the first clear-event parameter's key,
  // logging the clear event with that one parameter.
  virtual void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                            const std::string& clearEventName,
                                            const platform::Dictionary& clearEventParameters) = 0;
  // {"name", "value"} of the stored conditional user properties with a
  // string value, whose name starts with the prefix and whose origin is the
  // given one. Waits for analytics (up to 30 seconds).
  virtual std::vector<platform::Dictionary> conditionalUserProperties(const std::string& origin,
                                                                      const std::string& propertyNamePrefix) = 0;
  // How many user properties the origin may set; 0 when analytics does not
  // answer within 10 seconds.
  virtual std::int32_t maxUserProperties(const std::string& origin) = 0;
  // The user properties the caller may see.
  virtual void getUserPropertiesWithCallback(std::function<void(const platform::Dictionary&)> callback) = 0;
  virtual void logEventWithOrigin(const std::string& origin, const std::string& name,
                                  const std::optional<platform::Dictionary>& parameters) = 0;
  virtual void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                         const std::optional<platform::Value>& value) = 0;
  // One listener per origin; a second registration replaces the first.
  virtual void registerAnalyticsListener(std::shared_ptr<VOVAnalyticsInteropListener> listener,
                                         const std::string& origin) = 0;
  virtual void unregisterAnalyticsListenerWithOrigin(const std::string& origin) = 0;
};

}  // namespace services
