#pragma once
// The in-app browser page's alert, confirm and prompt panels, presented
// from the browser, titled with the application's display name.

#include <memory>
#include <string>

#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "platform/uikit/ViewController.h"

class RVDWKInAppBrowserUIDelegate : public RVDWebViewPanels {
 public:
  RVDWKInAppBrowserUIDelegate(std::string title, std::weak_ptr<platform::uikit::ViewController> viewController)
      : RVDWebViewPanels(std::move(title)), viewController_(std::move(viewController)) {}

 protected:
  std::shared_ptr<platform::uikit::ViewController> panelPresenter() const override { return viewController_.lock(); }

 private:
  // Weak: the browser owns this delegate.
  std::weak_ptr<platform::uikit::ViewController> viewController_;
};
