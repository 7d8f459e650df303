/*
 * Decides which presenter is current and implements the scripted one. A scripted alert or form is
 * first recorded, then either answered at once from its queue or kept as a weak reference until
 * answer, answerForm or a dismissal deals with it. Alerts and forms have separate queues and
 * waiting lists, so an answer queued for one is not used up by the other.
 */
#include "platform/uikit/Presenter.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

namespace platform::uikit {

namespace {
std::shared_ptr<Presenter>& currentPresenter() {
  static std::shared_ptr<Presenter> presenter;
  return presenter;
}
}  // namespace

std::shared_ptr<Presenter> Presenter::current() {
  // The environment's presenter wins even when setCurrent has installed another.
  if (auto replaced = Environment::current().presenter()) return replaced;
  return currentPresenter();
}
void Presenter::setCurrent(std::shared_ptr<Presenter> presenter) { currentPresenter() = std::move(presenter); }

void Presenter::presentForm(const std::shared_ptr<FormController>& screen) {
  logf("This presenter cannot show the form \"%s\"; it is answered with \"%s\"", screen->formTitle().c_str(),
       screen->cancelAction().c_str());
  // For a form without actions the cancel action is empty and performAction refuses it, so the
  // completion does not run.
  screen->performAction(screen->cancelAction());
}

void ScriptedPresenter::answerNext(std::string actionTitle, std::vector<std::optional<std::string>> texts) {
  queued_.push_back(Answer{std::move(actionTitle), std::move(texts)});
}

bool ScriptedPresenter::apply(AlertController& alert, const Answer& answer) {
  const auto& fields = alert.textFields();
  // Texts match fields by position, and the shorter list sets the limit: three texts for two
  // fields leave the third unused.
  for (std::size_t i = 0; i < answer.texts.size() && i < fields.size(); ++i)
    if (answer.texts[i]) fields[i]->setText(*answer.texts[i]);
  return alert.performActionWithTitle(answer.actionTitle);
}

void ScriptedPresenter::presentAlert(const std::shared_ptr<AlertController>& alert) {
  Shown s;
  s.title = alert->alertTitle();
  s.message = alert->message();
  s.style = alert->preferredStyle();
  for (const auto& a : alert->actions()) s.actionTitles.push_back(a.title());
  // Copied before any answer is applied, so the record keeps the texts as first shown.
  for (const auto& f : alert->textFields()) s.textFieldTexts.push_back(f->text());
  shown_.push_back(std::move(s));
  if (!queued_.empty()) {
    Answer answer = std::move(queued_.front());
    // Removed from the queue before it is applied, because the alert's action may present another
    // alert, which must get the next answer.
    queued_.pop_front();
    apply(*alert, answer);
    return;
  }
  waiting_.push_back(alert);
}

void ScriptedPresenter::dismissAlert(const AlertController& alert) {
  // Counts each call, including those for alerts that were answered from the queue and never
  // waited.
  ++dismissed_;
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const auto& w) {
                                  auto a = w.lock();
                                  // Expired references are swept out along the way.
                                  return !a || a.get() == &alert;
                                }),
                 waiting_.end());
}

std::shared_ptr<AlertController> ScriptedPresenter::waiting() const {
  // Searched from the newest back, skipping alerts that are gone or already answered, so the one
  // presented last is answered first.
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
    if (auto a = it->lock(); a && !a->isAnswered()) return a;
  return nullptr;
}

bool ScriptedPresenter::answer(const std::string& actionTitle, std::vector<std::optional<std::string>> texts) {
  auto alert = waiting();
  if (!alert) return false;
  return apply(*alert, Answer{actionTitle, std::move(texts)});
}

void ScriptedPresenter::answerNextForm(std::string action, FieldEdits edits) {
  queuedForms_.push_back(FormAnswer{std::move(action), std::move(edits)});
}

bool ScriptedPresenter::apply(FormController& screen, const FormAnswer& answer) {
  // The result is ignored: an edit for an unknown or read-only field changes nothing, and the
  // action is still performed.
  for (const auto& [key, value] : answer.edits) screen.setFieldValue(key, value);
  return screen.performAction(answer.action);
}

void ScriptedPresenter::presentForm(const std::shared_ptr<FormController>& screen) {
  // The fields are copied before the edits, as the form showed them.
  shownForms_.push_back(ShownForm{screen->kind(), screen->formTitle(), screen->fields(), screen->actions()});
  if (!queuedForms_.empty()) {
    FormAnswer answer = std::move(queuedForms_.front());
    // Taken off first, as for alerts, since the completion may present the next form.
    queuedForms_.pop_front();
    apply(*screen, answer);
    return;
  }
  waitingForms_.push_back(screen);
}

void ScriptedPresenter::dismissForm(const FormController& screen) {
  waitingForms_.erase(std::remove_if(waitingForms_.begin(), waitingForms_.end(),
                                       [&](const auto& w) {
                                         auto s = w.lock();
                                         return !s || s.get() == &screen;
                                       }),
                        waitingForms_.end());
}

std::shared_ptr<FormController> ScriptedPresenter::waitingForm() const {
  for (auto it = waitingForms_.rbegin(); it != waitingForms_.rend(); ++it)
    if (auto s = it->lock(); s && !s->isAnswered()) return s;
  return nullptr;
}

bool ScriptedPresenter::answerForm(const std::string& action, const FieldEdits& edits) {
  auto screen = waitingForm();
  if (!screen) return false;
  return apply(*screen, FormAnswer{action, edits});
}

}  // namespace platform::uikit
