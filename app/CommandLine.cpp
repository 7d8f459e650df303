/*
 * Turns argv into a CommandLine and passes its parts on to the start-up. Parsing lets GLib fill an
 * OptionValues, then converts the raw values one by one; the first bad one ends it with a message
 * and a usage status. The helpers for paths and URLs supply the default bundle and the address to
 * open. The finished value is used in order: the switches are applied first, the launch options go
 * into the launch, and the URL is handed over once the application has launched.
 */
#include "app/CommandLine.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "RuvadoLib/Classes/Public/RVDAppDelegate.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"

namespace {

constexpr int kUsageError = 2;

constexpr const char* kDescription =
    "The application runs the web application of the bundle folder (config.xml, www/, Info.plist) and keeps\n"
    "everything of it (preferences, databases, local storage, cookies, caches) in the data folder.\n"
    "\n"
    "The Web Inspector is available (right click, Inspect Element) unless config.xml's preference\n"
    "InspectableWebview is \"false\"; --inspect turns it on whatever config.xml says and opens it.";

// GLib writes into these fields through the pointers in the option table, so the object has to
// outlive the parse. The strings are allocated by GLib and owned here; the destructor frees them
// on every return path, and both free functions accept null for options that were not given.
struct OptionValues {
  gchar* bundle = nullptr;
  gchar* data = nullptr;
  gchar* exitAfter = nullptr;
  gboolean inspect = FALSE;
  gboolean debug = FALSE;
  gboolean quiet = FALSE;
  gboolean version = FALSE;
  gchar** remaining = nullptr;
  ~OptionValues() {
    g_free(bundle);
    g_free(data);
    g_free(exitAfter);
    g_strfreev(remaining);
  }
};

// Returns the status as well as printing, so a caller can report and fail in a single return
// statement.
int usageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' to see the options.\n", program, message.c_str(), program);
  return kUsageError;
}

