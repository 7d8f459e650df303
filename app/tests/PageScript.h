#pragma once
// Script in the application's page, for the tests of the real application:
// evaluated with the main loop pumped until the page answers.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Value.h"

// The script's value ("error: ..." when it threw; null when the page gave
// no answer within the timeout).
inline platform::Value evaluateInPage(RVDWebViewEngine& engine, const std::string& script, double timeout) {
  // Shared with the completion, which may come after the wait gave up.
  auto answer = std::make_shared<std::pair<bool, platform::Value>>(false, platform::Value());
  engine.evaluateJavaScript(script, [answer](platform::Value v, std::optional<platform::Error> e) {
    answer->second = e ? platform::Value("error: " + e->description) : std::move(v);
    answer->first = true;
  });
  platform::dispatch::runUntil([&] { return answer->first; }, timeout);
  return answer->second;
}

// True once the expression is true in the page, false after the timeout.
inline bool waitForPage(RVDWebViewEngine& engine, const std::string& expression, double timeout) {
  return platform::dispatch::runUntil(
      [&] { return evaluateInPage(engine, "!!(" + expression + ")", timeout) == platform::Value(true); }, timeout);
}
