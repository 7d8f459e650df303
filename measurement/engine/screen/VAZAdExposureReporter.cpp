/*
 * Turns begin and end calls for ad units into exposure events. Each open unit has a nesting count
 * and a start time, and one more start time covers the period in which at least one unit is open.
 * Ending a unit, leaving a screen, the engagement timer and resigning active all close spans on
 * the queue, which puts events in pendingEvents_; logPendingEvents then sends them from the
 * calling thread. A change to a closing path has to keep these two steps in that order.
 */
#include "measurement/engine/screen/VAZAdExposureReporter.h"

#include <mutex>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZQueueSupport.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/dispatch/SerialQueue.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read and replaced only with sharedMutex() held.
std::shared_ptr<VAZAdExposureReporter>& sharedSlot() {
  static std::shared_ptr<VAZAdExposureReporter> reporter;
  return reporter;
}

// Truncates toward zero: 10.0 to 12.5 gives 2500, while a span of 0.9996 s gives 999 and so misses
// the 1000 ms minimum.
std::int64_t millisecondsBetween(double start, double end) { return static_cast<std::int64_t>((end - start) * 1000.0); }

}  // namespace

std::shared_ptr<VAZAdExposureReporter> VAZAdExposureReporter::create(Dependencies dependencies) {
  std::shared_ptr<VAZAdExposureReporter> reporter(new VAZAdExposureReporter(std::move(dependencies)));
  platform::NotificationCenter& center = reporter->dependencies_.notificationCenter
                                             ? *reporter->dependencies_.notificationCenter
                                             : platform::NotificationCenter::defaultCenter();
  // The observer holds a weak pointer so that the registration does not keep the reporter alive; a
  // strong one would stop the destructor, which removes the observer, from ever running.
  std::weak_ptr<VAZAdExposureReporter> weak = reporter;
  reporter->engagementTimerObserver_ =
      center.addObserver(kVAZSessionReporterEngagementTimerDidFire, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->handleEngagementTimer();
      });
  return reporter;
}

VAZAdExposureReporter::VAZAdExposureReporter(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
  // Filled in once here, so the other methods use the queue and clock without null checks. The
  // function dependencies stay empty and are resolved at each call.
  if (!dependencies_.queue) dependencies_.queue = platform::dispatch::SerialQueue::create("VAZAdExposureReporter");
  if (!dependencies_.clock) dependencies_.clock = platform::dispatch::Clock::system();
}

VAZAdExposureReporter::~VAZAdExposureReporter() { engagementTimerObserver_.remove(); }

std::shared_ptr<VAZAdExposureReporter> VAZAdExposureReporter::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  // Created under the lock, so two threads asking first cannot make two reporters.
  if (!sharedSlot()) sharedSlot() = create({});
  return sharedSlot();
}

void VAZAdExposureReporter::setSharedInstance(std::shared_ptr<VAZAdExposureReporter> reporter) {
  // Declared outside the locked block so that the replaced reporter, if this was its last owner,
  // is destroyed after the mutex is released. Its destructor then cannot run into the
  // non-recursive mutex.
  std::shared_ptr<VAZAdExposureReporter> old;
  {
    std::lock_guard lock(sharedMutex());
    old = std::exchange(sharedSlot(), std::move(reporter));
  }
}

// Callers capture locals by reference and read results straight afterwards, so this must not
// return before the block has run.
void VAZAdExposureReporter::onQueueSync(const std::function<void()>& block) const {
  VAZRunSyncOnQueue(*dependencies_.queue, block);
}

bool VAZAdExposureReporter::appActive() const {
  return dependencies_.isAppActive ? dependencies_.isAppActive() : VAZIsAppActive();
}

Dictionary VAZAdExposureReporter::currentScreenParameters() const {
  if (dependencies_.currentScreenParameters) return dependencies_.currentScreenParameters();
  return VAZScreenViewReporter::sharedInstance()->screenParameters();
}

