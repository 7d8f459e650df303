#pragma once
// What the tag manager needs of the measurement engine: its log-event
// interceptor and listener, logging an event back past the interceptor, and
// reading a user property. The default goes to the engine's analytics
// facade; tests drive the tag manager through a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/storage/VAZValue.h"
#include "platform/foundation/Value.h"

namespace zizerovuvu {

class TAGAnalyticsEngine {
 public:
  using Interceptor = std::function<void(const std::string& origin, const std::string& name,
                                         const platform::Dictionary& parameters, double timestamp)>;
  struct LoggedEvent {
    std::string origin;
    std::string name;
    measurement::VAZValueItem parameters;
    double timestamp = 0;
  };
  using Listener = std::function<void(const LoggedEvent& event)>;
  using UserAttributeCallback = std::function<void(std::optional<measurement::VAZValue> value)>;

  virtual ~TAGAnalyticsEngine() = default;
  virtual void setLogEventInterceptor(Interceptor interceptor) = 0;
  // 0 when the engine took no listener.
  virtual std::uint64_t addLogEventListener(Listener listener) = 0;
  virtual void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                  const std::optional<platform::Dictionary>& parameters, double timestamp,
                                  bool ignoreEnabled, bool ignoreInterceptor) = 0;
  // Calls back once, on any thread, with the property's value or none.
  virtual void userAttributeWithName(const std::string& name, UserAttributeCallback callback) = 0;

  // The measurement engine's analytics facade.
  static std::shared_ptr<TAGAnalyticsEngine> measurementEngine();
};

}  // namespace zizerovuvu
