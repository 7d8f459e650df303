#pragma once
// Every "now" in the system comes from a Clock so that tests can drive time.
// Wall time (now) is for timestamps; uptime is monotonic and is what delays
// and timers are measured against.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform::dispatch {

using Block = std::function<void()>;

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock seconds since 1970.
  virtual double now() const = 0;
  // Monotonic seconds since an arbitrary origin.
  virtual double uptime() const = 0;

  // Executors waiting for delayed work register here to be woken when the
  // clock jumps (fake clocks). A real clock never jumps, so the default does
  // nothing. The listener is never called after removeChangeListener has
  // returned; it must not add or remove listeners itself.
  using ChangeListener = std::function<void()>;
  virtual std::uint64_t addChangeListener(ChangeListener listener);
  virtual void removeChangeListener(std::uint64_t id);

  // The process clock (system wall time, steady uptime).
  static std::shared_ptr<Clock> system();
};

// A clock that moves only when told to. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double now = 1'700'000'000.0, double uptime = 1'000.0);

  double now() const override;
  double uptime() const override;

  // Sets the wall time only (a user changing the system date); uptime stays.
  void setNow(double secondsSince1970);
  // Moves wall time and uptime forward together and wakes waiting executors.
  // A negative or non-finite amount is ignored with a log line.
  void advance(double seconds);

  std::uint64_t addChangeListener(ChangeListener listener) override;
  void removeChangeListener(std::uint64_t id) override;

 private:
  void notifyListeners();

  mutable std::mutex timeMutex_;
  double now_;
  double uptime_;

  std::mutex listenerMutex_;  // held while listeners run (see above)
  std::uint64_t nextListenerId_ = 1;
  std::map<std::uint64_t, ChangeListener> listeners_;
};

}  // namespace platform::dispatch