void VAZAdExposureReporter::logInternalEvent(const std::string& name, const Dictionary& parameters) {
  if (dependencies_.logInternalEvent) {
    dependencies_.logInternalEvent(name, parameters);
  } else {
    VAZAnalytics::logInternalEventWithOrigin(VAZDazErezuzirureOriginDeZid, name, parameters);
  }
}

double VAZAdExposureReporter::currentTime() const { return dependencies_.clock->uptime(); }

bool VAZAdExposureReporter::isReportingEnabled() const {
  bool enabled = true;
  onQueueSync([&] { enabled = reportingEnabled_; });
  return enabled;
}

// The flag is looked at when a span closes, not when it opens: counts and start times keep running
// while it is false.
void VAZAdExposureReporter::setReportingEnabled(bool enabled) {
  onQueueSync([&] { reportingEnabled_ = enabled; });
}

// ---- begin and end

void VAZAdExposureReporter::beginAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1000, "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
    return;
  }
  // Taken before the hop to the queue, so a wait there does not shorten the exposure.
  const double time = currentTime();
  std::weak_ptr<VAZAdExposureReporter> weak = weak_from_this();
  dependencies_.queue->async([weak, adUnitID, time] {
    auto self = weak.lock();
    if (!self) return;
    auto& counts = self->adUnitCounts_;
    auto open = counts.find(adUnitID);
    // The limit holds for new IDs only: with 100 units open a 101st is ignored, but a further
    // begin of an open one still counts.
    if (open == counts.end() && counts.size() >= kVAZMaxOpenAdUnits) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1002, "Reached limit on ad units. Ignoring ad unit with ID", VAZLogContext(adUnitID));
      return;
    }
    // Must come before the insertion below, which makes the map non-empty. Later units join the
    // period already running.
    if (counts.empty()) self->adExposureStartTime_ = time;
    if (open == counts.end()) {
      self->adUnitStartTimes_[adUnitID] = time;
      counts[adUnitID] = 1;
    } else {
      // A nested begin keeps the first start time; the unit stays open until as many ends have
      // arrived.
      ++open->second;
    }
  });
}

void VAZAdExposureReporter::endAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1003, "Ignoring call to end ad unit exposure. Received empty ad unit ID");
    return;
  }
  const double time = currentTime();
  // Read before entering the queue, because the screen-view reporter may itself be waiting for
  // this queue.
  const Dictionary screenParameters = currentScreenParameters();
  onQueueSync([&] {
    auto open = adUnitCounts_.find(adUnitID);
    if (open == adUnitCounts_.end()) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1004, "Unknown ad unit. Ignoring ad unit with ID", VAZLogContext(adUnitID));
      return;
    }
    // An inner end, such as count 2 going to 1, logs nothing.
    if (open->second >= 2) {
      --open->second;
      return;
    }
    // Logged before the erasures, since the start time is looked up by ID; without it the span
    // would measure 0 ms and be dropped.
    logAdUnitExposureEventOnSerialQueueWithID(adUnitID, time, screenParameters);
    adUnitCounts_.erase(open);
    adUnitStartTimes_.erase(adUnitID);
    // The last open unit ends the shared period. With A shown from 10 to 15 s and B from 12 to 20
    // s, the units log 5000 and 8000 ms and the period 10000 ms, not their sum.
    if (adUnitCounts_.empty()) {
      logAdExposureEventOnSerialQueueWithEndTime(time, screenParameters);
      adExposureStartTime_ = time;
    }
  });
  logPendingEvents();
}

// ---- spans

void VAZAdExposureReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<const VAZScreen>& fromScreen,
                                                            const std::shared_ptr<const VAZScreen>&) {
  // With no screen to leave, nothing is closed and the running spans go on to the next close.
  if (fromScreen) logExposureEventsWithScreenParameters(VAZScreenParameters(*fromScreen));
}

void VAZAdExposureReporter::handleEngagementTimer() { logExposureEventsWithScreenParameters(currentScreenParameters()); }

