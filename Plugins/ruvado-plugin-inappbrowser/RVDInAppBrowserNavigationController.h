#pragma once
// The container the in-app browser is presented in; its rotation questions
// go to its orientation delegate (the browser).

#include <memory>

#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/uikit/NavigationController.h"

class RVDInAppBrowserNavigationController : public platform::uikit::NavigationController {
 public:
  using NavigationController::NavigationController;

  void setOrientationDelegate(std::weak_ptr<RVDScreenOrientationDelegate> delegate) {
    orientationDelegate_ = std::move(delegate);
  }
  bool shouldAutorotate() const override;
  platform::uikit::InterfaceOrientationMask supportedInterfaceOrientations() const override;

 private:
  std::weak_ptr<RVDScreenOrientationDelegate> orientationDelegate_;
};
