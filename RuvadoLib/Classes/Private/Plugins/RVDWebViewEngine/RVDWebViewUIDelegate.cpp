/*
 * Finds the controller on which panels and new windows appear, and keeps the list of child web
 * views opened over the application. A window request wraps the child in a controller, lists it
 * and presents it; a later close request finds that controller by its view, unlists it and
 * dismisses it.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewUIDelegate.h"

#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace uikit = platform::uikit;
namespace webkit = platform::webkit;

namespace {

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

}  // namespace

std::shared_ptr<uikit::ViewController> RVDWebViewUIDelegate::panelPresenter() const { return presentingController(); }

std::shared_ptr<webkit::WebView> RVDWebViewUIDelegate::webViewCreateWebViewWithConfiguration(
    webkit::WebView& webView, const webkit::WebViewConfiguration& configuration, const webkit::NavigationAction& action,
    const webkit::WindowFeatures&) {
  if (action.targetFrame && action.targetFrame->mainFrame) return nullptr;
  // With new windows off the request loads in the asking web view itself, and nullptr reports that
  // no child was made.
  if (!allowNewWindows_) {
    webView.loadRequest(action.request);
    return nullptr;
  }
  auto child = webkit::WebView::create(webView.frame(), configuration);
  if (!child) return nullptr;
  // The child gets its opener's delegates, so its panels, close requests and navigations are
  // handled where the opener's are.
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
      // This copy keeps the controller alive after erase drops the list's reference, so that it
      // can still be dismissed.
      auto controller = *it;
      windows_.erase(it);
      controller->dismiss(true);
      return;
    }
  }
}
