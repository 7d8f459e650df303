#pragma once
// The application's command line, read with GLib's option parser:
//
//   ruvado-app [OPTION...] [URL|FILE]
//
// --help prints the options on standard output; --version the platform
// version. A URL or a file (given as a path) is opened in the application
// once it has launched, as if the desktop had opened it there.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform::uikit {
class Application;
}

struct CommandLine {
  std::filesystem::path bundle;  // the default bundle when not given
  std::optional<std::filesystem::path> data;  // nullopt: the default data folder
  double exitAfter = -1;         // seconds; negative: run until quit
  bool inspect = false;
  bool debug = false;
  bool quiet = false;
  std::optional<std::string> openURL;
};

// Reads argv. The result is the command line, or the exit status the
// program ends with at once: 0 after --help or --version (their text on
// standard output), non-zero after a bad command line (a clear message on
// standard error).
struct CommandLineParse {
  std::optional<CommandLine> commandLine;
  int exitStatus = 0;
};
CommandLineParse parseCommandLine(int argc, char** argv);

// The bundle next to the program: <program folder>/bundle, else
// <program folder>/../share/ruvado/bundle, whichever holds a config.xml;
// the first when neither does.
std::filesystem::path defaultBundleFolder();

// A command-line argument as a URL: text with a scheme stays as it is, any
// other text is a file path made absolute (against the current folder) and
// turned into a file URL. nullopt for a file that does not exist.
std::optional<std::string> urlOfArgument(const std::string& argument);

// Sets what the switches change before anything starts: the log's
// minimum level (--quiet: warnings; --debug: debug lines) and the web view
// engine's developer options (--inspect, --debug).
void applyCommandLine(const CommandLine& commandLine);

// The launch options of the command line: its URL under
// UIApplicationLaunchOptionsURLKey (the measurement engine keeps it as the
// launch's deep link), as when the desktop starts an application to open a
// URL.
platform::Dictionary launchOptionsOf(const CommandLine& commandLine);

// Hands the command line's URL, if any, to the launched application as a
// URL the desktop opens in it (the page's handleOpenURL).
void openCommandLineURL(const CommandLine& commandLine, platform::uikit::Application& application);
