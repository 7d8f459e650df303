#pragma once
// The root view controller: the screen that shows the web application and
// the owner of the whole bridge. It reads config.xml, keeps the settings and
// the plugin registry, makes the command queue, the command delegate and
// the web view engine, shows the engine's web view behind a launch view,
// starts the plugins marked onload and loads the start page (or an error
// page when it is missing). It turns the application's lifecycle into
// document events of the page.
//
// Make it with RVDViewController::create<T>(): the bridge objects hold the
// controller weakly and are built once, right after construction.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "RuvadoLib/Classes/Public/RVDXMLParser.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"

class RVDCommandDelegateImpl;
class RVDWebViewEngineLoading;

// Posted by the engine, with its web view as sender, when a navigation
// finishes.
inline constexpr const char* RVDPageDidLoadNotification = "RVDPageDidLoadNotification";
// Posted by the root view controller after its own view events (no sender
// but for the size change, whose userInfo holds "width" and "height").
inline constexpr const char* RVDViewWillAppearNotification = "RVDViewWillAppearNotification";
inline constexpr const char* RVDViewDidAppearNotification = "RVDViewDidAppearNotification";
inline constexpr const char* RVDViewWillDisappearNotification = "RVDViewWillDisappearNotification";
inline constexpr const char* RVDViewDidDisappearNotification = "RVDViewDidDisappearNotification";
inline constexpr const char* RVDViewWillLayoutSubviewsNotification = "RVDViewWillLayoutSubviewsNotification";
inline constexpr const char* RVDViewDidLayoutSubviewsNotification = "RVDViewDidLayoutSubviewsNotification";
inline constexpr const char* RVDViewWillTransitionToSizeNotification = "RVDViewWillTransitionToSizeNotification";

// What the in-app browser asks of the root view controller.
class RVDScreenOrientationDelegate {
 public:
  virtual ~RVDScreenOrientationDelegate() = default;
  virtual platform::uikit::InterfaceOrientationMask supportedInterfaceOrientations() const = 0;
  virtual bool shouldAutorotate() const = 0;
};

