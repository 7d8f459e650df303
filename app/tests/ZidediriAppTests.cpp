// The real application on its demo bundle: at launch the Zidediri launch
// extension configures Zidediri from the bundle's service plist, which
// starts the measurement engine; the bundle's Zidediri page logs an event
// with parameters and sets a user property through the plugin, and the
// engine uploads them to the measurement host, here a loopback server. The
// page also signs a user up and in and writes, queries and listens to a
// document, on the local auth service and document store of the sandbox.
// The root view controller appearing at launch is reported as a screen view.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Plugins/RVDDevicePlugins.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginSetup.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "app/AppDelegate.h"
#include "app/tests/PageScript.h"
#include "measurement/engine/VOVAnalytics.h"
#include "measurement/engine/VOVAnalyticsConnector.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/testing/Display.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

// GCC 12 warns, wrongly, that a Value moved inside the page evaluation below
// may be uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

constexpr double kPageTimeout = 30;
constexpr double kUploadTimeout = 30;

struct UploadedEvent {
  std::string name;
  std::map<std::string, std::string> params;  // value as text
};

struct Uploaded {
  std::vector<UploadedEvent> events;
  std::map<std::string, std::string> userAttributes;
};

std::string paramText(const VAZPBEventParam& p) {
  if (NANOHasField(p, 1)) return NANOGetString(p, 1).value_or("");
  if (NANOHasField(p, 2)) return std::to_string(NANOGetInt64(p, 2));
  if (NANOHasField(p, 4)) return std::to_string(NANOGetDouble(p, 4));
  return "?";
}

// Every event and user property of every bundle of the uploads so far,
// decoded with the message model (gzip'd bodies inflated first).
Uploaded decodeUploads(const std::vector<platform::testing::RecordedRequest>& requests) {
  Uploaded out;
  for (const auto& request : requests) {
    platform::Data body(request.body.begin(), request.body.end());
    if (body.size() > 2 && body[0] == 0x1f && body[1] == 0x8b) {
      auto inflated = measurement::gul_dataByInflatingGzippedData(body);
      if (!inflated) continue;
      body = inflated.value();
    }
    auto batch = VAZPBMeasurementBatch::initWithBuffer(body);
    if (!batch) continue;
    for (const auto& bundle : NANOGetArray<VAZPBMeasurementBundle>(*batch, 0).value_or(std::vector<VAZPBMeasurementBundle>{})) {
      for (const auto& event : NANOGetArray<VAZPBEvent>(bundle, 1).value_or(std::vector<VAZPBEvent>{})) {
        UploadedEvent e{NANOGetString(event, 1).value_or(""), {}};
        for (const auto& p : NANOGetArray<VAZPBEventParam>(event, 0).value_or(std::vector<VAZPBEventParam>{}))
          e.params[NANOGetString(p, 0).value_or("")] = paramText(p);
        out.events.push_back(std::move(e));
      }
      for (const auto& a : NANOGetArray<VAZPBUserAttribute>(bundle, 2).value_or(std::vector<VAZPBUserAttribute>{}))
        out.userAttributes[NANOGetString(a, 1).value_or("")] = NANOGetString(a, 2).value_or("");
    }
  }
  return out;
}