bool hasScheme(const std::string& text) {
  // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (text.empty() || !g_ascii_isalpha(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i > 1;  // one letter would be a drive, not a scheme
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

std::filesystem::path defaultBundleFolder() {
  std::error_code ec;
  // The link leads to the running executable, so the search does not depend on the current folder
  // or on how the program was called. Only if it cannot be read does the current folder take its
  // place.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : program.parent_path();
  const std::filesystem::path candidates[] = {folder / "bundle", folder / ".." / "share" / "ruvado" / "bundle"};
  for (const auto& candidate : candidates) {
    // The error-code overload makes an unreadable candidate count as not found instead of
    // throwing. Normalizing removes the "..": /opt/bin/../share/ruvado/bundle becomes
    // /opt/share/ruvado/bundle.
    if (std::filesystem::is_regular_file(candidate / "config.xml", ec)) return candidate.lexically_normal();
  }
  return candidates[0];
}

std::optional<std::string> urlOfArgument(const std::string& argument) {
  // The scheme test comes before any look at the disk, so a file named "ab:c" is taken for a URL.
  // Written as "./ab:c" it starts with a dot, fails the test and is opened as a file.
  if (hasScheme(argument)) return argument;
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(argument, ec);
  if (ec || !std::filesystem::exists(path, ec)) return std::nullopt;
  GError* error = nullptr;
  // GLib accepts only an absolute path here, and escapes what a URL cannot hold: a space in the
  // name becomes %20.
  gchar* uri = g_filename_to_uri(path.lexically_normal().c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

CommandLineParse parseCommandLine(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "ruvado-app";
  OptionValues values;
  const GOptionEntry entries[] = {
      {"bundle", 0, 0, G_OPTION_ARG_FILENAME, &values.bundle,
       "The application bundle (default: the bundle installed beside the program)", "DIR"},
      {"data", 0, 0, G_OPTION_ARG_FILENAME, &values.data,
       "The data folder (default: $XDG_DATA_HOME/ruvado/ID or ~/.local/share/ruvado/ID, ID the bundle identifier)", "DIR"},
      {"exit-after", 0, 0, G_OPTION_ARG_STRING, &values.exitAfter, "Quit after this many seconds", "SECONDS"},
      {"inspect", 0, 0, G_OPTION_ARG_NONE, &values.inspect, "Turn on developer extras and open the Web Inspector",
       nullptr},
      {"debug", 0, 0, G_OPTION_ARG_NONE, &values.debug,
       "Log debug lines, and the page's console messages and uncaught errors, on standard error", nullptr},
      {"quiet", 0, 0, G_OPTION_ARG_NONE, &values.quiet, "Log warnings and errors only", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &values.version, "Print the version and quit", nullptr},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &values.remaining, nullptr, "[URL|FILE]"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      g_option_context_new("- run a web application from its bundle"), g_option_context_free);
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  g_option_context_set_description(context.get(), kDescription);

  // The parser takes options out of the vector it is given: hand it a copy.
  std::unique_ptr<gchar*, decltype(&g_strfreev)> copy(g_new0(gchar*, argc + 1), g_strfreev);
  // The array has one zeroed slot more than argc, which gives g_strfreev the null it stops at.
  for (int i = 0; i < argc; ++i) copy.get()[i] = g_strdup(argv[i]);
  int count = argc;
  // The parser gets the address of this second pointer, so the owner above keeps the start of the
  // array to free.
  gchar** vector = copy.get();
  GError* error = nullptr;
  // --help prints on standard output and exits with 0 from inside.
  if (!g_option_context_parse(context.get(), &count, &vector, &error)) {
    const std::string message = error ? error->message : "the command line could not be read";
    if (error) g_error_free(error);
    return {std::nullopt, usageError(program, message)};
  }

  CommandLineParse result;
  // Tested before the other values are checked, so --version succeeds even beside a bad
  // --exit-after. The result has no command line and status 0, which tells the caller to end
  // normally.
  if (values.version) {
    std::printf("Ruvado %s\n", RVDAppDelegate::platformVersion().c_str());
    std::fflush(stdout);
    return result;
  }
  CommandLine line;
  line.bundle = values.bundle ? std::filesystem::path(values.bundle) : defaultBundleFolder();
  if (values.data) line.data = std::filesystem::path(values.data);
  if (values.exitAfter) {
    const char* text = values.exitAfter;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an older error would otherwise be
    // mistaken for one of this call.
    errno = 0;
    line.exitAfter = std::strtod(text, &end);
    // Each test stops a different input: "1e999" sets errno, an empty text leaves end at the
    // start, "5s" leaves end at the "s", "inf" and "nan" are not finite. Negative numbers are
    // refused because a negative exitAfter means to run until quit.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(line.exitAfter) || line.exitAfter < 0) {
      return {std::nullopt, usageError(program, std::string("--exit-after needs a number of seconds, not '") +
                                                    text + "'")};
    }
  }
  line.inspect = values.inspect;
  line.debug = values.debug;
  line.quiet = values.quiet;
  if (line.debug && line.quiet) return {std::nullopt, usageError(program, "--debug and --quiet exclude each other")};
  // The array stays null when no argument is left over, so it is tested before its first entry.
  if (values.remaining && values.remaining[0]) {
    if (values.remaining[1]) return {std::nullopt, usageError(program, "only one URL or file can be opened")};
    const std::string argument = values.remaining[0];
    line.openURL = urlOfArgument(argument);
    if (!line.openURL) return {std::nullopt, usageError(program, "no such file: " + argument)};
  }
  result.commandLine = std::move(line);
  return result;
}

void applyCommandLine(const CommandLine& commandLine) {
  // Parsing refuses both switches together; in a CommandLine filled by hand with both, the debug
  // level wins because it is set last.
  if (commandLine.quiet) platform::setMinimumLogLevel(platform::LogLevel::Warning);
  if (commandLine.debug) platform::setMinimumLogLevel(platform::LogLevel::Debug);
  RVDWebViewDeveloperOptions developer;
  developer.inspect = commandLine.inspect;
  developer.logPageConsole = commandLine.debug;
  RVDWebViewEngineBase::setDeveloperOptions(developer);
}

platform::Dictionary launchOptionsOf(const CommandLine& commandLine) {
  platform::Dictionary options;
  // With no URL the key is left out altogether, so a reader can tell a plain launch from one that
  // opens something.
  if (commandLine.openURL) {
    options.emplace(platform::uikit::UIApplicationLaunchOptionsURLKey, platform::Value(*commandLine.openURL));
  }
  return options;
}

void openCommandLineURL(const CommandLine& commandLine, platform::uikit::Application& application) {
  if (!commandLine.openURL) return;
  platform::logDebug("Ruvado: opening %s from the command line", commandLine.openURL->c_str());
  // A refusal is only logged; the application keeps running with the page it launched.
  if (!application.openURLInApplication(*commandLine.openURL)) {
    platform::logWarning("Ruvado: the application did not take %s", commandLine.openURL->c_str());
  }
}