// Restarts the open spans without logging, so time spent inactive is not counted. The nesting
// counts are kept.
void VAZAdExposureReporter::handleAppDidBecomeActive() {
  const double now = currentTime();
  onQueueSync([&] { updateStartTimesOnSerialQueue(now); });
}

void VAZAdExposureReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<const VAZScreen>& screen) {
  Dictionary parameters = screen ? VAZScreenParameters(*screen) : Dictionary{};
  // VAZScreenParameters sets "_si" for any screen, so this fallback serves the null screen.
  if (parameters.empty()) parameters = currentScreenParameters();
  logExposureEventsWithScreenParameters(parameters);
}

void VAZAdExposureReporter::logExposureEventsWithScreenParameters(const Dictionary& screenParameters) {
  const double endTime = currentTime();
  onQueueSync([&] { logExposureEventsOnSerialQueueWithEndTime(endTime, screenParameters); });
  logPendingEvents();
}

void VAZAdExposureReporter::logPendingEvents() {
  std::vector<std::pair<std::string, Dictionary>> events;
  // Swapping takes the whole batch in one queue step, so two threads arriving together cannot send
  // the same event twice.
  onQueueSync([&] { events.swap(pendingEvents_); });
  for (const auto& [name, parameters] : events) logInternalEvent(name, parameters);
}

void VAZAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                                     const Dictionary& screenParameters) {
  for (const auto& [adUnitID, count] : adUnitCounts_) {
    logAdUnitExposureEventOnSerialQueueWithID(adUnitID, endTime, screenParameters);
  }
  if (adUnitCounts_.empty()) return;
  logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters);
  // Start times move on even when the events above were dropped, so short spans are not added up:
  // two closes 600 ms apart log nothing.
  updateStartTimesOnSerialQueue(endTime);
}

void VAZAdExposureReporter::logAdExposureEventOnSerialQueueWithEndTime(double endTime,
                                                                      const Dictionary& screenParameters) {
  if (!reportingEnabled_) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1005, "Ad exposure not logged. Reporting is disabled.");
    return;
  }
  // Also applies to the span closed on resigning active, which is logged only if the app still
  // counts as active at that moment.
  if (!appActive()) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 1010, "Ad exposure not logged. App is not active.");
    return;
  }
  const std::int64_t millis = millisecondsBetween(adExposureStartTime_, endTime);
  if (millis < 1000) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 1006, "Ad exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  Dictionary parameters = screenParameters;
  parameters["_xt"] = Value(static_cast<long long>(millis));
  pendingEvents_.emplace_back("_xa", std::move(parameters));
}

void VAZAdExposureReporter::logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                                     const Dictionary& screenParameters) {
  if (!reportingEnabled_) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1007, "Ad unit exposure not logged. Reporting is disabled.");
    return;
  }
  if (adUnitID.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 1008, "Ad unit exposure not logged. Received empty ad unit ID");
    return;
  }
  if (!appActive()) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 1011, "Ad unit exposure not logged. App is not active.");
    return;
  }
  auto start = adUnitStartTimes_.find(adUnitID);
  // A unit without a start time measures 0 ms and falls under the minimum below.
  const std::int64_t millis = millisecondsBetween(start == adUnitStartTimes_.end() ? endTime : start->second, endTime);
  if (millis < 1000) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 1009, "Ad unit exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  Dictionary parameters = screenParameters;
  parameters["_ai"] = Value(adUnitID);
  parameters["_xt"] = Value(static_cast<long long>(millis));
  pendingEvents_.emplace_back("_xu", std::move(parameters));
}

// Begin and end change both maps together, so walking the start times reaches each open unit. With
// none open there is nothing to move, as the next begin sets the shared start itself.
void VAZAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
  if (adUnitCounts_.empty()) return;
  for (auto& [adUnitID, start] : adUnitStartTimes_) start = time;
  adExposureStartTime_ = time;
}

}  // namespace measurement
