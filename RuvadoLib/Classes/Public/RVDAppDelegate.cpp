#include "RuvadoLib/Classes/Public/RVDAppDelegate.h"

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Window.h"

namespace uikit = platform::uikit;

std::string RVDAppDelegate::platformVersion() { return platform::format("%d.%d.%d", 7, 0, 1); }

bool RVDAppDelegate::applicationWillFinishLaunchingWithOptions(uikit::Application&, const platform::Dictionary&) {
  platform::logf("Ruvado iOS platform version %s is starting.", platformVersion().c_str());
  return true;
}

bool RVDAppDelegate::applicationDidFinishLaunchingWithOptions(uikit::Application&, const platform::Dictionary&) {
  window_ = std::make_shared<uikit::Window>(uikit::Screen::mainScreen().bounds());
  window_->setAutoresizesSubviews(true);
  if (!viewController_) viewController_ = RVDViewController::create();
  window_->setRootViewController(viewController_);
  window_->makeKeyAndVisible();
  return true;
}

bool RVDAppDelegate::applicationOpenURLOptions(uikit::Application&, const std::string& url,
                                               const platform::Dictionary& options) {
  if (url.empty()) return false;
  platform::Dictionary info{{"url", platform::Value(url)}};
  if (auto it = options.find(uikit::UIApplicationOpenURLOptionsSourceApplicationKey); it != options.end()) {
    info.emplace("sourceApplication", it->second);
  }
  if (auto it = options.find(uikit::UIApplicationOpenURLOptionsAnnotationKey); it != options.end()) {
    info.emplace("annotation", it->second);
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  center.postNotification(RVDPluginHandleOpenURLNotification, nullptr,
                          platform::Value(platform::Dictionary{{"url", platform::Value(url)}}));
  center.postNotification(RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
                          platform::Value(std::move(info)));
  return true;
}
