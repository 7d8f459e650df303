#pragma once
// Who shows alerts to the user. The application installs the GTK presenter;
// tests install a ScriptedPresenter that answers as the test says. Without
// a presenter, presenting an alert is refused.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/AlertController.h"
#include "platform/uikit/FormController.h"

namespace platform::uikit {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Shows the alert. When the user answers, the presenter fills the text
  // fields with what was typed and calls alert->performAction(index).
  virtual void presentAlert(const std::shared_ptr<AlertController>& alert) = 0;
  // The alert was dismissed (answered or by code): take it off screen.
  virtual void dismissAlert(const AlertController& alert) = 0;
  // Shows the screen; when the user answers, the presenter writes the
  // edited values into its fields and calls screen->performAction(title).
  // A presenter that has no way to show screens answers with the cancel
  // action at once, with a log line.
  virtual void presentForm(const std::shared_ptr<FormController>& screen);
  // The screen was dismissed: take it off screen.
  virtual void dismissForm(const FormController& /*screen*/) {}

  // The environment's presenter, else the one the application installed
  // at start-up with setCurrent (none until then).
  static std::shared_ptr<Presenter> current();
  static void setCurrent(std::shared_ptr<Presenter> presenter);
};

// Shows alerts and screens as GTK dialogs (the application's presenter).
std::shared_ptr<Presenter> makeGtkPresenter();

class ScriptedPresenter : public Presenter {
 public:
  struct Shown {
    std::optional<std::string> title;
    std::optional<std::string> message;
    AlertControllerStyle style = AlertControllerStyle::Alert;
    std::vector<std::string> actionTitles;
    std::vector<std::string> textFieldTexts;  // as the alert showed them
  };

  // Queues the answer to the next alert shown: the action with this title,
  // after typing the texts into the text fields (nullopt leaves a field as
  // it is). With an answer queued the alert is answered as soon as it shows.
  void answerNext(std::string actionTitle, std::vector<std::optional<std::string>> texts = {});

  // Answers the top alert that is still waiting; false when none waits or
  // it has no such action.
  bool answer(const std::string& actionTitle, std::vector<std::optional<std::string>> texts = {});

  const std::vector<Shown>& shown() const { return shown_; }
  std::shared_ptr<AlertController> waiting() const;
  std::size_t dismissedCount() const { return dismissed_; }

  // Screens, likewise: the next screen shown is answered with the action
  // after the fields named in `edits` are given their values.
  using FieldEdits = std::map<std::string, std::string>;
  struct ShownForm {
    std::string kind;
    std::string title;
    std::vector<FormField> fields;  // as the screen showed them
    std::vector<std::string> actions;
  };
  void answerNextForm(std::string action, FieldEdits edits = {});
  // Answers the latest screen still waiting; false when none waits or it
  // has no such action.
  bool answerForm(const std::string& action, const FieldEdits& edits = {});
  const std::vector<ShownForm>& shownForms() const { return shownForms_; }
  std::shared_ptr<FormController> waitingForm() const;

  void presentAlert(const std::shared_ptr<AlertController>& alert) override;
  void dismissAlert(const AlertController& alert) override;
  void presentForm(const std::shared_ptr<FormController>& screen) override;
  void dismissForm(const FormController& screen) override;

 private:
  struct Answer {
    std::string actionTitle;
    std::vector<std::optional<std::string>> texts;
  };
  static bool apply(AlertController& alert, const Answer& answer);

  struct FormAnswer {
    std::string action;
    FieldEdits edits;
  };
  static bool apply(FormController& screen, const FormAnswer& answer);

  std::deque<Answer> queued_;
  std::vector<Shown> shown_;
  std::vector<std::weak_ptr<AlertController>> waiting_;
  std::deque<FormAnswer> queuedForms_;
  std::vector<ShownForm> shownForms_;
  std::vector<std::weak_ptr<FormController>> waitingForms_;
  std::size_t dismissed_ = 0;
};

}  // namespace platform::uikit
