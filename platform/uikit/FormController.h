#pragma once
// A screen of the application's own: a titled form of labelled text fields
// and a row of actions (an event editor, a contact picker or viewer...),
// presented like any view controller and shown by the current Presenter.
// The user edits the fields and picks one action; the completion gets the
// action's title and the fields as they were left.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/ViewController.h"

namespace platform::uikit {

struct FormField {
  std::string key;
  std::string label;
  std::string value;
  bool editable = true;
  friend bool operator==(const FormField&, const FormField&) = default;
};

class FormController : public ViewController {
 public:
  using Completion = std::function<void(const std::string& action, const std::vector<FormField>& fields)>;

  // `kind` names what the screen is for ("eventEditor"...), so that a
  // presenter or a test can tell screens apart.
  static std::shared_ptr<FormController> formWithKind(std::string kind, std::string title);

  const std::string& kind() const { return kind_; }
  const std::string& formTitle() const { return title_; }

  void addField(FormField field) { fields_.push_back(std::move(field)); }
  const std::vector<FormField>& fields() const { return fields_; }
  std::optional<std::string> fieldValue(const std::string& key) const;
  // Changes an editable field; false for an unknown or read-only one.
  bool setFieldValue(const std::string& key, std::string value);

  // The actions in order; the cancel action is what closing the screen
  // without picking one means (the first action unless set).
  void addAction(std::string title) { actions_.push_back(std::move(title)); }
  const std::vector<std::string>& actions() const { return actions_; }
  void setCancelAction(std::string title) { cancelAction_ = std::move(title); }
  std::string cancelAction() const;

  void setCompletion(Completion completion) { completion_ = std::move(completion); }

  // What the presenter calls when the user picks an action: the
  // completion runs once, then the screen is dismissed if still shown.
  // An unknown action or a second answer is ignored (false).
  bool performAction(const std::string& title);
  bool isAnswered() const { return answered_; }

 protected:
  bool prepareToBePresented() override;
  bool presentsInWindow() const override { return false; }
  void didGetPresented() override;
  void didGetDismissed() override;

 private:
  FormController() = default;
  std::string kind_;
  std::string title_;
  std::vector<FormField> fields_;
  std::vector<std::string> actions_;
  std::optional<std::string> cancelAction_;
  Completion completion_;
  bool answered_ = false;
};

}  // namespace platform::uikit
