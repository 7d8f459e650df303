/*
 * Turns app use into session start ("_s"), engagement ("_e") and background ("_ab") events. Expiry
 * compares the persisted time of the last activity with the clock; starting a session raises the
 * persisted number and refreshes that time. Engagement is measured from two uptime marks, and the
 * remote config decides which one counts. Becoming active resets both marks, arms the alarm and
 * may start a session; the alarm, screen changes and resigning active then report the time passed.
 * State changes under mutex_, which is released before events and user properties go out.
 */
#include "measurement/engine/VAZSessionReporter.h"

#include <algorithm>
#include <cmath>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/dispatch/MainLoop.h"
#include "measurement/storage/VAZHelpers.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;

// Upper bound for the "_et" of one "_e" event: 5000 s without a report still gives 3600000 ms.
constexpr double kMaxEngagementSeconds = 3600;

Value int64Value(std::int64_t value) { return Value(static_cast<long long>(value)); }

}  // namespace

std::shared_ptr<VAZSessionReporter> VAZSessionReporter::initWithPersistedConfig(
    std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies) {
  // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
  // object because the alarm block relies on weak_from_this().
  return std::shared_ptr<VAZSessionReporter>(new VAZSessionReporter(std::move(persistedConfig), std::move(dependencies)));
}

VAZSessionReporter::VAZSessionReporter(std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies)
    : persistedConfig_(std::move(persistedConfig)), dependencies_(std::move(dependencies)) {
  // Defaults are filled in before anything below uses them: currentUptime() needs the clock, and
  // the alarm needs queue, clock and monitor.
  if (!dependencies_.clock) dependencies_.clock = platform::dispatch::Clock::system();
  if (!dependencies_.timerQueue) {
    // The main queue is not owned here, so the deleter does nothing.
    dependencies_.timerQueue = std::shared_ptr<platform::dispatch::Executor>(&platform::dispatch::main(),
                                                                             [](platform::dispatch::Executor*) {});
  }
  if (!dependencies_.monitor) dependencies_.monitor = VAZMeasurementLocator::monitor();
  timeoutSessionInterval_ = settings()->sessionDefaultTimeoutInterval();
  engagementStartUptime_ = freerideEngagementStartUptime_ = currentUptime();
  userEngagementTimer_ = std::make_unique<VAZAlarm>(dependencies_.timerQueue, VAZEngagementTimerName,
                                                    dependencies_.clock, dependencies_.monitor);
}

VAZSessionReporter::~VAZSessionReporter() { userEngagementTimer_->cancel(); }

// Asked anew at each call, so a changed config takes effect without rebuilding the reporter. A
// provider that returns null falls through to the locator.
std::shared_ptr<const VAZRemoteConfig> VAZSessionReporter::settings() const {
  if (dependencies_.remoteConfig) {
    if (auto config = dependencies_.remoteConfig()) return config;
  }
  return VAZMeasurementLocator::remoteConfig();
}

VAZMonitor& VAZSessionReporter::monitor() const { return *dependencies_.monitor; }

bool VAZSessionReporter::appActive() const {
  return dependencies_.isAppActive ? dependencies_.isAppActive() : VAZIsAppActive();
}

void VAZSessionReporter::logInternalEvent(const std::string& name, const Dictionary& parameters) {
  if (dependencies_.logInternalEvent) {
    dependencies_.logInternalEvent(name, parameters);
  } else {
    VAZAnalytics::logInternalEventWithOrigin("auto", name, parameters);
  }
}

// ---- switches

void VAZSessionReporter::setReportingEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  reportingEnabled_ = enabled;
  if (!enabled) {
    // An alarm that is already scheduled keeps its countdown; enabling twice does not push the
    // next engagement event back.
    userEngagementTimer_->cancel();
  } else if (appActive() && !userEngagementTimer_->scheduledTimestamp()) {
    rescheduleUserEngagementTimer();
  }
}

bool VAZSessionReporter::isReportingEnabled() const {
  std::lock_guard lock(mutex_);
  return reportingEnabled_;
}

double VAZSessionReporter::timeoutSessionInterval() const {
  std::lock_guard lock(mutex_);
  return timeoutSessionInterval_;
}

