/*
 * Builds the GtkLabel from the stored state and passes later text changes on to it.
 */
#include "platform/uikit/Label.h"

#include <gtk/gtk.h>

namespace platform::uikit {

void Label::setText(std::string text) {
  text_ = std::move(text);
  // Before a widget exists the text is only stored; makeWidget picks it up.
  if (GtkWidget* w = existingWidget()) gtk_label_set_text(GTK_LABEL(w), text_.c_str());
}

GtkWidget* Label::makeWidget() {
  GtkWidget* label = gtk_label_new(text_.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  // Left gives 0, right 1 and centre 0.5 of the spare width.
  gtk_label_set_xalign(GTK_LABEL(label), alignment_ == TextAlignment::Left ? 0.0f
                                         : alignment_ == TextAlignment::Right ? 1.0f
                                                                              : 0.5f);
  gtk_widget_set_valign(label, GTK_ALIGN_START);
  // The frame's origin becomes margins in whole units: 10.8 is cut to 10.
  gtk_widget_set_margin_start(label, static_cast<int>(frame().origin.x));
  gtk_widget_set_margin_top(label, static_cast<int>(frame().origin.y));
  return label;
}

}  // namespace platform::uikit
