/*
 * Sets a fake main clock, creating one if given null, and moves it before running the loop so that
 * newly due blocks run.
 */
#include "platform/testing/FakeMainClock.h"

#include "platform/dispatch/MainLoop.h"

namespace platform::testing {

FakeMainClock::FakeMainClock(std::shared_ptr<dispatch::FakeClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<dispatch::FakeClock>()) {
  environment_.setMainClock(clock_);
}

void FakeMainClock::advance(double seconds) {
  clock_->advance(seconds);
  dispatch::runUntilIdle();
}

}  // namespace platform::testing
