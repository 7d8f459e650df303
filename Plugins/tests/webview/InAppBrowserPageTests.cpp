// The in-app browser driven from a real page through the whole bridge: the
// main page opens a loopback URL in the browser, hears its events, injects
// a script and reads its value, and closes it.

#include <gtest/gtest.h>

#include "Plugins/RVDDevicePlugins.h"
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserViewController.h"
// GCC 12 warns, wrongly, that a bool moved inside the fixture's evaluate()
// may be uninitialised when it is inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "RuvadoLib/tests/webview/support/WebShellFixture.h"
#pragma GCC diagnostic pop
#include "platform/testing/LoopbackHttpServer.h"

using namespace ruvado_web_test;
using platform::Value;

namespace {

const char* kFeature = "<feature name='InAppBrowser'><param name='ios-package' value='RVDWKInAppBrowser'/></feature>\n";

class InAppBrowserPageTest : public WebShellTest {
 protected:
  void SetUp() override {
    WebShellTest::SetUp();
    rvdRegisterDevicePlugins(RVDPluginFactory::shared());
    RVDWKInAppBrowserViewController::isExiting() = false;
    server_.setHandler([](const platform::testing::RecordedRequest&) {
      return platform::testing::ScriptedResponse{
          200, {{"Content-Type", "text/html"}}, "<!doctype html><title>Loopback</title><p>loopback</p>", 0};
    });
    write("www/second.html", "<!doctype html><title>Second</title><p>second</p>");
  }

  // Opens url in the browser from the page; every event lands in window.iab.
  void openFromPage(const std::string& url, const std::string& target) {
    evaluate("window.iab = []; ruvado.require('ruvado/exec')("
             "function (e) { if (e) window.iab.push(e); }, function (e) { window.iab.push(e); }, "
             "'InAppBrowser', 'open', ['" + url + "', '" + target + "', 'location=no']); true");
  }

  platform::testing::LoopbackHttpServer server_;
};

TEST_F(InAppBrowserPageTest, TheMainPageOpensInjectsIntoAndClosesTheBrowser) {
  ASSERT_TRUE(launchAndWait(kFeature));
  const std::string url = server_.url() + "/page";
  openFromPage(url, "_blank");
  ASSERT_TRUE(waitFor("window.iab.some(function (e) { return e.type === 'loadstop'; })"));
  EXPECT_EQ(evaluate("window.iab.map(function (e) { return e.type + ' ' + e.url; }).join(', ')"),
            Value("loadstart " + url + ", loadstop " + url));

  evaluate("ruvado.require('ruvado/exec')(function (r) { window.injected = r; }, null, 'InAppBrowser', "
           "'injectScriptCode', ['document.title + \" \" + (6 * 7)']); true");
  ASSERT_TRUE(waitFor("window.injected"));
  EXPECT_EQ(evaluate("JSON.stringify(window.injected)"), Value("[\"Loopback 42\"]"));

  // The browser page tries to answer the main page's open callback (its id
  // is the service name and a counter): ignored.
  evaluate("ruvado.require('ruvado/exec')(null, null, 'InAppBrowser', 'injectScriptCode', ["
           "'for (var i = 0; i < 200; i++) window._rvdMessageHandler(\"InAppBrowser\" + i, \"[\\\\\"forged\\\\\"]\")']);"
           "true");
  evaluate("ruvado.require('ruvado/exec')(function (r) { window.after = r; }, null, 'InAppBrowser', "
           "'injectScriptCode', ['1']); true");
  ASSERT_TRUE(waitFor("window.after"));
  EXPECT_EQ(evaluate("JSON.stringify(window.iab).indexOf('forged')"), Value(-1));

  evaluate("ruvado.require('ruvado/exec')(null, null, 'InAppBrowser', 'close', []); true");
  ASSERT_TRUE(waitFor("window.iab.length && window.iab[window.iab.length - 1].type === 'exit'"));
  EXPECT_EQ(evaluate("window.iab.length"), Value(3));
}

TEST_F(InAppBrowserPageTest, SelfLoadsARelativeUrlInTheMainWebView) {
  ASSERT_TRUE(launchAndWait(kFeature));
  const int loads = pageLoads();
  openFromPage("second.html", "_self");
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  ASSERT_TRUE(waitFor("document.title === 'Second'"));
  EXPECT_EQ(evaluate("location.href"), Value("app://localhost/second.html"));
}

}  // namespace