class RVDViewController : public platform::uikit::ViewController,
                          public RVDViewControllerHost,
                          public RVDScreenOrientationDelegate {
 public:
  template <class VC = RVDViewController>
  static std::shared_ptr<VC> create() {
    auto vc = std::make_shared<VC>();
    vc->init();
    return vc;
  }

  RVDViewController();
  ~RVDViewController() override;

  // Builds the command queue, the command delegate and the application
  // observers, and reads the orientations; does nothing the second time.
  void init();
  bool initialized() const { return initialized_; }

  // RVDViewControllerHost
  std::shared_ptr<RVDWebViewEngineProtocol> webViewEngine() const override;
  std::shared_ptr<RVDCommandQueue> commandQueue() const override { return commandQueue_; }
  std::shared_ptr<RVDCommandDelegate> commandDelegate() const override;
  std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view pluginName) override;
  const platform::Dictionary& settings() const override { return settings_; }
  std::string wwwFolderName() const override { return wwwFolderName_.value_or("www"); }

  // The engine with its loading operations; nullptr before the web view is made.
  std::shared_ptr<RVDWebViewEngineLoading> engine() const { return engine_; }
  // The engine's web view, or nullptr.
  std::shared_ptr<platform::uikit::View> webView() const;

  // Settings. Values set before the view loads win over config.xml.
  const std::optional<std::string>& startPage() const { return startPage_; }
  // config.xml's application name and icon file (its icon element's src
  // inside the bundle, else the bundle's icon.png), once the view has loaded.
  const std::optional<std::string>& appName() const { return appName_; }
  std::optional<std::string> appIconPath() const;
  void setStartPage(std::string page) { startPage_ = std::move(page); }
  // The configuration file's name in the bundle or absolute path;
  // nullopt means "config.xml".
  const std::optional<std::string>& configFile() const { return configFile_; }
  void setConfigFile(std::string file) { configFile_ = std::move(file); }
  // The custom scheme the engine serves the application from (written by
  // the engine); nullopt in file mode.
  const std::optional<std::string>& appScheme() const { return appScheme_; }
  void setAppScheme(std::optional<std::string> scheme) { appScheme_ = std::move(scheme); }
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }

  // The path of config.xml, or nullopt (logged) when the bundle lacks it.
  std::optional<std::string> configFilePath() const;
  // Parses config.xml with the delegate (plugins read it this way too).
  platform::Result<void> parseSettingsWithParser(RVDXMLParserDelegate& delegate);
  void loadSettings();
  // The start URL; nullopt when the start page file is missing.
  std::optional<std::string> appUrl() const;
  // The preference "ErrorUrl" as a URL; nullopt when absent or missing.
  std::optional<std::string> errorURL() const;
  // The first URL scheme Info.plist declares for the application.
  std::optional<std::string> appURLScheme() const;

  // The registry (class name -> plugin, in registration order).
  RVDPluginRegistry& pluginRegistry() { return *registry_; }
  const RVDPluginRegistry::PluginObjects& pluginObjects() const { return registry_->pluginObjects(); }
  void registerPluginWithClassName(const std::shared_ptr<RVDPlugin>& plugin, const std::string& className);
  void registerPluginWithPluginName(const std::shared_ptr<RVDPlugin>& plugin, const std::string& pluginName);

  // The view.
  void viewDidLoad() override;
  std::shared_ptr<platform::uikit::View> newRuvadoViewWithFrame(platform::uikit::Rect bounds);
  void createGapView();
  void createLaunchView();
  std::shared_ptr<platform::uikit::View> launchView() const { return launchView_; }
  // Fades the launch view in or out over "FadeSplashScreenDuration"
  // (milliseconds, at least 250).
  void showLaunchScreen(bool visible);
  // The fade the last showLaunchScreen used, in seconds.
  double lastLaunchScreenFadeDuration() const { return lastFadeDuration_; }

  // Lifecycle: each re-checks the page, then tells it.
  void onAppWillResignActive();
  void onAppWillEnterForeground();
  void onAppDidBecomeActive();
  void onAppDidEnterBackground();
  void onAppWillTerminate();
  void onWebViewPageDidLoad();
  bool checkAndReinitViewUrl();
  static bool isUrlEmpty(const std::optional<std::string>& url);
  void didReceiveMemoryWarning() override;
  // Whether the last memory warning reached the purge.
  bool lastMemoryWarningPurged() const { return lastMemoryWarningPurged_; }

  // Orientations.
  static std::vector<int> parseInterfaceOrientations(const platform::Value* names);
  bool supportsOrientation(int orientation) const;
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
  platform::uikit::InterfaceOrientationMask supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override { return true; }

  // View events, announced as notifications.
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(platform::uikit::Size size) override;

  // Tears the bridge down (also done by the destructor): plugins disposed,
  // page emptied, web view removed.
  void teardown();

 private:
  std::shared_ptr<RVDViewController> self();
  void loadStartPage();

  bool initialized_ = false;
  bool tornDown_ = false;
  std::shared_ptr<RVDCommandQueue> commandQueue_;
  std::shared_ptr<RVDCommandDelegateImpl> commandDelegate_;
  std::unique_ptr<RVDPluginRegistry> registry_;
  std::shared_ptr<RVDWebViewEngineLoading> engine_;
  std::vector<int> supportedOrientations_{1};
  std::vector<std::string> startupPluginNames_;
  platform::Dictionary settings_;
  std::optional<std::string> wwwFolderName_;
  std::optional<std::string> startPage_;
  std::optional<std::string> configFile_;
  // Why config.xml could not be read ("config.xml parse error line 3 col 7
  // (mismatched tag)"), shown in place of the start page.
  std::optional<std::string> configError_;
  std::optional<std::string> appName_;
  std::optional<std::string> iconSource_;
  std::optional<std::string> appScheme_;
  std::shared_ptr<platform::uikit::View> launchView_;
  std::vector<platform::NotificationCenter::Observer> observers_;
  double lastFadeDuration_ = 0;
  bool lastMemoryWarningPurged_ = false;
  unsigned fadeGeneration_ = 0;
};
