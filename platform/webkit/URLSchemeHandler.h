#pragma once
// Serves the requests of a URL scheme the web view does not handle itself.

#include <memory>

#include "platform/webkit/URLSchemeTask.h"

namespace platform::webkit {

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void webViewStartURLSchemeTask(WebView& webView, const std::shared_ptr<URLSchemeTask>& task) = 0;
  // The web view no longer wants the answer (it stopped loading or went
  // away); later answers to the task are refused.
  virtual void webViewStopURLSchemeTask(WebView& /*webView*/, const std::shared_ptr<URLSchemeTask>& /*task*/) {}
};

}  // namespace platform::webkit
