/*
 * Installs MainViewController as the view controller first, then lets the base delegate carry out
 * the launch and returns its result.
 */
#include "app/AppDelegate.h"

#include "app/MainViewController.h"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(platform::uikit::Application& application,
                                                           const platform::Dictionary& options) {
  setViewController(RVDViewController::create<MainViewController>());
  return RVDAppDelegate::applicationDidFinishLaunchingWithOptions(application, options);
}
