#pragma once
// The application delegate of the web shell: logs the platform banner,
// makes the window and shows the root view controller in it, and turns
// every URL the system opens in the application into the two open-URL
// notifications the plugins observe.

#include <memory>
#include <string>

#include "platform/uikit/Application.h"

class RVDViewController;
namespace platform::uikit {
class Window;
}

class RVDAppDelegate : public platform::uikit::ApplicationDelegate {
 public:
  // "7.0.1"
  static std::string platformVersion();
  // The window's size unless config.xml's WindowWidth and WindowHeight
  // preferences say otherwise: it fits a laptop's screen.
  static constexpr int kDefaultWindowWidth = 1024;
  static constexpr int kDefaultWindowHeight = 700;

  bool applicationWillFinishLaunchingWithOptions(platform::uikit::Application& application,
                                                 const platform::Dictionary& options) override;
  bool applicationDidFinishLaunchingWithOptions(platform::uikit::Application& application,
                                                const platform::Dictionary& options) override;
  // Posts RVDPluginHandleOpenURLNotification (userInfo "url") and then
  // RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification (userInfo
  // "url" plus "sourceApplication" and "annotation" when the options hold
  // them). An empty URL posts nothing and answers false.
  bool applicationOpenURLOptions(platform::uikit::Application& application, const std::string& url,
                                 const platform::Dictionary& options) override;

  std::shared_ptr<platform::uikit::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<platform::uikit::Window> window) { window_ = std::move(window); }
  std::shared_ptr<RVDViewController> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<RVDViewController> vc) { viewController_ = std::move(vc); }

 private:
  // The window as config.xml describes the application: its name as the
  // title, WindowWidth, WindowHeight, WindowResizable, and its icon.
  void applyWindowPreferences();

  std::shared_ptr<platform::uikit::Window> window_;
  std::shared_ptr<RVDViewController> viewController_;
};
