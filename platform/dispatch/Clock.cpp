/*
 * Reads time either from the system's clocks or from two stored numbers that move on request.
 * FakeClock has one mutex for its times and another for its listeners; a change is complete under
 * the first before listeners run under the second, so they see the new time.
 */
#include "platform/dispatch/Clock.h"

#include <chrono>
#include <cmath>

#include "platform/foundation/Log.h"

namespace platform::dispatch {
namespace {

class SystemClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  double uptime() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

// Zero stands for no registration; FakeClock's identifiers start at 1.
std::uint64_t Clock::addChangeListener(ChangeListener) { return 0; }
void Clock::removeChangeListener(std::uint64_t) {}

std::shared_ptr<Clock> Clock::system() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

FakeClock::FakeClock(double now, double uptime) : now_(now), uptime_(uptime) {}

double FakeClock::now() const {
  std::lock_guard<std::mutex> lock(timeMutex_);
  return now_;
}

double FakeClock::uptime() const {
  std::lock_guard<std::mutex> lock(timeMutex_);
  return uptime_;
}

void FakeClock::setNow(double secondsSince1970) {
  // Once stored, an infinite or NaN time would survive any later advance.
  if (!std::isfinite(secondsSince1970)) {
    logf("FakeClock: ignoring non-finite time %f", secondsSince1970);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(timeMutex_);
    now_ = secondsSince1970;
  }
  notifyListeners();
}

void FakeClock::advance(double seconds) {
  // Uptime must not run backwards. Zero is accepted and still notifies the listeners.
  if (!std::isfinite(seconds) || seconds < 0) {
    logf("FakeClock: ignoring advance by %f seconds", seconds);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(timeMutex_);
    now_ += seconds;
    uptime_ += seconds;
  }
  notifyListeners();
}

std::uint64_t FakeClock::addChangeListener(ChangeListener listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  std::uint64_t id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void FakeClock::removeChangeListener(std::uint64_t id) {
  // Waits for a notification in progress, which holds this same mutex.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listeners_.erase(id);
}

void FakeClock::notifyListeners() {
  // The time lock is not held here: a listener may read the clock.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Identifiers grow and the map sorts by them, so listeners run in order of registration.
  for (auto& [id, listener] : listeners_) listener();
}

}  // namespace platform::dispatch
