#pragma once
// The analytics library as the Zidediri core knows it. `load` registers it
// with the core, so that configuring the default app starts analytics, and
// offers the other Zidediri libraries the interop component
// (services::VOVAnalyticsInterop) through the default app's container:
// internal events, user properties, conditional user properties and
// listeners of logged events, each filtered by VOVConnectorUtils. The
// application's main calls `load` once, before launch.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/storage/VAZRecords.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/services/VOVAnalyticsInterop.h"
#include "platform/services/VOVComponent.h"

namespace measurement {

class VAZConditionalUserPropertyController;

inline constexpr double VOVAnalyticsConnectorMaxUserPropertiesTimeout = 10;

class VOVAnalyticsConnector : public services::VOVAnalyticsInterop,
                              public std::enable_shared_from_this<VOVAnalyticsConnector> {
 public:
  using Listener = services::VOVAnalyticsInteropListener;

  // What a connector runs on; absent parts are the process's.
  struct Dependencies {
    // Computes the listeners' parameters and receives the answers of
    // analytics; the process's connector queue when null.
    std::shared_ptr<platform::dispatch::Executor> connectorQueue;
    // Where listeners are called; the main queue when null.
    std::shared_ptr<platform::dispatch::Executor> mainQueue;
    // The shared controller when null.
    VAZConditionalUserPropertyController* controller = nullptr;
    // The time of events made here; the system clock when null.
    std::shared_ptr<platform::dispatch::Clock> clock;
    double maxUserPropertiesTimeout = VOVAnalyticsConnectorMaxUserPropertiesTimeout;
  };

  static void load();
  // One lazily made interop component, not kept by the container: every
  // request gets a new connector.
  static std::vector<services::VOVComponent> componentsToRegister();
  static std::shared_ptr<VOVAnalyticsConnector> create();
  static std::shared_ptr<VOVAnalyticsConnector> create(Dependencies dependencies);
  ~VOVAnalyticsConnector() override;
  VOVAnalyticsConnector(const VOVAnalyticsConnector&) = delete;
  VOVAnalyticsConnector& operator=(const VOVAnalyticsConnector&) = delete;

  // ---- services::VOVAnalyticsInterop
  void setConditionalUserProperty(const platform::Dictionary& property) override;
  // The property cleared is the first clear-event parameter's key; the
  // name given is not consulted.
  void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                    const std::string& clearEventName,
                                    const platform::Dictionary& clearEventParameters) override;
  std::vector<platform::Dictionary> conditionalUserProperties(const std::string& origin,
                                                              const std::string& propertyNamePrefix) override;
  // Blocks for the answer (0 after the time-out); answers 0 at once on the
  // connector queue, which could only wait for itself.
  std::int32_t maxUserProperties(const std::string& origin) override;
  void getUserPropertiesWithCallback(std::function<void(const platform::Dictionary&)> callback) override;
  void logEventWithOrigin(const std::string& origin, const std::string& name,
                          const std::optional<platform::Dictionary>& parameters) override;
  void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                 const std::optional<platform::Value>& value) override;
  void registerAnalyticsListener(std::shared_ptr<Listener> listener, const std::string& origin) override;
  void unregisterAnalyticsListenerWithOrigin(const std::string& origin) override;

  // ---- helpers
  // Numbers and strings as plain values; arrays of items are dropped.
  static platform::Dictionary simplifiedParametersFromEventParameters(const VAZParameters& parameters);
  // A non-public event of "origin", "name", "parameters" and "timestamp"
  // (seconds since 1970; now when absent), without previous time.
  std::optional<VAZEvent> eventFromDictionary(const platform::Dictionary& dictionary) const;
  std::optional<VAZEvent> eventWithOrigin(const std::string& origin, const std::string& eventName,
                                          const platform::Dictionary& parameters) const;

  // The engine listener installed while an interop listener is registered
  // (0: none), and the registered listeners by origin.
  VAZLogEventListenerToken logEventListener() const;
  std::map<std::string, std::shared_ptr<Listener>> listeners() const;

 private:
  explicit VOVAnalyticsConnector(Dependencies dependencies);
  VAZConditionalUserPropertyController& controller() const;
  double now() const;
  // Runs for every event logged with listener notification.
  void eventLogged(const VAZEvent& event);

  Dependencies dependencies_;
  // Guards the listeners and the token: registration may come from any
  // thread while events are dispatched from the analytics queue.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Listener>> listeners_;
  VAZLogEventListenerToken logEventListener_ = 0;
};

}  // namespace measurement
