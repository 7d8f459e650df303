#pragma once
// The web view's UI delegate: the page's alert, confirm and prompt dialogs
// as native alerts titled with the application's name, and new windows
// (a child web view over the application, or the same web view).

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

class RVDWebViewUIDelegate : public platform::webkit::UIDelegate {
 public:
  explicit RVDWebViewUIDelegate(std::string title) : title_(std::move(title)) {}

  bool allowNewWindows() const { return allowNewWindows_; }
  void setAllowNewWindows(bool on) { allowNewWindows_ = on; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  // The controllers of the child web views that are open, oldest first.
  const std::vector<std::shared_ptr<platform::uikit::ViewController>>& windows() const { return windows_; }

  // Dialogs are presented from the top-most controller presented over the
  // application window's root; when nothing can present, the page gets the
  // Cancel answer at once.
  void webViewRunJavaScriptAlertPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                 const platform::webkit::FrameInfo& frame,
                                                 std::function<void()> completionHandler) override;
  void webViewRunJavaScriptConfirmPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                   const platform::webkit::FrameInfo& frame,
                                                   std::function<void(bool)> completionHandler) override;
  void webViewRunJavaScriptTextInputPanelWithPrompt(
      platform::webkit::WebView& webView, const std::string& prompt, const std::optional<std::string>& defaultText,
      const platform::webkit::FrameInfo& frame,
      std::function<void(std::optional<std::string>)> completionHandler) override;
  std::shared_ptr<platform::webkit::WebView> webViewCreateWebViewWithConfiguration(
      platform::webkit::WebView& webView, const platform::webkit::WebViewConfiguration& configuration,
      const platform::webkit::NavigationAction& action, const platform::webkit::WindowFeatures& features) override;
  void webViewDidClose(platform::webkit::WebView& webView) override;

 private:
  std::string title_;
  bool allowNewWindows_ = false;
  std::vector<std::shared_ptr<platform::uikit::ViewController>> windows_;
};
