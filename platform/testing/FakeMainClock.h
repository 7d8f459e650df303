#pragma once
// Puts a FakeClock on the main loop for the lifetime of the object and the
// previous clock back at the end: main().asyncAfter then waits for advance()
// instead of real time. It is a ScopedEnvironment that sets the main clock
// (every other member forwarded). Main thread only.

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/testing/ScopedEnvironment.h"

namespace platform::testing {

class FakeMainClock {
 public:
  explicit FakeMainClock(std::shared_ptr<dispatch::FakeClock> clock = std::make_shared<dispatch::FakeClock>());

  FakeMainClock(const FakeMainClock&) = delete;
  FakeMainClock& operator=(const FakeMainClock&) = delete;

  // Moves the clock forward, then runs on the main loop everything that is
  // ready: the blocks that fell due within the step run at its end, in due
  // order. Step to a block's own time to see the clock there.
  void advance(double seconds);

  const std::shared_ptr<dispatch::FakeClock>& clock() const { return clock_; }

 private:
  std::shared_ptr<dispatch::FakeClock> clock_;
  ScopedEnvironment environment_;
};

}  // namespace platform::testing
