// Alerts and screens as GTK dialogs.

#include <gtk/gtk.h>

#include <map>

#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {

namespace {

// Both kinds of dialog have two ways out. A user's response goes to a static handler, which copies
// the typed text back, destroys the dialog and performs the action. A dismissal by code finds the
// dialog in a map by its controller's address and destroys it. Whichever comes first removes the
// map entry, so the dismissal that can follow an answer finds nothing to destroy.
class GtkPresenter : public Presenter, public std::enable_shared_from_this<GtkPresenter> {
 public:
  void presentAlert(const std::shared_ptr<AlertController>& alert) override {
    // Without a display nobody could answer, so the alert is answered as if it had been closed.
    if (!ensureGtk()) {
      answerWithCancel(*alert);
      return;
    }
    GtkWindow* parent = nullptr;
    if (auto key = Application::sharedApplication().keyWindow()) parent = key->gtkWindow();
    // The title goes through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               alert->alertTitle().value_or("").c_str());
    if (alert->message())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert->message()->c_str());
    const auto& actions = alert->actions();
    // Each button's response id is its action's index: three actions give 0, 1 and 2. GTK's own
    // ids, such as the one for closing the window, are negative, so the two cannot clash.
    for (std::size_t i = 0; i < actions.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), actions[i].title().c_str(), static_cast<int>(i));
    std::vector<GtkWidget*> entries;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    for (const auto& field : alert->textFields()) {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), field->text().c_str());
      gtk_entry_set_placeholder_text(GTK_ENTRY(entry), field->placeholder().c_str());
      gtk_entry_set_visibility(GTK_ENTRY(entry), !field->isSecureTextEntry());
      // Enter in a field triggers the default response, which is set below to the first action.
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_container_add(GTK_CONTAINER(area), entry);
      entries.push_back(entry);
    }
    if (!actions.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // The references are weak so that an open dialog keeps neither the presenter nor the alert
    // alive. The entries are plain pointers, valid only while the dialog that contains them
    // exists.
    auto* pending = new Pending{weak_from_this(), alert, entries};
    open_[alert.get()] = dialog;
    // The lambda frees the pending record when the signal connection is torn down with the dialog,
    // so the handlers must not delete it.
    g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), pending,
                          [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  void presentForm(const std::shared_ptr<FormController>& screen) override {
    if (!ensureGtk()) {
      // The completion still runs without a display, with the fields unedited.
      screen->performAction(screen->cancelAction());
      return;
    }
    GtkWindow* parent = nullptr;
    if (auto key = Application::sharedApplication().keyWindow()) parent = key->gtkWindow();
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), screen->formTitle().c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    const auto& actions = screen->actions();
    for (std::size_t i = 0; i < actions.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), actions[i].c_str(), static_cast<int>(i));
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    std::vector<GtkWidget*> entries;
    int row = 0;
    for (const auto& field : screen->fields()) {
      GtkWidget* label = gtk_label_new(field.label.c_str());
      gtk_widget_set_halign(label, GTK_ALIGN_END);
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), field.value.c_str());
      // A read-only field still gets an entry, so that entry i keeps matching field i when the
      // values are read back.
      gtk_editable_set_editable(GTK_EDITABLE(entry), field.editable);
      gtk_widget_set_hexpand(entry, TRUE);
      gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
      entries.push_back(entry);
      ++row;
    }
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    auto* pending = new PendingForm{weak_from_this(), screen, entries};
    openForms_[screen.get()] = dialog;
    g_signal_connect_data(dialog, "response", G_CALLBACK(onFormResponse), pending,
                          [](gpointer data, GClosure*) { delete static_cast<PendingForm*>(data); },
                          GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  void dismissForm(const FormController& screen) override {
    auto it = openForms_.find(&screen);
    // No entry means that the form was never shown here or that its response handler has already
    // taken the dialog.
    if (it == openForms_.end()) return;
    GtkWidget* dialog = it->second;
    // Erased before the destroy, so the map never holds a dialog that is already gone.
    openForms_.erase(it);
    gtk_widget_destroy(dialog);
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
    // The empty case is split off because size() - 1 would wrap around at zero. Two actions
    // without a cancel style give 1.
    return actions.empty() ? 0 : actions.size() - 1;
  }

  static void answerWithCancel(AlertController& alert) { alert.performAction(cancelIndex(alert)); }

  static void onResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    auto alert = pending->alert.lock();
    auto presenter = pending->presenter.lock();
    // Forgotten before the action is performed, so a dismissAlert that follows from it does not
    // destroy the dialog a second time.
    if (presenter) presenter->open_.erase(alert.get());
    // An alert that is gone or already answered takes no text and no action; its dialog is only
    // closed.
    if (alert && !alert->isAnswered()) {
      const auto& fields = alert->textFields();
      for (std::size_t i = 0; i < pending->entries.size() && i < fields.size(); ++i)
        fields[i]->setText(gtk_entry_get_text(GTK_ENTRY(pending->entries[i])));
      // Response 2 picks action 2; any negative response, as from closing the window, picks the
      // cancel index.
      std::size_t index = response >= 0 ? static_cast<std::size_t>(response) : cancelIndex(*alert);
      // The entries go with the dialog, so their text has to be read before this. Destroying it
      // before the action also means that whatever the action shows next does not appear under an
      // old modal dialog.
      gtk_widget_destroy(GTK_WIDGET(dialog));
      alert->performAction(index);
      return;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  struct PendingForm {
    std::weak_ptr<GtkPresenter> presenter;
    std::weak_ptr<FormController> screen;
    std::vector<GtkWidget*> entries;
  };

  // Closing the dialog without a button picks the screen's cancel action.
  static void onFormResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingForm*>(data);
    auto screen = pending->screen.lock();
    auto presenter = pending->presenter.lock();
    if (presenter) presenter->openForms_.erase(screen.get());
    if (screen && !screen->isAnswered()) {
      const auto& fields = screen->fields();
      std::vector<std::pair<std::string, std::string>> edits;
      for (std::size_t i = 0; i < pending->entries.size() && i < fields.size(); ++i)
        edits.emplace_back(fields[i].key, gtk_entry_get_text(GTK_ENTRY(pending->entries[i])));
      // Read-only fields are in the list too, but setFieldValue refuses them.
      for (auto& [key, value] : edits) screen->setFieldValue(key, std::move(value));
      const auto& actions = screen->actions();
      // With the actions "Save" and "Cancel", response 1 gives "Cancel"; a negative or too large
      // response gives the cancel action. The title is a copy, independent of the form's list.
      std::string action = response >= 0 && static_cast<std::size_t>(response) < actions.size()
                               ? actions[static_cast<std::size_t>(response)]
                               : screen->cancelAction();
      gtk_widget_destroy(GTK_WIDGET(dialog));
      screen->performAction(action);
      return;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  // The keys serve only for lookup and are not dereferenced.
  std::map<const AlertController*, GtkWidget*> open_;
  std::map<const FormController*, GtkWidget*> openForms_;
};

}  // namespace

// The presenter has to be owned by a shared_ptr, because weak_from_this gives the dialogs their
// way back to it.
std::shared_ptr<Presenter> makeGtkPresenter() { return std::make_shared<GtkPresenter>(); }

}  // namespace platform::uikit
