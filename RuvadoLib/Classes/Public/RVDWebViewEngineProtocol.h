#pragma once
// What the bridge needs of the web view engine. The engine that owns the
// real web view implements it (and adds its loading operations); tests use
// a recording engine.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::uikit {
class View;
}

class RVDWebViewEngineProtocol {
 public:
  // result is the value of the script (null for undefined); error is set
  // when evaluation failed.
  using EvaluateCompletion =
      std::function<void(platform::Value result, std::optional<platform::Error> error)>;

  virtual ~RVDWebViewEngineProtocol() = default;

  // Evaluates the script in the page. Called on the main thread; the
  // completion, when given, runs on the main thread on a later turn.
  virtual void evaluateJavaScript(std::string script, EvaluateCompletion completion) = 0;

  // The web view shown; nullptr while there is none. Notifications about
  // this web view (the reset notification) are posted with
  // engineWebView().get() as sender.
  virtual std::shared_ptr<platform::uikit::View> engineWebView() const = 0;
};
