/*
 * Turns a page's JavaScript alert, confirm and prompt calls into native panels, passes script
 * messages on without owning their receiver, and gives an engine its common navigation handling.
 * Each panel method builds an alert, presents it through the panel presenter and reports the
 * user's choice to the completion handler it was given. The navigation callbacks hold no logic
 * themselves; they forward to hooks that take the web view and the navigation or action. The
 * process pool and the developer options are shared by the whole process.
 */
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"

#include <mutex>

#include "platform/foundation/Sandbox.h"
#include "platform/uikit/AlertController.h"

namespace uikit = platform::uikit;
namespace webkit = platform::webkit;

// --- Weak handler and process pool -------------------------------------------

void RVDWebViewWeakScriptMessageHandler::userContentControllerDidReceiveScriptMessage(
    webkit::UserContentController& controller, const webkit::ScriptMessage& message) {
  // The lock keeps the receiver alive for the length of the call; once it has been destroyed,
  // messages are dropped silently.
  if (auto handler = scriptMessageHandler_.lock()) handler->userContentControllerDidReceiveScriptMessage(controller, message);
}

RVDWebViewProcessPoolFactory::RVDWebViewProcessPoolFactory() : sharedPool_(webkit::ProcessPool::defaultPool()) {}

RVDWebViewProcessPoolFactory& RVDWebViewProcessPoolFactory::sharedFactory() {
  static std::once_flag once;
  static RVDWebViewProcessPoolFactory* factory = nullptr;
  // Built on first use, exactly once even when several threads ask together. It is never deleted,
  // so the returned reference stays valid until the process ends.
  std::call_once(once, [] { factory = new RVDWebViewProcessPoolFactory(); });
  return *factory;
}

// --- Panels -------------------------------------------------------------------

namespace {

constexpr const char* kOK = "OK";
constexpr const char* kCancel = "Cancel";

using Panel = std::shared_ptr<uikit::AlertController>;

// A button of the panel; the panel goes away by itself once answered.
uikit::AlertAction button(const char* title, std::function<void()> answer) {
  return uikit::AlertAction::actionWithTitle(title, uikit::AlertActionStyle::Default,
                                             [answer = std::move(answer)](const uikit::AlertAction&) { answer(); });
}

}  // namespace

std::string RVDWebViewPanels::applicationDisplayName() {
  const platform::Value* name = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName");
  // A bundle without the key gives an empty string.
  return name ? name->stringValue() : std::string();
}

void RVDWebViewPanels::webViewRunJavaScriptAlertPanelWithMessage(webkit::WebView&, const std::string& message,
                                                                 const webkit::FrameInfo&,
                                                                 std::function<void()> completionHandler) {
  // Both the button and the fallback below need the handler, so it is moved into one shared object
  // that the button's closure keeps alive after this method returns.
  auto done = std::make_shared<std::function<void()>>(std::move(completionHandler));
  auto panel = uikit::AlertController::alertControllerWithTitle(title_, message, uikit::AlertControllerStyle::Alert);
  panel->addAction(button(kOK, [done] { (*done)(); }));
  auto presenter = panelPresenter();
  // Without a presenter, or when presenting is refused, no button can ever be tapped, so the
  // handler is answered here; otherwise the page's script would stay blocked waiting.
  if (!presenter || !presenter->present(panel, true)) (*done)();
}

void RVDWebViewPanels::webViewRunJavaScriptConfirmPanelWithMessage(webkit::WebView&, const std::string& message,
                                                                   const webkit::FrameInfo&,
                                                                   std::function<void(bool)> completionHandler) {
  auto done = std::make_shared<std::function<void(bool)>>(std::move(completionHandler));
  auto panel = uikit::AlertController::alertControllerWithTitle(title_, message, uikit::AlertControllerStyle::Alert);
  panel->addAction(button(kOK, [done] { (*done)(true); }));
  panel->addAction(button(kCancel, [done] { (*done)(false); }));
  auto presenter = panelPresenter();
  // A panel that can't be shown counts as Cancel, so the page never takes it for consent.
  if (!presenter || !presenter->present(panel, true)) (*done)(false);
}

