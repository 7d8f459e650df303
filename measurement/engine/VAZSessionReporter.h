#pragma once
// Sessions and engagement: when a session of app use begins, how long the
// app spends in the foreground ("_e" with "_et" in milliseconds), the
// session start "_s", the app-background event "_ab", and the session id
// and number kept as the user properties "_sid" and "_sno".
//
// The screen-view reporter hands it the application's and the screens'
// transitions. The reporter is used from the main thread (lifecycle, the
// engagement timer) and from the worker queue (session starts of the centre and of
// background events). Its fields are guarded by one lock, and the decision
// "has the session expired, then start a new one" is one step under that
// lock, so two paths that notice the same expiry start one session.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace measurement {

inline constexpr const char* kVAZSessionReporterEngagementTimerDidFire = "kVAZSessionReporterEngagementTimerDidFire";
inline constexpr const char* VAZEngagementTimerName = "Engagement timer";

class VAZSessionReporter : public std::enable_shared_from_this<VAZSessionReporter> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::dispatch::Clock> clock;              // the system clock when null
    std::shared_ptr<platform::dispatch::Executor> timerQueue;      // the main queue when null
    std::shared_ptr<VAZMonitor> monitor;                           // the process monitor when null
    std::function<std::shared_ptr<const VAZRemoteConfig>()> remoteConfig;  // the locator's when empty
    platform::NotificationCenter* notificationCenter = nullptr;     // the default centre when null
    // Logs an internal event (origin "auto"); the entry's when empty.
    std::function<void(const std::string& name, const platform::Dictionary& parameters)> logInternalEvent;
    // Sets (value) or clears (nullopt) an internal user property of origin
    // "auto"; the entry's when empty.
    std::function<void(const std::string& name, const std::optional<platform::Value>& value)> setUserProperty;
    // Whether the app is in the foreground; VAZIsAppActive when empty.
    std::function<bool()> isAppActive;
  };

  static std::shared_ptr<VAZSessionReporter> initWithPersistedConfig(std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                                     Dependencies dependencies);
  ~VAZSessionReporter();
  VAZSessionReporter(const VAZSessionReporter&) = delete;
  VAZSessionReporter& operator=(const VAZSessionReporter&) = delete;

  void setReportingEnabled(bool enabled);
  bool isReportingEnabled() const;
  double timeoutSessionInterval() const;
  void setTimeoutSessionInterval(double seconds);

  bool isSessionExpired() const;
  bool shouldStartNewSession() const;
  bool extendSession();
  void updatePropertiesForNewSessionStart();
  // The check and the update in one step: when the session has expired,
  // counts a new session and records the activity, and answers true.
  bool startNewSessionIfExpired();
  std::optional<VAZUserAttribute> sessionIDPropertyWithTimestamp(double timestamp) const;
  std::optional<VAZUserAttribute> sessionNumberProperty() const;
  void setSessionID(const std::optional<std::int64_t>& sessionID, const std::optional<std::int64_t>& sessionNumber);

  void logSessionStartEvent();
  void logUserEngagementEvent();
  std::int64_t logEngagementEventAndReturnTimeWithScreen(const std::optional<platform::Dictionary>& screen,
                                                         bool isRedundant);
  void logAppBackgroundEvent(std::int64_t milliseconds);

  void handleAppDidBecomeActive();
  void handleAppWillResignActiveWithScreen(const std::optional<platform::Dictionary>& screen);
  void handleScreenDidChangeFromScreen(const std::optional<platform::Dictionary>& fromScreen,
                                       const std::optional<platform::Dictionary>& toScreen);

  void rescheduleUserEngagementTimer();
  double currentUptime() const;
  double currentClockTime() const;
  double incurredEngagementTime() const;
  std::int64_t cutFreerideEngagementTimeMillis();

 private:
  VAZSessionReporter(std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies);
  std::shared_ptr<const VAZRemoteConfig> settings() const;
  VAZMonitor& monitor() const;
  bool appActive() const;
  bool isSessionExpiredLocked() const;
  void updatePropertiesForNewSessionStartLocked();
  double incurredEngagementTimeLocked() const;
  void logInternalEvent(const std::string& name, const platform::Dictionary& parameters);
  void emitSessionStart(std::int64_t sessionID, std::int64_t sessionNumber);

  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Dependencies dependencies_;
  std::unique_ptr<VAZAlarm> userEngagementTimer_;
  mutable std::recursive_mutex mutex_;
  double engagementStartUptime_ = 0;
  double freerideEngagementStartUptime_ = 0;
  bool reportingEnabled_ = false;
  double timeoutSessionInterval_ = 1800;
};

// The session start "_s" of the worker path: "_sid", "_sno" and "_aib" = 1
// in the background, else the current screen's parameters.
std::optional<VAZEvent> VAZCreateSessionStartEvent(std::int64_t sessionNumber, bool appInBackground, double timestamp);

}  // namespace measurement
