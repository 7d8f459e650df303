/*
 * Answers a page's alert, confirm and prompt calls with native panels. The three methods follow
 * one path: move the completion handler into shared storage, build a panel, add buttons that call
 * the handler, then present the panel from the browser's view controller. If the controller is
 * gone or refuses to present, the method calls the handler itself, so the page's script is not
 * left waiting for a button nobody can press.
 */
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserUIDelegate.h"

#include "platform/uikit/AlertController.h"

namespace uikit = platform::uikit;

namespace {

using Panel = std::shared_ptr<uikit::AlertController>;

Panel makePanel(const std::string& title, const std::string& message) {
  return uikit::AlertController::alertControllerWithTitle(title, message, uikit::AlertControllerStyle::Alert);
}

// A button that answers the page first, then takes the panel away.
uikit::AlertAction button(const char* title, std::function<void(const Panel&)> answer,
                          std::weak_ptr<uikit::AlertController> panel) {
  // The panel holds its actions and an action holds this closure, so the closure keeps only a weak
  // pointer to the panel; a strong one would form a cycle. The answer may therefore receive a null
  // panel.
  return uikit::AlertAction::actionWithTitle(title, uikit::AlertActionStyle::Default,
                                             [answer = std::move(answer), panel](const uikit::AlertAction&) {
                                               auto shown = panel.lock();
                                               answer(shown);
                                               if (shown && shown->presentingViewController()) shown->dismiss(true);
                                             });
}

}  // namespace

void RVDWKInAppBrowserUIDelegate::webViewRunJavaScriptAlertPanelWithMessage(
    platform::webkit::WebView&, const std::string& message, const platform::webkit::FrameInfo&,
    std::function<void()> completionHandler) {
  // Shared because both the button and the fallback below need the handler, which can be moved
  // only once.
  auto done = std::make_shared<std::function<void()>>(std::move(completionHandler));
  auto panel = makePanel(title_, message);
  panel->addAction(button("OK", [done](const Panel&) { (*done)(); }, panel));
  auto vc = viewController_.lock();
  if (!vc || !vc->present(panel, true)) (*done)();
}

void RVDWKInAppBrowserUIDelegate::webViewRunJavaScriptConfirmPanelWithMessage(
    platform::webkit::WebView&, const std::string& message, const platform::webkit::FrameInfo&,
    std::function<void(bool)> completionHandler) {
  auto done = std::make_shared<std::function<void(bool)>>(std::move(completionHandler));
  auto panel = makePanel(title_, message);
  panel->addAction(button("OK", [done](const Panel&) { (*done)(true); }, panel));
  panel->addAction(button("Cancel", [done](const Panel&) { (*done)(false); }, panel));
  auto vc = viewController_.lock();
  // Without a panel the page gets the same answer as from Cancel.
  if (!vc || !vc->present(panel, true)) (*done)(false);
}

void RVDWKInAppBrowserUIDelegate::webViewRunJavaScriptTextInputPanelWithPrompt(
    platform::webkit::WebView&, const std::string& prompt, const std::optional<std::string>& defaultText,
    const platform::webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  auto done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completionHandler));
  auto panel = makePanel(title_, prompt);
  panel->addTextFieldWithConfigurationHandler(
      [defaultText](uikit::TextField& field) { field.setText(defaultText.value_or("")); });
  panel->addAction(button(
      "OK",
      [done](const Panel& shown) {
        std::string text;
        // The field is read while the panel is still up. An empty field, or a panel that is gone,
        // gives an empty string, which the page can tell from the nullopt of Cancel.
        if (shown && !shown->textFields().empty()) text = shown->textFields().front()->text();
        (*done)(text);
      },
      panel));
  panel->addAction(button("Cancel", [done](const Panel&) { (*done)(std::nullopt); }, panel));
  auto vc = viewController_.lock();
  if (!vc || !vc->present(panel, true)) (*done)(std::nullopt);
}