void VAZSessionReporter::setTimeoutSessionInterval(double seconds) {
  std::lock_guard lock(mutex_);
  if (seconds < 0) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 33001, "Received negative timeout session duration. Setting to 0.0 instead.");
    timeoutSessionInterval_ = 0;
  } else {
    timeoutSessionInterval_ = seconds;
  }
}

// ---- session state

bool VAZSessionReporter::isSessionExpiredLocked() const {
  // The absolute difference also expires a session when the clock was set back. With a timeout of
  // 1800 and last activity at 10000, 11800 is still the same session, while 11801 and 8000 are
  // both expired.
  return std::fabs(currentClockTime() - persistedConfig_->lastSessionActivityClockTime()) > timeoutSessionInterval_;
}

bool VAZSessionReporter::isSessionExpired() const {
  std::lock_guard lock(mutex_);
  return isSessionExpiredLocked();
}

// The answer is only a snapshot, as the lock is released on return. To act on an expiry use
// startNewSessionIfExpired(), which checks and updates under one lock.
bool VAZSessionReporter::shouldStartNewSession() const {
  if (!appActive()) return false;
  return isSessionExpired();
}

bool VAZSessionReporter::extendSession() {
  std::lock_guard lock(mutex_);
  // An expired session must not be extended: a fresh activity time would hide the expiry and the
  // next session would never be counted.
  if (isSessionExpiredLocked()) return false;
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
  return true;
}

// The caller holds mutex_. Refreshing the activity time is what makes the next expiry check answer
// false, so a second caller does not count the session again.
void VAZSessionReporter::updatePropertiesForNewSessionStartLocked() {
  persistedConfig_->setSessionNumber(persistedConfig_->sessionNumber() + 1);
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
}

void VAZSessionReporter::updatePropertiesForNewSessionStart() {
  std::lock_guard lock(mutex_);
  updatePropertiesForNewSessionStartLocked();
}

bool VAZSessionReporter::startNewSessionIfExpired() {
  std::lock_guard lock(mutex_);
  if (!isSessionExpiredLocked()) return false;
  updatePropertiesForNewSessionStartLocked();
  return true;
}

std::optional<VAZUserAttribute> VAZSessionReporter::sessionIDPropertyWithTimestamp(double timestamp) const {
  // The id is the start time cut to whole seconds: 1700.9 gives "_sid" 1700, while the attribute's
  // own timestamp keeps the fraction.
  return VAZUserAttribute::initWithOrigin("auto", "_sid", VAZValue(static_cast<std::int64_t>(timestamp)), timestamp);
}

std::optional<VAZUserAttribute> VAZSessionReporter::sessionNumberProperty() const {
  return VAZUserAttribute::initWithOrigin("auto", "_sno", VAZValue(persistedConfig_->sessionNumber()),
                                          currentClockTime());
}

void VAZSessionReporter::setSessionID(const std::optional<std::int64_t>& sessionID,
                                      const std::optional<std::int64_t>& sessionNumber) {
  const auto value = [](const std::optional<std::int64_t>& number) {
    return number ? std::optional<Value>(int64Value(*number)) : std::nullopt;
  };
  if (dependencies_.setUserProperty) {
    dependencies_.setUserProperty("_sid", value(sessionID));
    dependencies_.setUserProperty("_sno", value(sessionNumber));
  } else {
    VAZAnalytics::setInternalUserProperty(value(sessionID), "_sid", "auto");
    VAZAnalytics::setInternalUserProperty(value(sessionNumber), "_sno", "auto");
  }
}

// ---- events

void VAZSessionReporter::logSessionStartEvent() {
  // Starts a session without asking whether the old one has expired; callers decide that. An
  // inactive app or disabled reporting leaves the session number untouched.
  std::unique_lock lock(mutex_);
  if (!appActive()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 33005, "Session start event not logged. Application is not active");
    return;
  }
  if (!reportingEnabled_) return;
  updatePropertiesForNewSessionStartLocked();
  // Id and number are copied while locked, so the pair stays consistent if another thread starts a
  // session after the unlock.
  const auto sessionID = static_cast<std::int64_t>(currentClockTime());
  const std::int64_t sessionNumber = persistedConfig_->sessionNumber();
  lock.unlock();
  emitSessionStart(sessionID, sessionNumber);
}

