#pragma once
// The in-app browser page's alert, confirm and prompt panels, presented
// from the browser, titled with the application's display name.

#include <memory>
#include <string>

#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

class RVDWKInAppBrowserUIDelegate : public platform::webkit::UIDelegate {
 public:
  RVDWKInAppBrowserUIDelegate(std::string title, std::weak_ptr<platform::uikit::ViewController> viewController)
      : title_(std::move(title)), viewController_(std::move(viewController)) {}

  const std::string& title() const { return title_; }

  void webViewRunJavaScriptAlertPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                 const platform::webkit::FrameInfo& frame,
                                                 std::function<void()> completionHandler) override;
  void webViewRunJavaScriptConfirmPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                   const platform::webkit::FrameInfo& frame,
                                                   std::function<void(bool)> completionHandler) override;
  // Cancel answers no text, not the default text.
  void webViewRunJavaScriptTextInputPanelWithPrompt(
      platform::webkit::WebView& webView, const std::string& prompt, const std::optional<std::string>& defaultText,
      const platform::webkit::FrameInfo& frame,
      std::function<void(std::optional<std::string>)> completionHandler) override;

 private:
  std::string title_;
  // Weak: the browser owns this delegate.
  std::weak_ptr<platform::uikit::ViewController> viewController_;
};
