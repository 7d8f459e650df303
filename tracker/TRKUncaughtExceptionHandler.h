#pragma once
// Reports an uncaught exception as a fatal exception hit through the
// default tracker, dispatches it and gives the dispatch a bounded time
// before the process goes on dying. Installed as the process's terminate
// handler, chained with the one it replaces.

#include <memory>
#include <optional>

#include "tracker/TRKExceptionParser.h"

namespace tracker {

class TRK;

// Installs the handler for the facade (a second install keeps the first
// recorded previous handler).
void TRKInstallUncaughtExceptionHandler(std::weak_ptr<TRK> facade);
// Puts the previous handler back, only while ours is the current one.
void TRKUninstallUncaughtExceptionHandler();
// The report itself: at most once per process (a second exception only logs
// "Bailing on multiple uncaught exceptions: ..."); then the previous handler
// is called when there was one.
void TRKUncaughtExceptionHandler(const std::optional<TRKException>& exception);
// The longest wait for the dispatch (5 s unless changed).
void TRKSetUncaughtExceptionWaitForTesting(double seconds);

}  // namespace tracker
