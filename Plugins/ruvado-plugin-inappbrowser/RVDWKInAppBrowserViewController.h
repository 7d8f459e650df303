#pragma once
// The in-app browser: a second web view (its own configuration, on the
// process pool shared with the main web view) under a toolbar with close,
// back and forward buttons, an address label and a spinner. Every
// navigation decision, navigation result and page message goes to its
// navigation delegate, the plugin; its panels, process pool, weak message
// handlers and navigation callbacks are those every web view shares.
//
// Closing runs close -> dismissal -> viewDidDisappear -> browserExit on the
// plugin; a disappearance for hiding leaves the browser alive.

#include <memory>
#include <optional>
#include <string>

#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserOptions.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Toolbar.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

class RVDWKInAppBrowser;
class RVDWKInAppBrowserUIDelegate;

enum class RVDModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2 };

class RVDWKInAppBrowserViewController : public platform::uikit::ViewController,
                                        public RVDScreenOrientationDelegate,
                                        public RVDWebViewEngineBase,
                                        public platform::uikit::AdaptivePresentationControllerDelegate {
 public:
  static constexpr double kToolbarHeight = 44;
  static constexpr double kLocationBarHeight = 21;
  static constexpr double kFooterHeight = 65;
  static constexpr const char* kMessageHandlerName = "ruvado_iab";
  // Injections are answered through a handler that only scripts of the
  // browser's own script world see; the page can neither post to it nor
  // replace the helper that does.
  static constexpr const char* kInjectionWorldName = "ruvado_iab";
  static constexpr const char* kInjectionHandlerName = "ruvado_iab_injection";

  // Builds the views; nullptr (with a log line) when no web view can be
  // made (no display).
  static std::shared_ptr<RVDWKInAppBrowserViewController> initWithBrowserOptions(RVDInAppBrowserOptions options,
                                                                                 platform::Dictionary settings);

  void showLocationBar(bool show);
  void showToolBar(bool show, const std::string& position);
  void setCloseButtonTitle(const std::optional<std::string>& title, const std::optional<std::string>& colour,
                           std::size_t index);
  void navigateTo(const std::string& url);
  void close();
  void goBack();
  void goForward();

  void setNavigationDelegate(std::weak_ptr<RVDWKInAppBrowser> delegate) { navigationDelegate_ = std::move(delegate); }
  std::shared_ptr<RVDWKInAppBrowser> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setOrientationDelegate(std::weak_ptr<RVDScreenOrientationDelegate> delegate) {
    orientationDelegate_ = std::move(delegate);
  }

  std::shared_ptr<platform::webkit::WebView> webView;
  std::shared_ptr<platform::webkit::WebViewConfiguration> configuration;
  std::optional<std::string> currentURL;
  std::shared_ptr<platform::uikit::Toolbar> toolbar;
  std::shared_ptr<platform::uikit::Label> addressLabel;
  std::shared_ptr<platform::uikit::ActivityIndicatorView> spinner;
  std::shared_ptr<platform::uikit::BarButtonItem> closeButton, backButton, forwardButton;
  std::shared_ptr<RVDWKInAppBrowserUIDelegate> webViewUIDelegate;
  // Kept for the presentation; GTK has no sheet transitions.
  RVDModalTransitionStyle modalTransitionStyle = RVDModalTransitionStyle::CoverVertical;

  const RVDInAppBrowserOptions& browserOptions() const { return browserOptions_; }
  std::optional<platform::Value> settingForKey(const std::string& key) const;
  // "#RRGGBB" as an opaque colour.
  static platform::uikit::Color colorFromHexString(const std::string& hex);
  void setWebViewFrame(platform::uikit::Rect frame);
  void rePositionViews();
  // The status bar's height: Linux windows have none.
  float getStatusBarOffset() const { return 0; }

  // Shared by every browser of the process.
  static bool& isExiting();
  static double& lastReducedStatusBarHeight();

  // Platform callbacks.
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillTransitionToSize(platform::uikit::Size size) override;
  bool shouldAutorotate() const override;
  platform::uikit::InterfaceOrientationMask supportedInterfaceOrientations() const override;
  void presentationControllerWillDismiss() override;
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController& controller,
                                                    const platform::webkit::ScriptMessage& message) override;
  std::shared_ptr<platform::webkit::WebView> wkWebView() const override { return webView; }

  RVDWKInAppBrowserViewController(RVDInAppBrowserOptions options, platform::Dictionary settings);

 protected:
  // RVDWebViewEngineBase: decisions and results go on to the plugin.
  platform::webkit::NavigationActionPolicy policyForNavigationAction(
      platform::webkit::WebView& webView, const platform::webkit::NavigationAction& action) override;
  void navigationDidStart(platform::webkit::WebView& webView, platform::webkit::Navigation navigation) override;
  void navigationDidFinish(platform::webkit::WebView& webView, platform::webkit::Navigation navigation) override;
  void navigationDidFail(platform::webkit::WebView& webView, platform::webkit::Navigation navigation,
                         const platform::Error& error, const char* phase) override;
  std::shared_ptr<RVDWebViewEngineBase> sharedEngine() override;

 private:
  bool createViews();
  void updateButtons();

  RVDInAppBrowserOptions browserOptions_;
  platform::Dictionary settings_;
  std::weak_ptr<RVDWKInAppBrowser> navigationDelegate_;
  std::weak_ptr<RVDScreenOrientationDelegate> orientationDelegate_;
};
