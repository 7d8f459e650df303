#pragma once
// The mark a crashing process leaves for its next launch. Handlers of our
// own for the fatal signals and for std::terminate write a small file
// before the process ends; they use only async-signal-safe calls (open,
// write, fsync, close, clock_gettime, sigaction, raise) on a path prepared
// when they were installed, then let the signal end the process as it
// would have (or hand it to the handler that was there before).

#include <filesystem>
#include <optional>
#include <string>

namespace services {

class VOVCrashMarker {
 public:
  struct Crash {
    std::string reason;  // "signal", "terminate" or "requested"
    int signal = 0;      // the signal number for "signal", else 0
    double time = 0;     // wall-clock seconds since 1970 at the crash
  };

  // Installs the handlers (once per process; a later call only changes the
  // path). False, logged, when the path is too long to keep. The calling
  // thread also gets an alternate signal stack, so that a stack overflow
  // on it is marked too; call it early, on the main thread.
  static bool install(const std::filesystem::path& markerPath);
  // Puts the handlers that were there before back.
  static void uninstall();

  // Writes the marker at once (not from a signal handler); the handlers
  // then leave it as it is.
  static void write(const std::filesystem::path& markerPath, const char* reason);

  // The marker left at the path, if any; a damaged marker still counts as
  // a crash, with reason "unknown".
  static std::optional<Crash> read(const std::filesystem::path& markerPath);
};

}  // namespace services
