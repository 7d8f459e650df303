/*
 * Declares a delegate that overrides only the launch callback and inherits the rest of its
 * behaviour from RVDAppDelegate.
 */
#pragma once
// The application's delegate: shows MainViewController.

#include "RuvadoLib/Classes/Public/RVDAppDelegate.h"

class AppDelegate : public RVDAppDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(platform::uikit::Application& application,
                                                const platform::Dictionary& options) override;
};
