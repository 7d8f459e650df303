#pragma once
// Opens a URL in the main web view ("_self"), in the system ("_system" and
// the system schemes) or in the in-app browser (any other target), and
// reports what happens in the browser as a stream of events on the
// callback of the last open: loadstart, loadstop, loaderror, beforeload,
// message and, last, exit.
//
// Injections are answered by the plugin's own helper, which lives in a
// script world of the browser that the page cannot reach, or straight from
// the evaluation of injected code: the page never sees a callback id, and
// an answer it posts to "ruvado_iab" itself is ignored with a log line. An
// id that no injection is waiting for is ignored the same way, so each
// injection is answered once. Clearing the browser's data or cookies before opening finishes
// before the first navigation starts.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserOptions.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "platform/webkit/WebView.h"

class RVDWKInAppBrowserViewController;
namespace platform::uikit {
class Window;
}

// The storefront host whose URLs always open in the system.
inline constexpr const char* kRVDStorefrontHost = "apps.ruvado.store";

class RVDWKInAppBrowser : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;
  void pluginInitialize() override;
  void onReset() override;

  void open(const RVDInvokedUrlCommand& command);
  void close(const RVDInvokedUrlCommand& command);
  void show(const RVDInvokedUrlCommand& command);
  void hide(const RVDInvokedUrlCommand& command);
  void loadAfterBeforeload(const RVDInvokedUrlCommand& command);
  void injectScriptCode(const RVDInvokedUrlCommand& command);
  void injectScriptFile(const RVDInvokedUrlCommand& command);
  void injectStyleCode(const RVDInvokedUrlCommand& command);
  void injectStyleFile(const RVDInvokedUrlCommand& command);

  // From the browser.
  platform::webkit::NavigationActionPolicy policyForNavigationAction(platform::webkit::WebView& webView,
                                                                     const platform::webkit::NavigationAction& action);
  void didStartProvisionalNavigation(platform::webkit::WebView& webView);
  void didFinishNavigation(platform::webkit::WebView& webView);
  void webViewDidFailNavigation(platform::webkit::WebView& webView, const platform::Error& error);
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController& controller,
                                                    const platform::webkit::ScriptMessage& message);
  void browserExit();

  static std::shared_ptr<RVDWKInAppBrowser> getInstance();
  static bool isSystemUrl(const std::string& url);

  std::shared_ptr<RVDWKInAppBrowserViewController> inAppBrowserViewController;
  const std::optional<std::string>& callbackId() const { return callbackId_; }
  std::shared_ptr<platform::uikit::Window> tmpWindow;

 private:
  void openInRuvadoWebView(const std::string& url);
  void openInSystem(const std::string& url);
  void openInInAppBrowser(const std::string& url, const std::string& options);
  void showWithNoAnimate(bool noAnimate);
  void injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper);
  void inject(const RVDInvokedUrlCommand& command, const char* withCallback, const char* withoutCallback);
  void evaluateJavaScript(const std::string& script);
  // Sends the answer of the injection waiting under `id`, once.
  void answerInjection(const std::string& id, const RVDPluginResult& result);
  void sendEvent(platform::Dictionary event, RVDCommandStatus status = RVDCommandStatus_OK, bool keep = true);
  std::string browserURL() const;

  std::optional<std::string> callbackId_;
  std::string beforeload_;
  bool waitForBeforeload_ = false;
  // Callback ids of the injections that wait for their answer.
  std::set<std::string> pendingInjections_;
};
