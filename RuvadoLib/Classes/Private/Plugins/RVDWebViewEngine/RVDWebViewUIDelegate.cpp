#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewUIDelegate.h"

#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace uikit = platform::uikit;
namespace webkit = platform::webkit;

namespace {

// Button labels: the application ships no translations, so the keys show.
constexpr const char* kOK = "OK";
constexpr const char* kCancel = "Cancel";

std::shared_ptr<uikit::ViewController> rootViewController() {
  auto delegate = uikit::Application::sharedApplication().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  return window ? window->rootViewController() : nullptr;
}

// The controller a new alert or window goes on: the last one presented
// over the root (the root itself when nothing is presented).
std::shared_ptr<uikit::ViewController> presentingController() {
  auto root = rootViewController();
  return root ? root->topPresentedViewController() : nullptr;
}

bool presentAlert(const std::shared_ptr<uikit::AlertController>& alert) {
  auto presenter = presentingController();
  return presenter && presenter->present(alert, true);
}

}  // namespace

void RVDWebViewUIDelegate::webViewRunJavaScriptAlertPanelWithMessage(webkit::WebView&, const std::string& message,
                                                                     const webkit::FrameInfo&,
                                                                     std::function<void()> completionHandler) {
  auto completion = std::make_shared<std::function<void()>>(std::move(completionHandler));
  auto alert = uikit::AlertController::alertControllerWithTitle(title_, message, uikit::AlertControllerStyle::Alert);
  alert->addAction(uikit::AlertAction::actionWithTitle(kOK, uikit::AlertActionStyle::Default,
                                                       [completion](const uikit::AlertAction&) { (*completion)(); }));
  if (!presentAlert(alert)) (*completion)();
}

void RVDWebViewUIDelegate::webViewRunJavaScriptConfirmPanelWithMessage(webkit::WebView&, const std::string& message,
                                                                       const webkit::FrameInfo&,
                                                                       std::function<void(bool)> completionHandler) {
  auto completion = std::make_shared<std::function<void(bool)>>(std::move(completionHandler));
  auto alert = uikit::AlertController::alertControllerWithTitle(title_, message, uikit::AlertControllerStyle::Alert);
  alert->addAction(uikit::AlertAction::actionWithTitle(
      kOK, uikit::AlertActionStyle::Default, [completion](const uikit::AlertAction&) { (*completion)(true); }));
  alert->addAction(uikit::AlertAction::actionWithTitle(
      kCancel, uikit::AlertActionStyle::Default, [completion](const uikit::AlertAction&) { (*completion)(false); }));
  if (!presentAlert(alert)) (*completion)(false);
}

void RVDWebViewUIDelegate::webViewRunJavaScriptTextInputPanelWithPrompt(
    webkit::WebView&, const std::string& prompt, const std::optional<std::string>& defaultText,
    const webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  auto completion = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completionHandler));
  auto alert = uikit::AlertController::alertControllerWithTitle(title_, prompt, uikit::AlertControllerStyle::Alert);
  alert->addTextFieldWithConfigurationHandler(
      [defaultText](uikit::TextField& field) { field.setText(defaultText.value_or("")); });
  std::weak_ptr<uikit::AlertController> weakAlert = alert;
  alert->addAction(uikit::AlertAction::actionWithTitle(
      kOK, uikit::AlertActionStyle::Default, [completion, weakAlert](const uikit::AlertAction&) {
        auto shown = weakAlert.lock();
        std::string text;
        if (shown && !shown->textFields().empty()) text = shown->textFields().front()->text();
        (*completion)(text);
      }));
  alert->addAction(uikit::AlertAction::actionWithTitle(
      kCancel, uikit::AlertActionStyle::Default,
      [completion](const uikit::AlertAction&) { (*completion)(std::nullopt); }));
  if (!presentAlert(alert)) (*completion)(std::nullopt);
}

std::shared_ptr<webkit::WebView> RVDWebViewUIDelegate::webViewCreateWebViewWithConfiguration(
    webkit::WebView& webView, const webkit::WebViewConfiguration& configuration, const webkit::NavigationAction& action,
    const webkit::WindowFeatures&) {
  if (action.targetFrame && action.targetFrame->mainFrame) return nullptr;
  if (!allowNewWindows_) {
    webView.loadRequest(action.request);
    return nullptr;
  }
  auto child = webkit::WebView::create(webView.frame(), configuration);
  if (!child) return nullptr;
  child->setUIDelegate(webView.uiDelegate());
  child->setNavigationDelegate(webView.navigationDelegate());
  auto controller = std::make_shared<uikit::ViewController>();
  controller->setView(child);
  controller->setModalPresentationStyle(uikit::ModalPresentationStyle::OverCurrentContext);
  windows_.push_back(controller);
  auto presenter = presentingController();
  if (!presenter || !presenter->present(controller, true)) {
    // Nowhere to show it: the page loads where it was asked for instead.
    windows_.pop_back();
    webView.loadRequest(action.request);
    return nullptr;
  }
  return child;
}

void RVDWebViewUIDelegate::webViewDidClose(webkit::WebView& webView) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if ((*it)->isViewLoaded() && (*it)->view().get() == &webView) {
      auto controller = *it;
      windows_.erase(it);
      controller->dismiss(true);
      return;
    }
  }
}
