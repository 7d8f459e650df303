#pragma once
// The application's entry: starts GTK when there is a display (headless
// otherwise), installs the GTK presenter and the system URL opener, gives
// the shared application its delegate, launches it and runs the main loop
// until the application terminates. SIGINT and SIGTERM terminate it
// cleanly, so does closing its window and, when asked, a time limit.

#include <memory>
#include <optional>

#include "platform/uikit/Application.h"

namespace platform::uikit {

struct ApplicationMainOptions {
  std::optional<double> exitAfterSeconds;  // terminate after this long
  bool requireDisplay = false;             // fail (exit status 1) without one
};

// Returns the process exit status: 0 after a clean termination.
int ApplicationMain(std::shared_ptr<ApplicationDelegate> delegate, const ApplicationMainOptions& options = {});

}  // namespace platform::uikit