void VAZSessionReporter::emitSessionStart(std::int64_t sessionID, std::int64_t sessionNumber) {
  Dictionary parameters{{"_sid", int64Value(sessionID)}, {"_sno", int64Value(sessionNumber)}};
  // The properties are set first, so they already name the new session when "_s" is logged. Call
  // this without holding mutex_, since both steps may run injected callbacks.
  setSessionID(sessionID, sessionNumber);
  logInternalEvent("_s", parameters);
}

void VAZSessionReporter::logUserEngagementEvent() { logEngagementEventAndReturnTimeWithScreen(std::nullopt, false); }

std::int64_t VAZSessionReporter::logEngagementEventAndReturnTimeWithScreen(const std::optional<Dictionary>& screen,
                                                                          bool isRedundant) {
  // Logs "_e" with the time since the relevant mark and returns it in milliseconds, or 0 when the
  // app is inactive or reporting is off.
  std::unique_lock lock(mutex_);
  if (!appActive()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 33006, "User engagement event not logged. Application is not active");
    return 0;
  }
  auto config = settings();
  const bool efficient = config->efficientEngagementReportingEnabled();
  std::int64_t millis = 0;
  std::optional<Dictionary> parameters;
  if (reportingEnabled_) {
    const double seconds = std::min(incurredEngagementTimeLocked(), kMaxEngagementSeconds);
    millis = static_cast<std::int64_t>(seconds * 1000.0);
    parameters.emplace();
    (*parameters)["_et"] = int64Value(millis);
    if (screen) {
      for (const char* key : {"_si", "_sc", "_sn"}) {
        if (auto it = screen->find(key); it != screen->end()) (*parameters)[key] = it->second;
      }
    }
    // In efficient mode a redundant event is flagged and leaves the freeride mark alone, so its
    // time is counted again later. Screen changes 10 s and 25 s after activation report 10000 and
    // 25000, both with "_fr"; a plain event at 30 s reports 30000. Otherwise the three would be
    // 10000, 15000 and 5000.
    if (efficient && isRedundant) (*parameters)["_fr"] = int64Value(1);
  }
  // Runs with reporting off too, so the marks do not pile up time that was never reported.
  const double uptime = currentUptime();
  engagementStartUptime_ = uptime;
  if (efficient && !isRedundant) freerideEngagementStartUptime_ = uptime;
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
  // Rearming here makes the alarm repeat. If it fires while the app is inactive, the early return
  // above ends the chain until the app becomes active again.
  rescheduleUserEngagementTimer();
  lock.unlock();
  if (parameters) logInternalEvent("_e", *parameters);
  return millis;
}

void VAZSessionReporter::logAppBackgroundEvent(std::int64_t milliseconds) {
  auto config = settings();
  if (!isReportingEnabled() || !config->appBackgroundedEventEnabled()) return;
  if (!appActive()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 33008, "App backgrounded event not logged. Application is not active");
    return;
  }
  Dictionary parameters;
  // A time of 0 ms is left out rather than sent as an empty "_et".
  if (config->efficientEngagementReportingEnabled() && milliseconds >= 1) parameters["_et"] = int64Value(milliseconds);
  logInternalEvent("_ab", parameters);
}

// ---- lifecycle

void VAZSessionReporter::handleAppDidBecomeActive() {
  std::optional<std::pair<std::int64_t, std::int64_t>> started;
  {
    // The expiry check and the count of the new session are one step, so a
    // background event that notices the same expiry on the worker queue
    // cannot start a second session.
    std::lock_guard lock(mutex_);
    // Moving both marks keeps time spent in the background out of the next engagement event.
    engagementStartUptime_ = freerideEngagementStartUptime_ = currentUptime();
    rescheduleUserEngagementTimer();
    if (reportingEnabled_ && appActive() && isSessionExpiredLocked()) {
      updatePropertiesForNewSessionStartLocked();
      started.emplace(static_cast<std::int64_t>(currentClockTime()), persistedConfig_->sessionNumber());
    }
  }
  if (started) {
    // Outside the lock, the old id and number are cleared before the new pair is set.
    setSessionID(std::nullopt, std::nullopt);
    emitSessionStart(started->first, started->second);
  }
}

