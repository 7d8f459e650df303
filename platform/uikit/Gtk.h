#pragma once
// The GTK side of the user interface. The objects of this layer keep their
// state without GTK; they get widgets only once GTK has been started on a
// display and a window is shown with GTK windows enabled.

typedef struct _GtkWidget GtkWidget;

namespace platform::uikit {

// Starts GTK on the main thread once; false when there is no display. Safe
// to call again (answers the first outcome).
bool ensureGtk();

// Whether windows shown with makeKeyAndVisible get a real GTK window. Off by
// default so that tests stay headless; the application turns it on.
bool gtkWindowsEnabled();
void setGtkWindowsEnabled(bool enabled);

}  // namespace platform::uikit
