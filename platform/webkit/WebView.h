#pragma once
// The web view: a view that shows web content through WebKitGTK, with
// navigation and UI delegates.
//
// Everything here runs on the main thread (the GLib main context). Delegate
// callbacks arrive there; completions of evaluateJavaScript always arrive on
// a later turn of the main loop, never inside the call.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/View.h"
#include "platform/webkit/ErrorCodes.h"
#include "platform/webkit/Navigation.h"
#include "platform/webkit/NavigationAction.h"
#include "platform/webkit/WebViewConfiguration.h"
#include "platform/webkit/WindowFeatures.h"

typedef struct _WebKitWebView WebKitWebView;

namespace platform::webkit {

class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  // Every navigation of the main frame and of new windows comes here; the
  // decision handler may be called later (once). A handler that is dropped
  // without being called cancels the navigation; a second call is ignored.
  virtual void webViewDecidePolicyForNavigationAction(WebView& /*webView*/, const NavigationAction& /*action*/,
                                                      std::function<void(NavigationActionPolicy)> decisionHandler) {
    decisionHandler(NavigationActionPolicy::Allow);
  }
  virtual void webViewDidStartProvisionalNavigation(WebView&, Navigation) {}
  virtual void webViewDidCommitNavigation(WebView&, Navigation) {}
  virtual void webViewDidFinishNavigation(WebView&, Navigation) {}
  // The load failed before anything was shown (provisional) or after.
  virtual void webViewDidFailProvisionalNavigation(WebView&, Navigation, const Error&) {}
  virtual void webViewDidFailNavigation(WebView&, Navigation, const Error&) {}
  virtual void webViewWebContentProcessDidTerminate(WebView&) {}
};

class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  // Dialogs: the page waits until the completion runs. A completion that
  // is dropped without being called answers as Cancel would (no value,
  // false, nullopt); a second call is ignored. Without a UI delegate the
  // page gets those answers at once.
  virtual void webViewRunJavaScriptAlertPanelWithMessage(WebView&, const std::string& /*message*/, const FrameInfo&,
                                                         std::function<void()> completionHandler) {
    completionHandler();
  }
  virtual void webViewRunJavaScriptConfirmPanelWithMessage(WebView&, const std::string& /*message*/, const FrameInfo&,
                                                           std::function<void(bool)> completionHandler) {
    completionHandler(false);
  }
  virtual void webViewRunJavaScriptTextInputPanelWithPrompt(
      WebView&, const std::string& /*prompt*/, const std::optional<std::string>& /*defaultText*/, const FrameInfo&,
      std::function<void(std::optional<std::string>)> completionHandler) {
    completionHandler(std::nullopt);
  }
  // A page asks for a new window. Return a web view made with the given
  // configuration (WebKit loads the page into it), or nullptr for none.
  virtual std::shared_ptr<WebView> webViewCreateWebViewWithConfiguration(WebView& /*webView*/,
                                                                         const WebViewConfiguration& /*configuration*/,
                                                                         const NavigationAction& /*action*/,
                                                                         const WindowFeatures& /*features*/) {
    return nullptr;
  }
  // The page called window.close().
  virtual void webViewDidClose(WebView&) {}
};

class WebView : public uikit::View {
 public:
  // Makes a web view (starting GTK if needed). Returns nullptr, with a log
  // line, when GTK cannot start (no display).
  static std::shared_ptr<WebView> create(uikit::Rect frame, WebViewConfiguration configuration = {});
  ~WebView() override;

  // The schemes WebKit serves itself, which cannot get a URL-scheme handler.
  static bool handlesURLScheme(const std::string& scheme);

  const WebViewConfiguration& configuration() const { return configuration_; }

  // Navigation delegates and UI delegates are held weakly.
  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  // Loads. A URL that cannot be parsed starts nothing: the answer is an
  // empty Navigation and didFailProvisionalNavigation reports
  // URLErrorBadURL on a later turn. A load that has not shown anything after
  // the request's timeout fails with URLErrorTimedOut.
  Navigation loadRequest(const URLRequest& request);
  Navigation loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL);
  Navigation loadFileURL(const std::string& fileURL, const std::string& readAccessURL);
  Navigation reload();
  void stopLoading();
  Navigation goBack();
  Navigation goForward();
  bool canGoBack() const;
  bool canGoForward() const;

  // Runs the script in the page's main frame. The completion gets the
  // script's value (objects and arrays converted as JSON would; undefined
  // gives null) or an error: WKErrorJavaScriptExceptionOccurred with the
  // exception's message, WKErrorJavaScriptResultTypeIsUnsupported for a
  // value without a Value form (a function, a symbol).
  using EvaluateCompletion = std::function<void(Value result, std::optional<Error> error)>;
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion = {});
  // The same in the named script world of the main frame: it shares the
  // page's document but none of its scripts' objects, so the page can
  // neither see nor replace what runs there. "" is the page's own world.
  void evaluateJavaScriptInWorld(const std::string& script, const std::string& worldName,
                                 EvaluateCompletion completion = {});

  // The URL of the page shown ("" when none) and its title.
  std::string URL() const;
  std::optional<std::string> title() const;

  std::optional<std::string> customUserAgent() const { return customUserAgent_; }
  void setCustomUserAgent(std::optional<std::string> userAgent);
  bool allowsBackForwardNavigationGestures() const { return backForwardGestures_; }
  void setAllowsBackForwardNavigationGestures(bool on);
  bool allowsLinkPreview() const { return linkPreview_; }
  void setAllowsLinkPreview(bool on) { linkPreview_ = on; }
  bool isInspectable() const { return inspectable_; }
  void setInspectable(bool on);
  // Opens the Web Inspector on the page (developer extras must be on).
  void showInspector();

  // The scroll view that holds the page (its first subview is the content).
  uikit::ScrollView& scrollView() const { return *scrollView_; }

  // Ends the web content process (as a crash would); the navigation
  // delegate hears of it.
  void terminateWebContentProcess();

  WebKitWebView* webKitWebView() const { return view_; }
  static WebView* fromWebKitWebView(WebKitWebView* view);

 protected:
  GtkWidget* makeWidget() override;
  bool hostsSubviewWidgets() const override { return false; }

 private:
  struct Signals;
  WebView(uikit::Rect frame, WebViewConfiguration configuration);
  bool setUp();
  Navigation beginNavigation();
  void startTimeout(double seconds);
  void cancelTimeout();
  void failLater(Navigation navigation, Error error);
  void startSchemeTask(WebKitURISchemeRequest* request);
  void stopSchemeTasks();
  friend class ProcessPool;

  WebViewConfiguration configuration_;
  WebKitWebView* view_ = nullptr;  // owned reference
  WebView* createdFor_ = nullptr;  // the web view that asked for this window
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  std::optional<std::string> customUserAgent_;
  bool backForwardGestures_ = false;
  bool linkPreview_ = true;
  bool inspectable_ = false;
  std::shared_ptr<uikit::ScrollView> scrollView_;
  std::uint64_t nextNavigation_ = 1;
  Navigation current_;
  Navigation pendingAPILoad_;
  bool loadFailed_ = false;
  bool timedOut_ = false;
  unsigned timeoutSource_ = 0;
  std::vector<std::weak_ptr<URLSchemeTask>> schemeTasks_;
};

}  // namespace platform::webkit
