#pragma once
// The engine that owns the web view the web application runs in. It builds
// the web view's configuration from the preferences, serves the
// application from file URLs or from the application's own scheme, tells
// the page its asset base URL, turns the page's bridge messages into
// commands, decides every navigation (the plugins first), posts the page
// lifecycle notifications and reloads the page when the web content died.
//
// The engine is a plugin: the root view controller registers it, which
// runs pluginInitialize, where the real web view is assembled.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/webkit/WebView.h"

class RVDURLSchemeHandler;
class RVDWebViewUIDelegate;

inline constexpr const char* kRVDWebViewEngineScriptMessageHandlers = "kRVDWebViewEngineScriptMessageHandlers";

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

class RVDWebViewEngine : public RVDPlugin,
                         public RVDWebViewEngineLoading,
                         public platform::webkit::ScriptMessageHandler,
                         public platform::webkit::NavigationDelegate {
 public:
  RVDWebViewEngine();
  ~RVDWebViewEngine() override;

  static void setDeveloperOptions(RVDWebViewDeveloperOptions options);
  static RVDWebViewDeveloperOptions developerOptions();
  // The name of the script-message handler page console lines are posted to.
  static constexpr const char* kConsoleHandlerName = "ruvado_console";

  // RVDWebViewEngineLoading
  bool initWithFrame(platform::uikit::Rect frame,
                     std::shared_ptr<platform::webkit::WebViewConfiguration> configuration = nullptr) override;
  platform::webkit::Navigation loadRequest(const platform::webkit::URLRequest& request) override;
  platform::webkit::Navigation loadHTMLString(const std::string& html,
                                              const std::optional<std::string>& baseURL) override;
  std::optional<std::string> URL() const override;
  bool canLoadRequest(const platform::webkit::URLRequest& request) const override;
  void updateWithInfo(const RVDWebViewEngineInfo& info) override;
  void evaluateJavaScript(std::string script, EvaluateCompletion completion) override;
  std::shared_ptr<platform::uikit::View> engineWebView() const override;

  // RVDPlugin
  void pluginInitialize() override;
  std::shared_ptr<platform::uikit::View> webView() const override { return engineWebView(); }
  const RVDActionTable& actionTable() const override;

  // The real web view (nullptr before pluginInitialize or without a display).
  std::shared_ptr<platform::webkit::WebView> wkWebView() const { return webView_; }

  platform::webkit::WebViewConfiguration createConfigurationFromSettings(const platform::Dictionary* settings);
  void updateSettings(const platform::Dictionary& settings);
  bool shouldReloadWebView();
  static bool shouldReloadWebView(const std::optional<std::string>& location, const std::optional<std::string>& title);
  static bool defaultResourcePolicyForURL(const std::string& url);
  void allowsBackForwardNavigationGestures(const RVDInvokedUrlCommand& command);
  void onAppWillEnterForeground();

  // What the engine serves from: file URLs, or RVD_ASSETS_URL's scheme.
  bool rvdIsFileScheme() const { return isFileScheme_; }
  const std::optional<std::string>& RVD_ASSETS_URL() const { return assetsURL_; }
  std::shared_ptr<RVDWebViewUIDelegate> uiDelegate() const { return uiDelegate_; }
  std::shared_ptr<RVDURLSchemeHandler> schemeHandler() const { return schemeHandler_; }

  // ScriptMessageHandler: the page's bridge messages.
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController& controller,
                                                    const platform::webkit::ScriptMessage& message) override;

  // NavigationDelegate
  void webViewDecidePolicyForNavigationAction(
      platform::webkit::WebView& webView, const platform::webkit::NavigationAction& action,
      std::function<void(platform::webkit::NavigationActionPolicy)> decisionHandler) override;
  void webViewDidStartProvisionalNavigation(platform::webkit::WebView& webView,
                                            platform::webkit::Navigation navigation) override;
  void webViewDidFinishNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation) override;
  void webViewDidFailProvisionalNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                                           const platform::Error& error) override;
  void webViewDidFailNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                                const platform::Error& error) override;
  void webViewWebContentProcessDidTerminate(platform::webkit::WebView& webView) override;

  // The scheme-mode URL a file URL is served under; nullopt for a URL that
  // is not a file URL.
  std::optional<std::string> schemeURLForFileURL(const std::string& fileURL) const;

 private:
  void logPageConsoleMessage(const platform::Value& body);
  void chooseServingMode();
  void failedNavigation(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                        const platform::Error& error);
  std::shared_ptr<RVDWebViewEngine> self();

  platform::uikit::Rect frame_;
  std::shared_ptr<platform::webkit::WebViewConfiguration> configuration_;
  std::shared_ptr<platform::webkit::WebView> webView_;
  std::shared_ptr<RVDWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<RVDURLSchemeHandler> schemeHandler_;
  std::shared_ptr<RVDWebViewWeakScriptMessageHandler> weakHandler_;
  std::optional<std::string> assetsURL_;
  bool isFileScheme_ = true;
  // The URL of the last main-frame navigation allowed or started, which a
  // failure report refers to.
  std::string lastNavigationURL_;
  // The load of the error page the engine started last, and the web view
  // it runs in (compared, never followed).
  const platform::webkit::WebView* errorPageWebView_ = nullptr;
  platform::webkit::Navigation errorPageNavigation_;
  // The URL of an HTML text the engine is loading itself, until decided.
  std::optional<std::string> pendingHTMLLoadURL_;
  std::vector<platform::NotificationCenter::Observer> engineObservers_;
};
