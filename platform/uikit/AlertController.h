#pragma once
// Alerts: a title, a message, actions and text fields, presented like any
// view controller and shown by the current Presenter.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/ViewController.h"

namespace platform::uikit {

enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction {
 public:
  using Handler = std::function<void(const AlertAction&)>;
  static AlertAction actionWithTitle(std::string title, AlertActionStyle style, Handler handler = {});
  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }

 private:
  friend class AlertController;
  std::string title_;
  AlertActionStyle style_ = AlertActionStyle::Default;
  Handler handler_;
  bool enabled_ = true;
};

class TextField : public View {
 public:
  using View::View;
  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string text) { placeholder_ = std::move(text); }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool on) { secure_ = on; }

 private:
  std::string text_;
  std::string placeholder_;
  bool secure_ = false;
};

class AlertController : public ViewController {
 public:
  static std::shared_ptr<AlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                   std::optional<std::string> message,
                                                                   AlertControllerStyle preferredStyle);

  const std::optional<std::string>& alertTitle() const { return alertTitle_; }
  const std::optional<std::string>& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }

  void addAction(AlertAction action);
  const std::vector<AlertAction>& actions() const { return actions_; }
  // Text fields only exist on alerts; on an action sheet this logs and
  // adds nothing.
  void addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure = {});
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

  // What the presenter calls when the user picks an action: the action's
  // handler runs once, then the alert is dismissed if it is still shown.
  // An index out of range, a disabled action or a second answer is
  // ignored (false).
  bool performAction(std::size_t index);
  bool performActionWithTitle(const std::string& title);
  bool isAnswered() const { return answered_; }

 protected:
  bool prepareToBePresented() override;
  bool presentsInWindow() const override { return false; }
  void didGetPresented() override;
  void didGetDismissed() override;

 private:
  AlertController() = default;
  std::optional<std::string> alertTitle_;
  std::optional<std::string> message_;
  AlertControllerStyle style_ = AlertControllerStyle::Alert;
  std::vector<AlertAction> actions_;
  std::vector<std::shared_ptr<TextField>> textFields_;
  bool answered_ = false;
};

}  // namespace platform::uikit