void VAZSessionReporter::handleAppWillResignActiveWithScreen(const std::optional<Dictionary>& screen) {
  auto config = settings();
  const bool backgrounded = config->appBackgroundedEventEnabled();
  std::int64_t millis;
  if (backgrounded && config->redundantEngagementRemovalEnabled()) {
    // No "_e" is logged on this path; the time cut here travels only in "_ab".
    millis = cutFreerideEngagementTimeMillis();
  } else {
    millis = logEngagementEventAndReturnTimeWithScreen(screen, backgrounded);
  }
  logAppBackgroundEvent(millis);
  // Must come last, because logging the engagement event above rearms the alarm.
  userEngagementTimer_->cancel();
}

void VAZSessionReporter::handleScreenDidChangeFromScreen(const std::optional<Dictionary>& fromScreen,
                                                         const std::optional<Dictionary>&) {
  // A stay under one second is not logged and its mark does not move, so that time carries over
  // into the next event.
  if (incurredEngagementTime() < 1 || !fromScreen) return;
  auto config = settings();
  const bool efficient = config->efficientEngagementReportingEnabled();
  if (efficient && config->redundantEngagementRemovalEnabled()) return;
  logEngagementEventAndReturnTimeWithScreen(fromScreen, efficient);
}

// ---- timer and clocks

void VAZSessionReporter::rescheduleUserEngagementTimer() {
  // The reporter owns the alarm, so a strong capture would keep both alive. The centre is captured
  // separately because the notification is posted even when the reporter is gone; an injected
  // centre must therefore outlive a pending alarm.
  std::weak_ptr<VAZSessionReporter> weak = weak_from_this();
  platform::NotificationCenter* center = dependencies_.notificationCenter;
  userEngagementTimer_->runAfterDelay(settings()->sessionEventUserEngagementInterval(), [weak, center] {
    (center ? *center : platform::NotificationCenter::defaultCenter())
        .postNotification(kVAZSessionReporterEngagementTimerDidFire);
    if (auto self = weak.lock()) self->logUserEngagementEvent();
  });
}

double VAZSessionReporter::currentUptime() const { return dependencies_.clock->uptime(); }

double VAZSessionReporter::currentClockTime() const { return dependencies_.clock->now(); }

double VAZSessionReporter::incurredEngagementTimeLocked() const {
  const bool efficient = settings()->efficientEngagementReportingEnabled();
  const double time = currentUptime() - (efficient ? freerideEngagementStartUptime_ : engagementStartUptime_);
  // The caller holds mutex_. A mark later than the current uptime counts as 0, so no negative time
  // reaches an event.
  if (time < 0) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 33004, "Incurred engagement time is negative. Setting to 0.0 instead");
    return 0;
  }
  return time;
}

double VAZSessionReporter::incurredEngagementTime() const {
  std::lock_guard lock(mutex_);
  return incurredEngagementTimeLocked();
}

std::int64_t VAZSessionReporter::cutFreerideEngagementTimeMillis() {
  std::lock_guard lock(mutex_);
  if (!settings()->efficientEngagementReportingEnabled()) return 0;
  const double time = incurredEngagementTimeLocked();
  // Moving the mark hands the time out once: a second call right after returns about 0. Outside
  // efficient mode the mark stays and the result is 0.
  freerideEngagementStartUptime_ = currentUptime();
  return static_cast<std::int64_t>(time * 1000.0);
}

// Only builds the event; the caller must already have counted the session and passes its number.
// In the foreground without a screen reporter it carries just "_sid" and "_sno".
std::optional<VAZEvent> VAZCreateSessionStartEvent(std::int64_t sessionNumber, bool appInBackground, double timestamp) {
  VAZRawParameters parameters;
  parameters.emplace("_sid", VAZValue(static_cast<std::int64_t>(timestamp)));
  parameters.emplace("_sno", VAZValue(sessionNumber));
  if (appInBackground) {
    parameters.emplace("_aib", VAZValue(std::int64_t{1}));
  } else if (VAZScreenViewReporter::hasSharedInstance()) {
    for (const auto& [key, value] : VAZScreenViewReporter::sharedInstance()->screenParameters()) {
      parameters.emplace(key, value);
    }
  }
  return VAZEvent::initWithOrigin("auto", false, "_s", timestamp, 0, parameters);
}

}  // namespace measurement
