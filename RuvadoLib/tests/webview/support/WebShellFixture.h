#pragma once
// A whole web shell in a temporary bundle: config.xml, www/ with the page
// bridge script and an index page, the application delegate with its
// window, root view controller and engine, and a scripted presenter.
// These tests show real pages in WebKitGTK (run them under xvfb-run). They
// skip without a display; with one, a shell that shows no web view fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"
#include "RuvadoLib/Classes/Public/RVDAppDelegate.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDPluginHooks.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/Display.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform {
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace platform

namespace ruvado_web_test {

inline constexpr double kTimeout = 20;

// Answers "echo" with its first argument.
class EchoTestPlugin : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override {
    static const RVDActionTable table = rvdActionTable<EchoTestPlugin>({{"echo", &EchoTestPlugin::echo}});
    return table;
  }
  void echo(const RVDInvokedUrlCommand& command) {
    commandDelegate()->sendPluginResult(
        RVDPluginResult(RVDCommandStatus_OK, command.argumentAtIndex(0, platform::Value("none"))),
        command.callbackId());
  }
};

// Asked after the filter: records what the filter let through, then
// cancels it, so that the page stays where it is.
class NavigationRecorder : public RVDPlugin, public RVDNavigationOverriding {
 public:
  static std::vector<std::string>& seen() {
    static std::vector<std::string> urls;
    return urls;
  }
  bool shouldOverrideLoadWithRequest(const platform::webkit::URLRequest& request,
                                     platform::webkit::NavigationType) override {
    // The start page itself must load.
    if (request.URL == "app://localhost/index.html") return true;
    seen().push_back(request.URL);
    return !blocking;
  }
  static inline bool blocking = true;
};

inline const char* kIndexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Test page</title>
<script>window.assetsAtStart = window.RVD_ASSETS_URL; window.events = []; window.ready = 0;</script>
<script src="ruvado.js"></script>
<script>
document.addEventListener('deviceready', function () { window.ready++; });
['pause', 'resume', 'resign', 'active'].forEach(function (type) {
  document.addEventListener(type, function () { window.events.push(type); });
});
function call(service, action, args) {
  window.answer = undefined;
  ruvado.require('ruvado/exec')(function (v) { window.answer = {ok: v}; },
                                function (e) { window.answer = {fail: e}; }, service, action, args);
}
</script></head><body>index</body></html>
)";

class WebShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(www());
    std::filesystem::copy_file(std::filesystem::path(RUVADO_WWW_DIR) / "ruvado.js", www() / "ruvado.js");
    write("www/index.html", kIndexPage);
    auto& factory = RVDPluginFactory::shared();
    factory.registerClass<EchoTestPlugin>("EchoTestPlugin");
    factory.registerClass<NavigationRecorder>("NavigationRecorder");
    NavigationRecorder::seen().clear();
    NavigationRecorder::blocking = true;
    RUVADO_SKIP_WITHOUT_DISPLAY();
  }

  // Lets one test launch several shells one after the other.
  void SetUpAgain() {
    std::filesystem::remove_all(bundle());
    SetUp();
  }

  void TearDown() override {
    if (delegate_) {
      if (auto vc = delegate_->viewController()) vc->teardown();
      delegate_->setViewController(nullptr);
      delegate_->setWindow(nullptr);
    }
    platform::uikit::Application::sharedApplication().setDelegate(nullptr);
    delegate_.reset();
    presenter_.reset();
    vc_.reset();
    engine_.reset();
    pageLoads_.reset();
    platform::dispatch::runUntilIdle();
  }

  std::filesystem::path bundle() const { return data_.path() / "bundle"; }
  std::filesystem::path www() const { return bundle() / "www"; }
  void write(const std::string& relative, const std::string& text) {
    const auto path = bundle() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Writes config.xml with the filter, the echo plugin and `extra`, then
  // launches the shell. False when the shell shows no web view.
  bool launch(const std::string& extra = "", const std::string& preferences = "", bool withWindow = true) {
    write("config.xml",
          "<?xml version='1.0' encoding='utf-8'?>\n<widget id='test' version='1.0'>\n"
          "<content src='index.html'/>\n"
          "<preference name='scheme' value='app'/>\n" +
              preferences +
              "<feature name='IntentAndNavigationFilter'><param name='ios-package' "
              "value='RVDIntentAndNavigationFilter'/><param name='onload' value='true'/></feature>\n"
              "<feature name='Echo'><param name='ios-package' value='EchoTestPlugin'/></feature>\n" +
              extra + "</widget>\n");
    env_.setMainBundle(platform::Bundle(bundle()));
    env_.setSandbox(data_.sandbox());
    presenter_ = std::make_shared<platform::uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);

    pageLoads_ = std::make_shared<int>(0);
    pageLoadObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        RVDPageDidLoadNotification, nullptr, [loads = pageLoads_](const platform::Notification&) { ++*loads; });

    delegate_ = std::make_shared<RVDAppDelegate>();
    auto& app = platform::uikit::Application::sharedApplication();
    app.setDelegate(delegate_);
    if (withWindow) {
      delegate_->applicationDidFinishLaunchingWithOptions(app, {});
      vc_ = delegate_->viewController();
    } else {
      // A shell whose controller is in no window: nothing can present.
      vc_ = RVDViewController::create();
      delegate_->setViewController(vc_);
      vc_->loadViewIfNeeded();
    }
    engine_ = std::dynamic_pointer_cast<RVDWebViewEngine>(vc_->engine());
    return engine_ && engine_->wkWebView();
  }

  bool waitForPageLoads(int n) {
    return platform::dispatch::runUntil([&] { return *pageLoads_ >= n; }, kTimeout);
  }
  int pageLoads() const { return *pageLoads_; }

  platform::Value evaluate(const std::string& script) {
    // Shared with the completion: an answer that comes after the wait gave
    // up must find something alive to write to.
    struct Answer {
      bool done = false;
      platform::Value value;
    };
    auto answer = std::make_shared<Answer>();
    engine_->evaluateJavaScript(script, [answer](platform::Value v, std::optional<platform::Error> e) {
      answer->value = e ? platform::Value("error: " + e->description) : std::move(v);
      answer->done = true;
    });
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return answer->done; }, kTimeout)) << script;
    return answer->value;
  }

  // Polls the page until the expression is true.
  bool waitFor(const std::string& expression) {
    return platform::dispatch::runUntil(
        [&] { return evaluate("!!(" + expression + ")") == platform::Value(true); }, kTimeout);
  }

  // Launches and waits for the start page's bridge to be ready.
  bool launchAndWait(const std::string& extra = "", const std::string& preferences = "") {
    if (!launch(extra, preferences)) return false;
    EXPECT_TRUE(waitFor("window.ready === 1"));
    return true;
  }

  platform::testing::TempSandbox data_;
  // What launch() puts in force; the process's own come back with the test.
  platform::testing::ScopedEnvironment env_;
  std::shared_ptr<platform::uikit::ScriptedPresenter> presenter_;
  std::shared_ptr<RVDAppDelegate> delegate_;
  std::shared_ptr<RVDViewController> vc_;
  std::shared_ptr<RVDWebViewEngine> engine_;
  std::shared_ptr<int> pageLoads_;
  platform::NotificationCenter::Observer pageLoadObserver_;
};

}  // namespace ruvado_web_test
