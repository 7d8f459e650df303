#pragma once
// What every web view of the application has in common, the main engine's
// and the in-app browser's: the one process pool they share, the
// script-message handler held weakly, the developer's switches, the page's
// alert, confirm and prompt panels, and the navigation delegate, whose
// callbacks reach the owner of the web view as a few hooks (the policy of
// a navigation, its start, its finish and its failure).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

// Hands script messages on to a handler held weakly, so that the
// user-content controller does not keep the engine alive.
class RVDWebViewWeakScriptMessageHandler : public platform::webkit::ScriptMessageHandler {
 public:
  explicit RVDWebViewWeakScriptMessageHandler(std::weak_ptr<platform::webkit::ScriptMessageHandler> handler)
      : scriptMessageHandler_(std::move(handler)) {}
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController& controller,
                                                    const platform::webkit::ScriptMessage& message) override;
  std::shared_ptr<platform::webkit::ScriptMessageHandler> scriptMessageHandler() const {
    return scriptMessageHandler_.lock();
  }

 private:
  std::weak_ptr<platform::webkit::ScriptMessageHandler> scriptMessageHandler_;
};

// The one process pool of every web view of the application.
class RVDWebViewProcessPoolFactory {
 public:
  static RVDWebViewProcessPoolFactory& sharedFactory();
  std::shared_ptr<platform::webkit::ProcessPool> sharedProcessPool() const { return sharedPool_; }

 private:
  RVDWebViewProcessPoolFactory();
  std::shared_ptr<platform::webkit::ProcessPool> sharedPool_;
};

// The developer's switches from the command line, for every engine made
// after they are set.
struct RVDWebViewDeveloperOptions {
  // Developer extras on and the Web Inspector opened, whatever config.xml's
  // InspectableWebview says.
  bool inspect = false;
  // The page's console messages and its uncaught errors and rejections go
  // to the log ("Page console.log: ...", "Page error: ...").
  bool logPageConsole = false;
};

// The page's alert, confirm and prompt dialogs as native alerts titled
// with the application's name, with "OK" (and "Cancel") buttons: the
// application ships no translations, so the keys show. A panel that
// nothing can present answers at once as Cancel would: an alert is done, a
// confirm is false, a prompt has no text. Cancel on a prompt answers no
// text, not the default text.
class RVDWebViewPanels : public platform::webkit::UIDelegate {
 public:
  explicit RVDWebViewPanels(std::string title) : title_(std::move(title)) {}

  // The application's display name ("CFBundleDisplayName"), or "".
  static std::string applicationDisplayName();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  void webViewRunJavaScriptAlertPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                 const platform::webkit::FrameInfo& frame,
                                                 std::function<void()> completionHandler) override;
  void webViewRunJavaScriptConfirmPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                   const platform::webkit::FrameInfo& frame,
                                                   std::function<void(bool)> completionHandler) override;
  void webViewRunJavaScriptTextInputPanelWithPrompt(
      platform::webkit::WebView& webView, const std::string& prompt, const std::optional<std::string>& defaultText,
      const platform::webkit::FrameInfo& frame,
      std::function<void(std::optional<std::string>)> completionHandler) override;

 protected:
  // The controller a panel is presented from; nullptr when there is none.
  virtual std::shared_ptr<platform::uikit::ViewController> panelPresenter() const = 0;

 private:
  std::string title_;
};

// The owner of a web view: its navigation delegate and its script-message
// handler. Each navigation callback ends in one hook; the two failures
// (before anything was shown, or after) end in the same one.
class RVDWebViewEngineBase : public platform::webkit::NavigationDelegate,
                             public platform::webkit::ScriptMessageHandler {
 public:
  static void setDeveloperOptions(RVDWebViewDeveloperOptions options);
  static RVDWebViewDeveloperOptions developerOptions();

  // The web view this object owns (nullptr before it is made, or without
  // a display).
  virtual std::shared_ptr<platform::webkit::WebView> wkWebView() const = 0;

  // NavigationDelegate, carried out by the hooks below.
  void webViewDecidePolicyForNavigationAction(
      platform::webkit::WebView& webView, const platform::webkit::NavigationAction& action,
      std::function<void(platform::webkit::NavigationActionPolicy)> decisionHandler) final;
  void webViewDidStartProvisionalNavigation(platform::webkit::WebView& webView,
                                            platform::webkit::Navigation navigation) final;
  void webViewDidFinishNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation) final;
  void webViewDidFailProvisionalNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                                           const platform::Error& error) final;
  void webViewDidFailNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                                const platform::Error& error) final;

 protected:
  // This object as its shared owners hold it.
  virtual std::shared_ptr<RVDWebViewEngineBase> sharedEngine() = 0;
  // Registers this object with `controller` as the handler of `name` (in
  // the script world `worldName`; the page's own world when empty), held
  // weakly so that the web view's configuration does not keep it alive.
  bool addWeakScriptMessageHandler(platform::webkit::UserContentController& controller, const std::string& name,
                                   const std::string& worldName = "");
  // A configuration on the process pool every web view shares.
  static platform::webkit::WebViewConfiguration sharedPoolConfiguration();

  // Whether the navigation may go ahead; answered at once.
  virtual platform::webkit::NavigationActionPolicy policyForNavigationAction(
      platform::webkit::WebView& webView, const platform::webkit::NavigationAction& action) = 0;
  virtual void navigationDidStart(platform::webkit::WebView&, platform::webkit::Navigation) {}
  virtual void navigationDidFinish(platform::webkit::WebView&, platform::webkit::Navigation) {}
  // `phase` is "didFailProvisionalNavigation" or "didFailNavigation".
  virtual void navigationDidFail(platform::webkit::WebView&, platform::webkit::Navigation, const platform::Error&,
                                 const char* /*phase*/) {}
};
