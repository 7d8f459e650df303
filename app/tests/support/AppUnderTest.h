#pragma once
// The real application on its demo bundle, launched in the test's process
// through the set-up its main uses, with the measurement host pointed at a
// loopback server; scripts run in its page, and what the host received is
// decoded with the message model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "app/AppDelegate.h"
#include "app/ApplicationLaunch.h"
#include "app/CommandLine.h"
#include "app/tests/support/UploadedBundles.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"

// GCC 12 warns, wrongly, that a Value moved inside the page evaluation may
// be uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace apptest {

inline constexpr double kPageTimeout = 30;
inline constexpr double kUploadTimeout = 30;

struct UploadedEvent {
  std::string name;
  std::map<std::string, std::string> params;  // value as text
};

struct Uploaded {
  std::vector<UploadedEvent> events;
  std::map<std::string, std::string> userAttributes;
};

// Every event and user property of every bundle of the uploads so far.
inline Uploaded decodeUploads(const std::vector<platform::testing::RecordedRequest>& requests) {
  Uploaded out;
  for (const auto& bundle : app_testing::uploadedBundles(requests)) {
    for (const auto& event : NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{})) {
      UploadedEvent e{NANOGetString(event, EventField::kName).value_or(""), {}};
      for (const auto& p : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{}))
        e.params[NANOGetString(p, EventParamField::kName).value_or("")] = app_testing::eventParamText(p);
      out.events.push_back(std::move(e));
    }
    for (const auto& a : NANOGetArray<VAZPBUserAttribute>(bundle, MeasurementBundleField::kUserAttributes).value_or(std::vector<VAZPBUserAttribute>{}))
      out.userAttributes[NANOGetString(a, UserAttributeField::kName).value_or("")] = NANOGetString(a, UserAttributeField::kStringValue).value_or("");
  }
  return out;
}

inline const UploadedEvent* findEvent(const Uploaded& uploaded, const std::string& name) {
  for (const auto& e : uploaded.events)
    if (e.name == name) return &e;
  return nullptr;
}

// The application launched on a fresh data folder, talking to `server`.
class AppUnderTest {
 public:
  explicit AppUnderTest(platform::testing::LoopbackHttpServer& server) {
    setenv("VEVUZO_MEASUREMENT_HOST", server.url().c_str(), 1);
    // The demo container's download stays on this machine too, apart from
    // what the measurement host records.
    tagManagerHost.setHandler([](const platform::testing::RecordedRequest&) {
      return platform::testing::ScriptedResponse{204, {}, "", 0};
    });
    setenv("RUVADO_TAGMANAGER_HOST", tagManagerHost.url().c_str(), 1);
    platform::Bundle::setMain(platform::Bundle(std::filesystem::path(RUVADO_APP_BUNDLE_DIR)));
    platform::Sandbox::setCurrent(data.sandbox());
    platform::uikit::Presenter::setCurrent(presenter);
  }

  // As the application's main launches it, with what its command line says;
  // true when its web view is up.
  bool launch(const CommandLine& commandLine = {}) {
    if (!launchApplication(app, delegate, commandLine)) return false;
    engine = delegate->viewController()->engine();
    auto owner = std::dynamic_pointer_cast<RVDWebViewEngineBase>(engine);
    return owner && owner->wkWebView();
  }

  platform::Value evaluate(const std::string& script) {
    // Shared with the completion, which may come after the wait gave up.
    auto answer = std::make_shared<std::pair<bool, platform::Value>>(false, platform::Value());
    engine->evaluateJavaScript(script, [answer](platform::Value v, std::optional<platform::Error> e) {
      answer->second = e ? platform::Value("error: " + e->description) : std::move(v);
      answer->first = true;
    });
    platform::dispatch::runUntil([&] { return answer->first; }, kPageTimeout);
    return answer->second;
  }
  bool waitFor(const std::string& expression) {
    return platform::dispatch::runUntil(
        [&] { return evaluate("!!(" + expression + ")") == platform::Value(true); }, kPageTimeout);
  }

  void quit() {
    app.terminate();
    delegate->viewController()->teardown();
  }

  platform::testing::LoopbackHttpServer tagManagerHost;
  platform::testing::TempSandbox data;
  std::shared_ptr<platform::uikit::ScriptedPresenter> presenter = std::make_shared<platform::uikit::ScriptedPresenter>();
  platform::uikit::Application& app = platform::uikit::Application::sharedApplication();
  std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
  std::shared_ptr<RVDWebViewEngineLoading> engine;
};

}  // namespace apptest
