/*
 * Carries a form from presentation to its single answer. The current Presenter is asked to show it
 * once it is presented and to take it off screen once it is dismissed. In between, field edits
 * come in by key, and performAction hands the chosen title and the fields to the completion, then
 * starts the dismissal.
 */
#include "platform/uikit/FormController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/uikit/Presenter.h"

namespace platform::uikit {

std::shared_ptr<FormController> FormController::formWithKind(std::string kind, std::string title) {
  std::shared_ptr<FormController> screen(new FormController());
  screen->kind_ = std::move(kind);
  screen->title_ = std::move(title);
  return screen;
}

std::optional<std::string> FormController::fieldValue(const std::string& key) const {
  for (const auto& f : fields_)
    if (f.key == key) return f.value;
  return std::nullopt;
}

bool FormController::setFieldValue(const std::string& key, std::string value) {
  for (auto& f : fields_)
    if (f.key == key && f.editable) {
      // Reached only for an editable match, so a read-only field keeps its value.
      f.value = std::move(value);
      return true;
    }
  return false;
}

std::string FormController::cancelAction() const {
  if (cancelAction_) return *cancelAction_;
  // With no actions the result is empty.
  return actions_.empty() ? std::string() : actions_.front();
}

bool FormController::performAction(const std::string& title) {
  if (answered_ || std::find(actions_.begin(), actions_.end(), title) == actions_.end()) return false;
  // Set before the completion runs, so a completion that answers again gets false.
  answered_ = true;
  auto self = shared_from_this();  // the completion may drop the last owner
  if (auto completion = std::move(completion_)) completion(title, fields_);
  // The completion may already have dismissed this form or presented another screen over it;
  // neither is disturbed.
  if (presentingViewController() && !presentedViewController()) dismiss(true);
  return true;
}

bool FormController::prepareToBePresented() {
  if (!Presenter::current()) {
    logLine("No presenter can show the form; it is not presented");
    return false;
  }
  return true;
}

void FormController::didGetPresented() {
  if (auto presenter = Presenter::current()) presenter->presentForm(std::static_pointer_cast<FormController>(shared_from_this()));
}

void FormController::didGetDismissed() {
  if (auto presenter = Presenter::current()) presenter->dismissForm(*this);
}

}  // namespace platform::uikit
