/*
 * Builds alerts and routes the user's answer back to them. The presentation hooks hand the alert
 * to the current Presenter, which reports the choice through performAction; that runs the action's
 * handler and dismisses the alert if needed. An alert accepts one answer in its lifetime.
 */
#include "platform/uikit/AlertController.h"

#include "platform/foundation/Log.h"
#include "platform/uikit/Presenter.h"

namespace platform::uikit {

AlertAction AlertAction::actionWithTitle(std::string title, AlertActionStyle style, Handler handler) {
  AlertAction a;
  a.title_ = std::move(title);
  a.style_ = style;
  a.handler_ = std::move(handler);
  return a;
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                           std::optional<std::string> message,
                                                                           AlertControllerStyle preferredStyle) {
  std::shared_ptr<AlertController> alert(new AlertController());
  alert->alertTitle_ = std::move(title);
  alert->message_ = std::move(message);
  alert->style_ = preferredStyle;
  return alert;
}

void AlertController::addAction(AlertAction action) { actions_.push_back(std::move(action)); }

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
  if (style_ != AlertControllerStyle::Alert) {
    logLine("Text fields can only be added to an alert controller of style Alert");
    return;
  }
  auto field = std::make_shared<TextField>();
  // The field joins textFields_ only after this call, so the callback can't find it there yet.
  if (configure) configure(*field);
  textFields_.push_back(std::move(field));
}

bool AlertController::performAction(std::size_t index) {
  if (answered_ || index >= actions_.size() || !actions_[index].isEnabled()) return false;
  // Set before the handler runs, so a handler that answers again gets false.
  answered_ = true;
  // Keeps the alert alive if the handler drops the last outside reference.
  auto self = std::static_pointer_cast<AlertController>(shared_from_this());
  // A copy, because the handler may add actions and so move the vector's elements.
  AlertAction action = actions_[index];
  if (action.handler_) action.handler_(action);
  // The handler may already have dismissed the alert (or presented over it:
  // then the alert stays until that is dismissed too).
  if (presentingViewController() && !presentedViewController()) dismiss(true);
  return true;
}

// Only the first action with this title is tried: if it is disabled, the result is false even when
// a later one shares the title.
bool AlertController::performActionWithTitle(const std::string& title) {
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i].title() == title) return performAction(i);
  return false;
}

bool AlertController::prepareToBePresented() {
  if (!Presenter::current()) {
    logLine("No presenter can show the alert; it is not presented");
    return false;
  }
  return true;
}

void AlertController::didGetPresented() {
  if (auto presenter = Presenter::current())
    presenter->presentAlert(std::static_pointer_cast<AlertController>(shared_from_this()));
}

void AlertController::didGetDismissed() {
  if (auto presenter = Presenter::current()) presenter->dismissAlert(*this);
}

}  // namespace platform::uikit
