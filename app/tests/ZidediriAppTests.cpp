// The real application on its demo bundle: at launch the Zidediri launch
// extension configures Zidediri from the bundle's service plist, which
// starts the measurement engine; the bundle's Zidediri page logs an event
// with parameters and sets a user property through the plugin, and the
// engine uploads them to the measurement host, here a loopback server. The
// page also signs a user up and in and writes, queries and listens to a
// document, on the local auth service and document store of the sandbox.
// The root view controller appearing at launch is reported as a screen view,
// and a campaign link opened from the command line as a campaign event.

#include <gtest/gtest.h>

#include "app/tests/support/AppUnderTest.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/testing/Display.h"
#include "platform/uikit/Window.h"

// GCC 12 warns, wrongly, that a Value moved inside the page evaluation below
// may be uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

using namespace apptest;

TEST(ZidediriAppTest, APageLogsAnEventAndAUserPropertyThatReachTheMeasurementHost) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::LoopbackHttpServer server;
  server.setHandler([](const platform::testing::RecordedRequest&) { platform::testing::ScriptedResponse response;
    response.status = 204;
    return response; });
  AppUnderTest application(server);
  // As `ruvado-app 'ruvado-demo://open?utm_source=cli&...'` does.
  CommandLine commandLine;
  commandLine.openURL = "ruvado-demo://open?utm_source=cli&utm_medium=shell&utm_campaign=launch";
  ASSERT_TRUE(application.launch(commandLine)) << "the application shows no web view";
  auto& app = application.app;
  auto evaluate = [&](const std::string& script) { return application.evaluate(script); };
  auto waitFor = [&](const std::string& expression) { return application.waitFor(expression); };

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
      .then(function () { return Z.setDocumentInDocstoreCollection('n2', {title: 'top', rank: 3}, 'notes', true); })
      .then(function () { return Z.setDocumentInDocstoreCollection('n0', {title: 'low', rank: 1}, 'notes', true); })
      .then(function () { return Z.fetchDocstoreCollection('notes', [['where', 'rank', '>=', '2', 'integer'], ['orderBy', 'rank', 'desc'], ['limit', 5]]); })
      .then(function (docs) { out.query = docs.n1 ? docs.n1.title : 'missing'; out.order = Object.keys(docs).map(function (k) { return k + ':' + docs[k].rank + ':' + docs[k].title + ':' + typeof docs[k].lastUpdate.seconds; }).join(' '); })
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
  // In the query's order, highest rank first.
  EXPECT_EQ(evaluate("window.authDoc.order").stringValue(),
            "n2:3:top:number n1:2:hello:number");
  EXPECT_EQ(evaluate("window.authDoc.snapshot"), platform::Value("hello"));
  EXPECT_EQ(evaluate("typeof window.authDoc.listenerId"), platform::Value("number"));

  // Leaving the foreground makes the engine send what it holds.
  app.enterBackground();
  Uploaded uploaded;
  platform::dispatch::runUntil(
      [&] {
        uploaded = decodeUploads(server.requests());
        return findEvent(uploaded, "demo_opened") && findEvent(uploaded, "_vs") && findEvent(uploaded, "_cmp") &&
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

  // The command line's link reached the engine's deep-link path.
  const UploadedEvent* campaign = findEvent(uploaded, "_cmp");
  ASSERT_TRUE(campaign) << "no campaign event among the uploads";
  EXPECT_EQ(campaign->params.at("source"), "cli");
  EXPECT_EQ(campaign->params.at("medium"), "shell");
  EXPECT_EQ(campaign->params.at("campaign"), "launch");

  application.quit();
}

}  // namespace
