// Alerts as GTK dialogs.

#include <gtk/gtk.h>

#include <map>

#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {

namespace {

class GtkPresenter : public Presenter, public std::enable_shared_from_this<GtkPresenter> {
 public:
  void presentAlert(const std::shared_ptr<AlertController>& alert) override {
    if (!ensureGtk()) {
      answerWithCancel(*alert);
      return;
    }
    GtkWindow* parent = nullptr;
    if (auto key = Application::sharedApplication().keyWindow()) parent = key->gtkWindow();
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               alert->alertTitle().value_or("").c_str());
    if (alert->message())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert->message()->c_str());
    const auto& actions = alert->actions();
    for (std::size_t i = 0; i < actions.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), actions[i].title().c_str(), static_cast<int>(i));
    std::vector<GtkWidget*> entries;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    for (const auto& field : alert->textFields()) {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), field->text().c_str());
      gtk_entry_set_placeholder_text(GTK_ENTRY(entry), field->placeholder().c_str());
      gtk_entry_set_visibility(GTK_ENTRY(entry), !field->isSecureTextEntry());
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_container_add(GTK_CONTAINER(area), entry);
      entries.push_back(entry);
    }
    if (!actions.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* pending = new Pending{weak_from_this(), alert, entries};
    open_[alert.get()] = dialog;
    g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), pending,
                          [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  void dismissAlert(const AlertController& alert) override {
    auto it = open_.find(&alert);
    if (it == open_.end()) return;
    GtkWidget* dialog = it->second;
    open_.erase(it);
    gtk_widget_destroy(dialog);
  }

 private:
  struct Pending {
    std::weak_ptr<GtkPresenter> presenter;
    std::weak_ptr<AlertController> alert;
    std::vector<GtkWidget*> entries;
  };

  // Closing the dialog without a button picks the cancel action, or the
  // last action when none has the cancel style.
  static std::size_t cancelIndex(const AlertController& alert) {
    const auto& actions = alert.actions();
    for (std::size_t i = 0; i < actions.size(); ++i)
      if (actions[i].style() == AlertActionStyle::Cancel) return i;
    return actions.empty() ? 0 : actions.size() - 1;
  }

  static void answerWithCancel(AlertController& alert) { alert.performAction(cancelIndex(alert)); }

  static void onResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    auto alert = pending->alert.lock();
    auto presenter = pending->presenter.lock();
    if (presenter) presenter->open_.erase(alert.get());
    if (alert && !alert->isAnswered()) {
      const auto& fields = alert->textFields();
      for (std::size_t i = 0; i < pending->entries.size() && i < fields.size(); ++i)
        fields[i]->setText(gtk_entry_get_text(GTK_ENTRY(pending->entries[i])));
      std::size_t index = response >= 0 ? static_cast<std::size_t>(response) : cancelIndex(*alert);
      gtk_widget_destroy(GTK_WIDGET(dialog));
      alert->performAction(index);
      return;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  std::map<const AlertController*, GtkWidget*> open_;
};

}  // namespace

std::shared_ptr<Presenter> makeGtkPresenter() { return std::make_shared<GtkPresenter>(); }

}  // namespace platform::uikit
