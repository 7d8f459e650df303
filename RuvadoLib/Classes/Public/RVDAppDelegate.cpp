/*
 * Brings up the window at launch and passes opened URLs on to observers. Launching creates the
 * window, puts the view controller in it and shows it, then sets title, size, resizing and icon
 * from what that controller reports. The window and the controller are kept as shared members, so
 * both must be set before the preferences are applied.
 */
#include "RuvadoLib/Classes/Public/RVDAppDelegate.h"

#include <cstdlib>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RuvadoPreferences.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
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
  // A controller set through setViewController before launch is kept; the default one is made only
  // when there is none.
  if (!viewController_) viewController_ = RVDViewController::create();
  window_->setRootViewController(viewController_);
  window_->makeKeyAndVisible();
  applyWindowPreferences();
  return true;
}

namespace {

// A whole number of pixels from 100 to 16384, else the default (logged).
int windowLength(const platform::Dictionary& settings, const char* key, int defaultValue) {
  // A missing preference gives the default without a log line; only a bad value is reported.
  const platform::Value* value = ruvadoSettingForKey(settings, key);
  if (!value) return defaultValue;
  const std::string text = value->stringValue();
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test because strtol then leaves end on the terminator, as after a
  // good number. "800px" fails on the leftover "p", and a number too large for long comes back as
  // the largest or smallest long, which the range rejects.
  if (text.empty() || *end != '\0' || n < 100 || n > 16384) {
    platform::logf("The preference %s must be a number of pixels from 100 to 16384, not '%s'; %d is used", key,
                   text.c_str(), defaultValue);
    return defaultValue;
  }
  return static_cast<int>(n);
}

}  // namespace

void RVDAppDelegate::applyWindowPreferences() {
  if (!window_ || !viewController_) return;
  const platform::Dictionary& settings = viewController_->settings();
  // The title is the first of these that is not empty: the controller's application name, the
  // bundle's display name, the fixed name below.
  std::string title = viewController_->appName().value_or("");
  if (title.empty()) {
    if (const platform::Value* name = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName")) {
      title = name->stringValue();
    }
  }
  if (title.empty()) title = "Ruvado";
  window_->setTitle(title);
  window_->setContentSize(windowLength(settings, "WindowWidth", kDefaultWindowWidth),
                          windowLength(settings, "WindowHeight", kDefaultWindowHeight));
  const platform::Value* resizable = ruvadoSettingForKey(settings, "WindowResizable");
  // Only the exact text "false" fixes the size; a missing preference or other text leaves the
  // window resizable.
  window_->setResizable(!resizable || resizable->stringValue() != "false");
  if (auto icon = viewController_->appIconPath()) window_->setIconFromFile(*icon);
}

bool RVDAppDelegate::applicationOpenURLOptions(uikit::Application&, const std::string& url,
                                               const platform::Dictionary& options) {
  if (url.empty()) return false;
  platform::Dictionary info{{"url", platform::Value(url)}};
  // The source application and annotation are copied only when present, so observers must expect
  // either key to be missing.
  if (auto it = options.find(uikit::UIApplicationOpenURLOptionsSourceApplicationKey); it != options.end()) {
    info.emplace("sourceApplication", it->second);
  }
  if (auto it = options.find(uikit::UIApplicationOpenURLOptionsAnnotationKey); it != options.end()) {
    info.emplace("annotation", it->second);
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  // This notification gets a dictionary of its own holding just the URL, so the extra keys reach
  // only observers of the second one.
  center.postNotification(RVDPluginHandleOpenURLNotification, nullptr,
                          platform::Value(platform::Dictionary{{"url", platform::Value(url)}}));
  center.postNotification(RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
                          platform::Value(std::move(info)));
  return true;
}
