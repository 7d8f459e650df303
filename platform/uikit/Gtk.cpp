/*
 * Starts GTK at most once per process and remembers the outcome, and separately holds the switch
 * for real windows; setting the switch does not start GTK.
 */
#include "platform/uikit/Gtk.h"

#include <gtk/gtk.h>

#include <mutex>

#include "platform/foundation/Log.h"

namespace platform::uikit {

namespace {
bool gWindowsEnabled = false;
}

bool ensureGtk() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    available = gtk_init_check(nullptr, nullptr);
    if (!available) logLine("GTK could not start: no display");
  });
  return available;
}

bool gtkWindowsEnabled() { return gWindowsEnabled; }
void setGtkWindowsEnabled(bool enabled) { gWindowsEnabled = enabled; }

}  // namespace platform::uikit
