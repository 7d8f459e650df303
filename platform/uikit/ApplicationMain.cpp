/*
 * Each way of ending the application here goes through terminate() on the shared Application,
 * which makes run() return. The rest is ordered set-up: the presenter, opener and delegate are in
 * place before launch() so that delegate callbacks can use them.
 */
#include "platform/uikit/ApplicationMain.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Gtk.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {

int ApplicationMain(std::shared_ptr<ApplicationDelegate> delegate, const ApplicationMainOptions& options) {
  Application& app = Application::sharedApplication();
  bool display = ensureGtk();
  if (!display && options.requireDisplay) {
    logLine("ApplicationMain: no display; set DISPLAY or run under xvfb-run");
    return 1;
  }
  setGtkWindowsEnabled(display);
  // A presenter set earlier is kept.
  if (display && !Presenter::current()) Presenter::setCurrent(makeGtkPresenter());
  app.setURLOpener(makeSystemURLOpener());
  app.setDelegate(std::move(delegate));

  // GLib calls this from the main loop rather than inside the signal handler, so terminate() may
  // run ordinary code.
  auto terminate = +[](gpointer) -> gboolean {
    Application::sharedApplication().terminate();
    return G_SOURCE_REMOVE;
  };
  guint sigint = g_unix_signal_add(SIGINT, terminate, nullptr);
  guint sigterm = g_unix_signal_add(SIGTERM, terminate, nullptr);
  // On the main loop's clock, like every delayed block on main.
  dispatch::Timer exitTimer(dispatch::main(), "exit after");
  // Presence is tested, not the value, so 0 arms the timer too.
  if (options.exitAfterSeconds)
    exitTimer.runAfterDelay(*options.exitAfterSeconds, [] { Application::sharedApplication().terminate(); });

  // Launching first lets the lookup below find a window the delegate made key.
  app.launch();
  // Closing the key window ends the application.
  if (auto window = app.keyWindow()) window->setCloseHandler([] { Application::sharedApplication().terminate(); });
  app.run();

  for (guint source : {sigint, sigterm})
    if (source) g_source_remove(source);
  return 0;
}

}  // namespace platform::uikit
