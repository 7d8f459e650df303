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

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/webkit/WebView.h"

class RVDURLSchemeHandler;
class RVDWebViewUIDelegate;

inline constexpr const char* kRVDWebViewEngineScriptMessageHandlers = "kRVDWebViewEngineScriptMessageHandlers";

class RVDWebViewEngine : public RVDPlugin, public RVDWebViewEngineLoading, public RVDWebViewEngineBase {
 public:
  RVDWebViewEngine();
  ~RVDWebViewEngine() override;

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
  std::shared_ptr<platform::webkit::WebView> wkWebView() const override { return webView_; }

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

  // NavigationDelegate: a web content process that died reloads its page.
  void webViewWebContentProcessDidTerminate(platform::webkit::WebView& webView) override;

  // The scheme-mode URL a file URL is served under; nullopt for a URL that
  // is not a file URL.
  std::optional<std::string> schemeURLForFileURL(const std::string& fileURL) const;

 protected:
  // RVDWebViewEngineBase: the plugins decide navigations first.
  platform::webkit::NavigationActionPolicy policyForNavigationAction(
      platform::webkit::WebView& webView, const platform::webkit::NavigationAction& action) override;
  void navigationDidStart(platform::webkit::WebView& webView, platform::webkit::Navigation navigation) override;
  void navigationDidFinish(platform::webkit::WebView& webView, platform::webkit::Navigation navigation) override;
  void navigationDidFail(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                         const platform::Error& error, const char* phase) override;

 private:
  void logPageConsoleMessage(const platform::Value& body);
  void chooseServingMode();
  std::shared_ptr<RVDWebViewEngine> self();
  std::shared_ptr<RVDWebViewEngineBase> sharedEngine() override { return self(); }

  platform::uikit::Rect frame_;
  std::shared_ptr<platform::webkit::WebViewConfiguration> configuration_;
  std::shared_ptr<platform::webkit::WebView> webView_;
  std::shared_ptr<RVDWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<RVDURLSchemeHandler> schemeHandler_;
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
