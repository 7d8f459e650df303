#include "platform/uikit/ApplicationMain.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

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
  if (display && !Presenter::current()) Presenter::setCurrent(makeGtkPresenter());
  app.setURLOpener(makeSystemURLOpener());
  app.setDelegate(std::move(delegate));

  auto terminate = +[](gpointer) -> gboolean {
    Application::sharedApplication().terminate();
    return G_SOURCE_REMOVE;
  };
  guint sigint = g_unix_signal_add(SIGINT, terminate, nullptr);
  guint sigterm = g_unix_signal_add(SIGTERM, terminate, nullptr);
  guint timer = 0;
  if (options.exitAfterSeconds)
    timer = g_timeout_add(static_cast<guint>(std::max(0.0, *options.exitAfterSeconds) * 1000.0),
                          +[](gpointer data) -> gboolean {
                            *static_cast<guint*>(data) = 0;  // this source ends here
                            Application::sharedApplication().terminate();
                            return G_SOURCE_REMOVE;
                          },
                          &timer);

  app.launch();
  // Closing the key window ends the application.
  if (auto window = app.keyWindow()) window->setCloseHandler([] { Application::sharedApplication().terminate(); });
  app.run();

  for (guint source : {sigint, sigterm, timer})
    if (source) g_source_remove(source);
  return 0;
}

}  // namespace platform::uikit
