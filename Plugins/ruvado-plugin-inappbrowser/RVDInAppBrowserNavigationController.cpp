/*
 * Passes the rotation questions to the orientation delegate while it is alive; without one,
 * rotation is allowed but portrait is the supported orientation.
 */
#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserNavigationController.h"

bool RVDInAppBrowserNavigationController::shouldAutorotate() const {
  if (auto d = orientationDelegate_.lock()) return d->shouldAutorotate();
  return true;
}

platform::uikit::InterfaceOrientationMask RVDInAppBrowserNavigationController::supportedInterfaceOrientations() const {
  if (auto d = orientationDelegate_.lock()) return d->supportedInterfaceOrientations();
  return platform::uikit::InterfaceOrientationMaskPortrait;
}
