#pragma once
// The main web view's UI delegate: the page's alert, confirm and prompt
// panels presented from the top-most controller over the application
// window's root, and new windows (a child web view over the application,
// or the same web view).

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include <memory>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

class RVDWebViewUIDelegate : public RVDWebViewPanels {
 public:
  using RVDWebViewPanels::RVDWebViewPanels;

  bool allowNewWindows() const { return allowNewWindows_; }
  void setAllowNewWindows(bool on) { allowNewWindows_ = on; }
  // The controllers of the child web views that are open, oldest first.
  const std::vector<std::shared_ptr<platform::uikit::ViewController>>& windows() const { return windows_; }

  std::shared_ptr<platform::webkit::WebView> webViewCreateWebViewWithConfiguration(
      platform::webkit::WebView& webView, const platform::webkit::WebViewConfiguration& configuration,
      const platform::webkit::NavigationAction& action, const platform::webkit::WindowFeatures& features) override;
  void webViewDidClose(platform::webkit::WebView& webView) override;

 protected:
  std::shared_ptr<platform::uikit::ViewController> panelPresenter() const override;

 private:
  bool allowNewWindows_ = false;
  std::vector<std::shared_ptr<platform::uikit::ViewController>> windows_;
};
