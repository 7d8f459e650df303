#pragma once
// The whole engine as the root view controller drives it: the bridge's
// part (evaluate script, the web view) plus loading, the current URL and
// live updates. RVDWebViewEngine implements it; another engine class can be
// chosen by name with the preference "RuvadoWebViewEngine".

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Geometry.h"
#include "platform/webkit/Navigation.h"
#include "platform/webkit/URLRequest.h"

namespace platform::webkit {
class NavigationDelegate;
class ScriptMessageHandler;
class UIDelegate;
class WebViewConfiguration;
}  // namespace platform::webkit

// What updateWithInfo changes on a live engine; absent members change
// nothing.
struct RVDWebViewEngineInfo {
  // Added to the web view's user-content controller under their names.
  std::optional<std::map<std::string, std::shared_ptr<platform::webkit::ScriptMessageHandler>>>
      scriptMessageHandlers;
  std::shared_ptr<platform::webkit::NavigationDelegate> navigationDelegate;
  std::shared_ptr<platform::webkit::UIDelegate> uiDelegate;
  // Preferences applied as live settings; a value that is not a dictionary
  // is ignored.
  std::optional<platform::Value> webViewPreferences;
};

class RVDWebViewEngineLoading : public RVDWebViewEngineProtocol {
 public:
  // Called once, right after the engine is made; false means no engine.
  // The configuration, when given, is used as it is for the web view.
  virtual bool initWithFrame(platform::uikit::Rect frame,
                             std::shared_ptr<platform::webkit::WebViewConfiguration> configuration = nullptr) = 0;
  virtual platform::webkit::Navigation loadRequest(const platform::webkit::URLRequest& request) = 0;
  virtual platform::webkit::Navigation loadHTMLString(const std::string& html,
                                                      const std::optional<std::string>& baseURL) = 0;
  // The URL of the page shown, or nullopt.
  virtual std::optional<std::string> URL() const = 0;
  virtual bool canLoadRequest(const platform::webkit::URLRequest& request) const = 0;
  virtual void updateWithInfo(const RVDWebViewEngineInfo& info) = 0;
};
