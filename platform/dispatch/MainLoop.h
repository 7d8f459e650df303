#pragma once
// The main thread's executor: GLib's default main context.
//
// The main thread is the process's initial thread (the one whose thread id
// equals the process id), which is the thread that runs main() and the GLib
// main loop. Blocks posted with main().async run there in FIFO order when
// the main context is iterated (by the application's loop or by the test
// helpers below). Delayed blocks wait on the main loop's clock: the system
// clock, or the one a test puts in its place.

#include <functional>
#include <memory>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {

Executor& main();

bool isMainThread();

// The clock that main().asyncAfter measures its delays against: the
// environment's main clock (platform::Environment), else the system clock.
// With a FakeClock, delayed blocks become due only when the clock advances
// (real time never makes them due), and an advance wakes the loop to run
// them. When another environment comes in force, blocks already waiting
// keep the time they still had to wait on the old clock.
std::shared_ptr<Clock> mainClock();

// Runs the block on the main thread and waits for it; runs it inline when
// already there. An exception thrown by the block is caught and logged.
void runOnMainSync(Block block);

// Test helpers, main thread only (called elsewhere they log and return
// false / do nothing). runUntil iterates the main context until the
// predicate holds or the timeout passes and tells whether it held.
bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);
// Runs everything that is ready now, including what that posts, and returns
// when nothing is ready; delayed blocks not yet due stay pending.
void runUntilIdle();

}  // namespace platform::dispatch
