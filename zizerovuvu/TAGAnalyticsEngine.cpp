#include "zizerovuvu/TAGAnalyticsEngine.h"

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/facade/VOVAnalytics.h"

namespace zizerovuvu {
namespace {

class MeasurementEngine : public TAGAnalyticsEngine {
 public:
  void setLogEventInterceptor(Interceptor interceptor) override {
    measurement::VOVAnalytics::setLogEventInterceptor(std::move(interceptor));
  }
  std::uint64_t addLogEventListener(Listener listener) override {
    return measurement::VOVAnalytics::addLogEventListener([listener](const measurement::VAZEvent& event) {
      listener(LoggedEvent{event.origin(), event.name(), event.parameters(), event.timestamp()});
    });
  }
  void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                          const std::optional<platform::Dictionary>& parameters, double timestamp, bool ignoreEnabled,
                          bool ignoreInterceptor) override {
    measurement::VOVAnalytics::logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                                  ignoreInterceptor);
  }
  // Read from the engine's database on its worker queue; the answer comes on
  // a background queue, so a caller waiting on its own queue is not blocked
  // by it. Before analytics has started nothing is stored: unset.
  void userAttributeWithName(const std::string& name, UserAttributeCallback callback) override {
    if (!callback) return;
    if (!measurement::VAZMeasurement::hasSharedInstance()) {
      callback(std::nullopt);
      return;
    }
    measurement::VAZMeasurement::sharedInstance()->userAttributeWithName(
        name, [callback](std::optional<measurement::VAZUserAttribute> attribute) {
          callback(attribute ? std::optional<measurement::VAZValue>(attribute->value()) : std::nullopt);
        });
  }
};

}  // namespace

std::shared_ptr<TAGAnalyticsEngine> TAGAnalyticsEngine::measurementEngine() {
  static std::shared_ptr<TAGAnalyticsEngine> engine = std::make_shared<MeasurementEngine>();
  return engine;
}

}  // namespace zizerovuvu
