/*
 * Keeps two flags, spinning and hide-when-stopped, and carries them over to the view and its
 * GtkSpinner. Each setter stores its flag and calls sync, which also works before a widget exists;
 * makeWidget then starts the new spinner if animation was already on.
 */
#include "platform/uikit/ActivityIndicatorView.h"

#include <gtk/gtk.h>

namespace platform::uikit {

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  sync();
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  sync();
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
  hidesWhenStopped_ = on;
  sync();
}

void ActivityIndicatorView::sync() {
  // With hiding off, the hidden state is left untouched.
  if (hidesWhenStopped_) setHidden(!animating_);
  if (GtkWidget* w = existingWidget()) {
    if (animating_) gtk_spinner_start(GTK_SPINNER(w));
    else gtk_spinner_stop(GTK_SPINNER(w));
  }
}

GtkWidget* ActivityIndicatorView::makeWidget() {
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(spinner, static_cast<int>(frame().size.width), static_cast<int>(frame().size.height));
  if (animating_) gtk_spinner_start(GTK_SPINNER(spinner));
  return spinner;
}

}  // namespace platform::uikit
