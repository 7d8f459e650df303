#include "zizerovuvu/TAGAnalyticsEngine.h"

#include "measurement/engine/VOVAnalytics.h"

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
  // The analytics facade offers no read of a stored user property yet, so
  // every property reads as unset (the tag's default value).
  void userAttributeWithName(const std::string&, UserAttributeCallback callback) override {
    if (callback) callback(std::nullopt);
  }
};

}  // namespace

std::shared_ptr<TAGAnalyticsEngine> TAGAnalyticsEngine::measurementEngine() {
  static std::shared_ptr<TAGAnalyticsEngine> engine = std::make_shared<MeasurementEngine>();
  return engine;
}

}  // namespace zizerovuvu
