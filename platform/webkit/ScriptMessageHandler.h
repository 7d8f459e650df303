#pragma once
// Receives what a page posts to a script-message handler.

#include <string>

#include "platform/foundation/Value.h"

namespace platform::webkit {

class UserContentController;
class WebView;

struct ScriptMessage {
  std::string name;
  Value body;
  WebView* webView = nullptr;  // the sending web view, when known
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void userContentControllerDidReceiveScriptMessage(UserContentController& controller,
                                                            const ScriptMessage& message) = 0;
};

}  // namespace platform::webkit