void RVDWebViewPanels::webViewRunJavaScriptTextInputPanelWithPrompt(
    webkit::WebView&, const std::string& prompt, const std::optional<std::string>& defaultText,
    const webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  auto done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completionHandler));
  auto panel = uikit::AlertController::alertControllerWithTitle(title_, prompt, uikit::AlertControllerStyle::Alert);
  // With no default text the field starts empty.
  panel->addTextFieldWithConfigurationHandler(
      [defaultText](uikit::TextField& field) { field.setText(defaultText.value_or("")); });
  // The panel owns its actions and so their closures; a strong pointer captured here would form a
  // cycle and the panel would never be freed.
  std::weak_ptr<uikit::AlertController> weakPanel = panel;
  panel->addAction(button(kOK, [done, weakPanel] {
    auto shown = weakPanel.lock();
    std::string text;
    // OK always yields a string, even an empty one, while Cancel yields nullopt. With a default of
    // "7", an untouched OK gives "7" and Cancel gives nullopt.
    if (shown && !shown->textFields().empty()) text = shown->textFields().front()->text();
    (*done)(text);
  }));
  panel->addAction(button(kCancel, [done] { (*done)(std::nullopt); }));
  auto presenter = panelPresenter();
  if (!presenter || !presenter->present(panel, true)) (*done)(std::nullopt);
}

// --- Engine base ----------------------------------------------------------------

namespace {

RVDWebViewDeveloperOptions& sharedDeveloperOptions() {
  static RVDWebViewDeveloperOptions options;
  return options;
}

}  // namespace

void RVDWebViewEngineBase::setDeveloperOptions(RVDWebViewDeveloperOptions options) {
  sharedDeveloperOptions() = options;
}

// Returns a copy, so changing it has no effect until it is passed to setDeveloperOptions.
RVDWebViewDeveloperOptions RVDWebViewEngineBase::developerOptions() { return sharedDeveloperOptions(); }

bool RVDWebViewEngineBase::addWeakScriptMessageHandler(webkit::UserContentController& controller,
                                                       const std::string& name, const std::string& worldName) {
  std::shared_ptr<webkit::ScriptMessageHandler> self = sharedEngine();
  // The controller gets the weak wrapper instead of the engine, so registering a handler doesn't
  // keep the engine alive.
  return controller.addScriptMessageHandler(std::make_shared<RVDWebViewWeakScriptMessageHandler>(self), name,
                                            worldName);
}

webkit::WebViewConfiguration RVDWebViewEngineBase::sharedPoolConfiguration() {
  webkit::WebViewConfiguration configuration;
  // Web views made from these configurations share one pool instead of each getting its own.
  configuration.processPool = RVDWebViewProcessPoolFactory::sharedFactory().sharedProcessPool();
  return configuration;
}

void RVDWebViewEngineBase::webViewDecidePolicyForNavigationAction(
    webkit::WebView& webView, const webkit::NavigationAction& action,
    std::function<void(webkit::NavigationActionPolicy)> decisionHandler) {
  // The hook returns its policy directly, so the decision is delivered once, before this callback
  // returns.
  decisionHandler(policyForNavigationAction(webView, action));
}

void RVDWebViewEngineBase::webViewDidStartProvisionalNavigation(webkit::WebView& webView,
                                                                webkit::Navigation navigation) {
  navigationDidStart(webView, navigation);
}

void RVDWebViewEngineBase::webViewDidFinishNavigation(webkit::WebView& webView, webkit::Navigation navigation) {
  navigationDidFinish(webView, navigation);
}

void RVDWebViewEngineBase::webViewDidFailProvisionalNavigation(webkit::WebView& webView,
                                                               webkit::Navigation navigation,
                                                               const platform::Error& error) {
  // Failures before and after the content starts to arrive share one hook; the last argument tells
  // it which callback reported the error.
  navigationDidFail(webView, navigation, error, "didFailProvisionalNavigation");
}

void RVDWebViewEngineBase::webViewDidFailNavigation(webkit::WebView& webView, webkit::Navigation navigation,
                                                    const platform::Error& error) {
  navigationDidFail(webView, navigation, error, "didFailNavigation");
}
