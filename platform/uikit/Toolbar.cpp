/*
 * Turns a list of shared items into a row of GTK widgets, rebuilt from scratch whenever the list
 * is replaced while the widget exists. Clicks travel from a button to its item through a weak
 * pointer; enabled changes come back through an observer that holds the raw button, so items being
 * dropped must lose their observer first.
 */
#include "platform/uikit/Toolbar.h"

#include <gtk/gtk.h>

namespace platform::uikit {

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  for (auto& old : items_) old->setEnabledObserver({});
  items_ = std::move(items);
  if (GtkWidget* box = existingWidget()) fillWidget(box);
}

Toolbar::~Toolbar() {
  // Items are shared and can outlive the bar, so their observers must not keep pointing at its
  // buttons.
  for (auto& item : items_) item->setEnabledObserver({});
}

void Toolbar::setBarTintColor(std::optional<Color> color) {
  barTintColor_ = color;
  setBackgroundColor(color);
}

GtkWidget* Toolbar::makeWidget() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Overlaid on the web view: the bar keeps to its edge.
  gtk_widget_set_valign(box, frame().origin.y < 1 ? GTK_ALIGN_START : GTK_ALIGN_END);
  gtk_widget_set_size_request(box, -1, static_cast<int>(frame().size.height));
  fillWidget(box);
  return box;
}

void Toolbar::fillWidget(GtkWidget* box) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  for (auto& item : items_) {
    if (item->isSpace()) {
      GtkWidget* space = gtk_label_new("");
      const bool flexible = item->systemItem() == BarButtonSystemItem::FlexibleSpace;
      gtk_widget_set_hexpand(space, flexible);
      if (!flexible) gtk_widget_set_size_request(space, static_cast<int>(item->width()), -1);
      gtk_box_pack_start(GTK_BOX(box), space, flexible, flexible, 0);
      continue;
    }
    GtkWidget* button = gtk_button_new_with_label(item->caption().c_str());
    gtk_widget_set_sensitive(button, item->isEnabled());
    std::weak_ptr<BarButtonItem> weak = item;
    // Heap copy owned by the signal connection: GTK runs the deleter when the handler goes away,
    // and a click after the item has died does nothing.
    auto* holder = new std::weak_ptr<BarButtonItem>(weak);
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
          if (auto i = static_cast<std::weak_ptr<BarButtonItem>*>(data)->lock()) i->activate();
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<BarButtonItem>*>(data); },
        GConnectFlags(0));
    item->setEnabledObserver([button](bool on) { gtk_widget_set_sensitive(button, on); });
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(box);
  // show_all also shows the box itself, which would reveal a hidden bar; syncWidget restores its
  // state.
  if (existingWidget()) syncWidget();
}

}  // namespace platform::uikit