const UploadedEvent* findEvent(const Uploaded& uploaded, const std::string& name) {
  for (const auto& e : uploaded.events)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(ZidediriAppTest, APageLogsAnEventAndAUserPropertyThatReachTheMeasurementHost) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::LoopbackHttpServer server;
  server.setHandler([](const platform::testing::RecordedRequest&) { platform::testing::ScriptedResponse response;
    response.status = 204;
    return response; });
  setenv("VEVUZO_MEASUREMENT_HOST", server.url().c_str(), 1);

  platform::testing::TempSandbox data;
  platform::Bundle::setMain(platform::Bundle(std::filesystem::path(RUVADO_APP_BUNDLE_DIR)));
  platform::Sandbox::setCurrent(data.sandbox());
  auto presenter = std::make_shared<platform::uikit::ScriptedPresenter>();
  platform::uikit::Presenter::setCurrent(presenter);

  // As the application's main does it.
  rvdRegisterDevicePlugins(RVDPluginFactory::shared());
  auto& app = platform::uikit::Application::sharedApplication();
  auto delegate = std::make_shared<AppDelegate>();
  measurement::VOVAnalyticsConnector::load();
  zidediriRegisterPlugin(RVDPluginFactory::shared(), *delegate);
  app.setDelegate(delegate);
  ASSERT_TRUE(app.launch());

  auto engine = std::dynamic_pointer_cast<RVDWebViewEngine>(delegate->viewController()->engine());
  ASSERT_TRUE(engine && engine->wkWebView()) << "the application shows no web view";
  auto evaluate = [&](const std::string& script) { return evaluateInPage(*engine, script, kPageTimeout); };
  auto waitFor = [&](const std::string& expression) { return waitForPage(*engine, expression, kPageTimeout); };

  ASSERT_TRUE(waitFor("window.ZidediriPlugin && document.getElementById('ready').textContent === 'ready'"));
  evaluate("location.href = 'zidediri.html'");
  ASSERT_TRUE(waitFor("window.demoDone !== undefined"));
  ASSERT_EQ(evaluate("window.demoDone"), platform::Value(true)) << "the plugin refused the page's calls";

  // Auth and Docstore through the bridge: sign up, out and in again, write a
  // document, read it back through a filtered query, and get it from a
  // collection listener.
  evaluate(R"((function () {
    var Z = window.ZidediriPlugin, out = window.authDoc = {steps: []};
    function step(name) { return function (v) { out.steps.push(name + ':' + JSON.stringify(v)); return v; }; }
    Z.createUserWithEmailAndPassword('page@example.com', 'page-secret').then(step('up'))
      .then(function () { return Z.signOutUser(); }).then(step('out'))
      .then(function () { return Z.signInUserWithEmailAndPassword('page@example.com', 'page-secret'); }).then(step('in'))
      .then(function () { return Z.getCurrentUser(); }).then(function (u) { out.email = u.email; })
      .then(function () { return Z.setDocumentInDocstoreCollection('n1', {title: 'hello', rank: 2}, 'notes', true); })
      .then(step('set'))
      .then(function () { return Z.fetchDocstoreCollection('notes', [['where', 'rank', '>=', '2', 'integer'], ['orderBy', 'rank', 'desc'], ['limit', 5]]); })
      .then(function (docs) { out.query = docs.n1 ? docs.n1.title : 'missing'; })
      .then(function () {
        Z.listenToDocstoreCollection('notes', null, false, function (e) {
          if (e.eventType === 'id') out.listenerId = e.id;
          if (e.eventType === 'change' && e.documents && e.documents.n1) out.snapshot = e.documents.n1.snapshot.title;
          if (out.listenerId !== undefined && out.snapshot) out.done = true;
        }, function (e) { out.error = String(e); out.done = true; });
      })
      .catch(function (e) { out.error = JSON.stringify(e); out.done = true; });
  })())");
  ASSERT_TRUE(waitFor("window.authDoc && window.authDoc.done"));
  EXPECT_EQ(evaluate("window.authDoc.error || ''"), platform::Value(""));
  EXPECT_EQ(evaluate("window.authDoc.steps.join(' ')"), platform::Value("up:true out:null in:true set:null"));
  EXPECT_EQ(evaluate("window.authDoc.email"), platform::Value("page@example.com"));
  EXPECT_EQ(evaluate("window.authDoc.query"), platform::Value("hello"));
  EXPECT_EQ(evaluate("window.authDoc.snapshot"), platform::Value("hello"));
  EXPECT_EQ(evaluate("typeof window.authDoc.listenerId"), platform::Value("number"));

  // Leaving the foreground makes the engine send what it holds.
  app.enterBackground();
  Uploaded uploaded;
  platform::dispatch::runUntil(
      [&] {
        uploaded = decodeUploads(server.requests());
        return findEvent(uploaded, "demo_opened") && findEvent(uploaded, "_vs") &&
               uploaded.userAttributes.count("demo_theme");
      },
      kUploadTimeout);

  const UploadedEvent* event = findEvent(uploaded, "demo_opened");
  ASSERT_TRUE(event) << server.requestCount() << " uploads, none with the page's event";
  EXPECT_EQ(event->params.at("source"), "zidediri_page");
  EXPECT_EQ(event->params.at("items"), "3");
  EXPECT_EQ(uploaded.userAttributes["demo_theme"], "dark");
  // The application's root view controller was its screen, and the page's
  // event was logged on it.
  const UploadedEvent* screen = findEvent(uploaded, "_vs");
  ASSERT_TRUE(screen) << "no screen view among the uploads";
  EXPECT_EQ(screen->params.at("_sc"), "MainViewController");
  EXPECT_EQ(event->params.count("_sc") ? event->params.at("_sc") : "", "MainViewController");

  app.terminate();
  delegate->viewController()->teardown();
}

}  // namespace
