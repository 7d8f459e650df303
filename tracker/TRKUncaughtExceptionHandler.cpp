/*
 * Turns a terminating exception into a fatal hit before the process dies. Installing records the
 * current terminate handler and the facade in one shared state; when the runtime calls the
 * handler, it builds the hit, sends it through the default tracker, starts a dispatch and waits a
 * limited time for it. The recorded previous handler runs last.
 */
#include "tracker/TRKUncaughtExceptionHandler.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>

#include "tracker/TRK.h"
#include "tracker/TRKDictionaryBuilder.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKTrackerImpl.h"
#include "tracker/TRKUsageTracker.h"

namespace tracker {
namespace {

struct HandlerState {
  std::mutex mutex;
  std::terminate_handler previous = nullptr;
  std::weak_ptr<TRK> facade;
  // Goes from 0 to 1 on the first report and is never set back, which also stops a second report
  // that begins while the first is running.
  std::atomic<int> guard{0};
  std::atomic<double> waitSeconds{5.0};
};

HandlerState& state() {
  static HandlerState s;
  return s;
}

std::string describe(const TRKException& exception) {
  return exception.name + (exception.reason.empty() ? std::string() : ": " + exception.reason);
}

[[noreturn]] void terminateHandler() {
  TRKUncaughtExceptionHandler(TRKException::current());
  // Reached when there is no previous handler or it returned; a terminate handler must not return.
  std::abort();
}

}  // namespace

void TRKSetUncaughtExceptionWaitForTesting(double seconds) { state().waitSeconds = seconds; }

void TRKInstallUncaughtExceptionHandler(std::weak_ptr<TRK> facade) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.facade = std::move(facade);
  std::terminate_handler current = std::get_terminate();
  // A repeated install only updates the facade. Recording the current handler now would make ours
  // its own predecessor.
  if (current == &terminateHandler) return;
  s.previous = current;
  std::set_terminate(&terminateHandler);
}

void TRKUninstallUncaughtExceptionHandler() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // If other code has installed a handler on top since, it is left in place.
  if (std::get_terminate() != &terminateHandler) return;
  std::set_terminate(s.previous);
}

void TRKUncaughtExceptionHandler(const std::optional<TRKException>& exception) {
  auto& s = state();
  int expected = 0;
  if (!s.guard.compare_exchange_strong(expected, 1)) {
    TRK_WARNING("Bailing on multiple uncaught exceptions: %s", exception ? describe(*exception).c_str() : "(null)");
    return;
  }
  if (!exception) return;
  TRK_WARNING("Uncaught exception: %s", describe(*exception).c_str());

  std::shared_ptr<TRK> facade;
  std::terminate_handler previous = nullptr;
  {
    // Copies what is needed and releases the lock, so it isn't held while sending, waiting or
    // running the previous handler.
    std::lock_guard lock(s.mutex);
    facade = s.facade.lock();
    previous = s.previous;
  }
  if (facade) {
    const std::string description = TRKExceptionParser::exceptionDescription(*exception, 150);
    platform::Dictionary hit =
        TRKDictionaryBuilder::gai_exceptionWithDescription(description, platform::Value(true)).build();
    if (auto tracker = facade->defaultTracker()) {
      if (auto impl = std::dynamic_pointer_cast<TRKTrackerImpl>(tracker)) {
        impl->gai_send(hit);
      } else {
        tracker->send(hit);
      }
    }
    // Dispatch, and wait (bounded) until that dispatch has finished.
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    auto once = std::make_shared<std::once_flag>();
    TRKUsageTracker::trackAction("dispatch");
    if (auto dispatcher = facade->dispatcher()) {
      dispatcher->dispatchWithCompletionHandler([finished, once](int) {
        // A second set_value would throw, so repeated completions are swallowed.
        std::call_once(*once, [&] { finished->set_value(); });
      });
      done.wait_for(std::chrono::duration<double>(s.waitSeconds.load()));
    }
  }
  if (previous) previous();
}

}  // namespace tracker
