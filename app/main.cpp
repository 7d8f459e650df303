// The application entry: reads the command line (app/CommandLine), opens
// the bundle and the data folder, and runs the application with
// AppDelegate until it is quit (the window closed, SIGINT or SIGTERM, or
// --exit-after elapsed).

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "app/AppDelegate.h"
#include "app/ApplicationIdentity.h"
#include "app/ApplicationLaunch.h"
#include "app/ApplicationQuit.h"
#include "app/CommandLine.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Gtk.h"
#include "platform/uikit/Presenter.h"

namespace {

// Each application's own folder, named by its bundle identifier, in
// $XDG_DATA_HOME/ruvado, else ~/.local/share/ruvado, else a folder in /tmp:
// two applications never share their data. Characters a folder name should
// not carry become "_".
std::filesystem::path defaultDataFolder(const std::string& bundleIdentifier) {
  std::filesystem::path base;
  // An empty variable counts as unset: with XDG_DATA_HOME="" and HOME=/home/u the base is
  // /home/u/.local/share/ruvado, not a relative path "ruvado".
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = std::filesystem::path(xdg) / "ruvado";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share" / "ruvado";
  } else {
    // The user id keeps the folders of several users apart, since the temporary folder is normally
    // shared by all of them.
    base = std::filesystem::temp_directory_path() / ("ruvado-" + std::to_string(::getuid()));
  }
  std::string name = bundleIdentifier;
  for (char& ch : name) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                       ch == '.' || ch == '-' || ch == '_';
    if (!plain) ch = '_';
  }
  // "." and ".." consist of plain characters, so the loop leaves them as they are, and base / ".."
  // would be the parent folder. "../../escape" needs no such case: its slashes are already
  // replaced, giving ".._.._escape".
  if (name.empty() || name == "." || name == "..") name = "_";
  return base / name;
}

// GLib calls this from the main loop, not inside the signal handler, so it may log and use the
// application object. G_SOURCE_CONTINUE keeps the source installed, and a second signal comes here
// too.
gboolean onSignal(gpointer) {
  platform::logLine("Ruvado: quitting on a signal");
  platform::uikit::Application::sharedApplication().terminate();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLineParse parsed = parseCommandLine(argc, argv);
  // No command line means there is nothing to run: the status is 0 after --help or --version and 2
  // after a bad argument.
  if (!parsed.commandLine) return parsed.exitStatus;
  const CommandLine& commandLine = *parsed.commandLine;
  applyCommandLine(commandLine);
  const std::filesystem::path bundle = commandLine.bundle;
  const double exitAfter = commandLine.exitAfter;

  // With an error code the file checks return false on an unreadable path instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(bundle / "config.xml", ec)) {
    platform::logf("Ruvado: %s is not an application bundle: it has no config.xml", bundle.string().c_str());
    return EXIT_FAILURE;
  }
  // This must come before the data folder is chosen, because the default folder is named by the
  // main bundle's identifier.
  platform::Bundle::setMain(rvdOpenApplicationBundle(std::filesystem::absolute(bundle)));
  const std::filesystem::path data =
      commandLine.data.value_or(defaultDataFolder(platform::Bundle::main().bundleIdentifier()));
  // The result is not looked at here. The is_directory check decides, which accepts a folder that
  // already existed and catches each way the creation can fail.
  std::filesystem::create_directories(data, ec);
  if (!std::filesystem::is_directory(data, ec)) {
    platform::logf("Ruvado: cannot use %s as the data folder", data.string().c_str());
    return EXIT_FAILURE;
  }

  // WebKitGTK's web process sandbox cannot start for root.
  if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);

  platform::Sandbox::setCurrent(platform::Sandbox(std::filesystem::absolute(data)));

  namespace uikit = platform::uikit;
  if (!uikit::ensureGtk()) {
    platform::logLine("Ruvado: no display to show the application on (run it under xvfb-run)");
    return EXIT_FAILURE;
  }
  uikit::setGtkWindowsEnabled(true);
  uikit::Presenter::setCurrent(uikit::makeGtkPresenter());

  uikit::Application& app = uikit::Application::sharedApplication();
  app.setURLOpener(uikit::makeSystemURLOpener());
  // Notifications show on the desktop.
  platform::notifications::UserNotificationCenter::currentNotificationCenter()->setPresenter(
      platform::notifications::makeGioNotificationPresenter(platform::Bundle::main().bundleIdentifier()));
  // This reference is kept until the end of main, because the view controller is reached through
  // it after the run.
  auto delegate = std::make_shared<AppDelegate>();
  launchApplication(app, delegate, commandLine);

  g_unix_signal_add(SIGINT, onSignal, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, nullptr);
  // A negative value means no time limit. Zero is a valid limit and quits as soon as the main loop
  // handles the timer.
  if (exitAfter >= 0) {
    platform::dispatch::main().asyncAfter(exitAfter, [&app, exitAfter] {
      platform::logf("Ruvado: quitting after %g seconds", exitAfter);
      app.terminate();
    });
  }
  app.run();

  // The page is torn down while its delegate is still set. Finishing the queued work comes last,
  // so that it covers what the two steps before it may queue.
  if (auto vc = delegate->viewController()) vc->teardown();
  app.setDelegate(nullptr);
  rvdFinishQueuedWork();
  return EXIT_SUCCESS;
}
