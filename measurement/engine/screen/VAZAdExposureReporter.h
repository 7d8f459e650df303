#pragma once
// How long ad units are on screen. An ads library says when an ad unit
// begins and ends being shown; the reporter logs "_xu" (one unit's exposure)
// and "_xa" (the time during which any unit was shown), both of origin
// "am" with the milliseconds as "_xt". Exposure is cut into spans at every
// screen change, at every firing of the engagement timer and when the app
// resigns active, so that each span is counted on the screen it was seen on.
//
// Times are uptime seconds, taken on the caller's thread; the open units and
// the span starts live on the reporter's serial queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measurement/engine/screen/VAZScreen.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace measurement {

inline constexpr std::size_t kVAZMaxOpenAdUnits = 100;

class VAZAdExposureReporter : public std::enable_shared_from_this<VAZAdExposureReporter> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::dispatch::Executor> queue;   // a serial queue "VAZAdExposureReporter" when null
    std::shared_ptr<platform::dispatch::Clock> clock;      // the system clock when null (its uptime)
    platform::NotificationCenter* notificationCenter = nullptr;  // the default centre when null
    // The screen-view reporter's state; the shared reporter's when empty.
    std::function<bool()> isAppActive;
    std::function<platform::Dictionary()> currentScreenParameters;
    // Logs an internal event of origin "am"; the entry's when empty.
    std::function<void(const std::string& name, const platform::Dictionary& parameters)> logInternalEvent;
  };

  // Registers for the engagement timer's notification.
  static std::shared_ptr<VAZAdExposureReporter> create(Dependencies dependencies);
  ~VAZAdExposureReporter();
  VAZAdExposureReporter(const VAZAdExposureReporter&) = delete;
  VAZAdExposureReporter& operator=(const VAZAdExposureReporter&) = delete;

  // The process-wide reporter, made with defaults on first use; tests and
  // the entry's environment replace it (nullptr forgets it).
  static std::shared_ptr<VAZAdExposureReporter> sharedInstance();
  static void setSharedInstance(std::shared_ptr<VAZAdExposureReporter> reporter);

  void beginAdUnitExposure(const std::string& adUnitID);
  void endAdUnitExposure(const std::string& adUnitID);

  // From the screen-view reporter: spans close on the screen that is left,
  // restart when the app becomes active, and close when it resigns (on the
  // given screen, or the current one when that gives no parameters).
  void handleScreenDidChangeFromScreen(const std::shared_ptr<const VAZScreen>& fromScreen,
                                       const std::shared_ptr<const VAZScreen>& toScreen);
  void handleEngagementTimer();
  void handleAppDidBecomeActive();
  void handleAppWillResignActiveWithScreen(const std::shared_ptr<const VAZScreen>& screen);

  bool isReportingEnabled() const;
  void setReportingEnabled(bool enabled);

  // Closes every open span at the uptime now with these screen parameters.
  void logExposureEventsWithScreenParameters(const platform::Dictionary& screenParameters);
  double currentTime() const;

 private:
  explicit VAZAdExposureReporter(Dependencies dependencies);
  void onQueueSync(const std::function<void()>& block) const;
  bool appActive() const;
  platform::Dictionary currentScreenParameters() const;
  void logInternalEvent(const std::string& name, const platform::Dictionary& parameters);
  void logExposureEventsOnSerialQueueWithEndTime(double endTime, const platform::Dictionary& screenParameters);
  void logAdExposureEventOnSerialQueueWithEndTime(double endTime, const platform::Dictionary& screenParameters);
  void logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                 const platform::Dictionary& screenParameters);
  void updateStartTimesOnSerialQueue(double time);
  // Events are logged after the queue step that made them, off the queue:
  // the entry may ask the screen-view reporter, which may be waiting for
  // this queue.
  void logPendingEvents();

  Dependencies dependencies_;
  platform::NotificationCenter::Observer engagementTimerObserver_;
  // Queue state.
  std::map<std::string, int> adUnitCounts_;
  std::map<std::string, double> adUnitStartTimes_;
  double adExposureStartTime_ = 0;
  bool reportingEnabled_ = true;
  std::vector<std::pair<std::string, platform::Dictionary>> pendingEvents_;
};

}  // namespace measurement
