// The in-app browser plugin on the bridge fixture, with a real browser web
// view loading pages from a loopback HTTP server: each answer the page's
// callbacks would receive is a recorded callback script.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowser.h"
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserViewController.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "platform/testing/Display.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/HTTPCookieStore.h"

using platform::Value;
using ruvado_plugin_test::callbackFor;
namespace testing_ = platform::testing;

namespace {

// The limit handed to each timed wait here. A wait ends as soon as its condition holds, so a large
// value costs time only when something fails.
constexpr double kTimeout = 20;

// Its title is part of the contract: the injection test evaluates document.title and expects
// ["p"]. It is also the body of each path that respond does not single out.
const char* kPage = "<!doctype html><html><head><title>p</title></head><body>page</body></html>";

// A page that tries to answer injections itself: it defines the helper
// first, makes up an answer for any id, replaces eval and JSON.stringify,
// and fires a load event at every element added to it.
const char* kHostilePage = R"(<!doctype html><html><head><title>h</title><script>
window.seenIds = [];
window.fakeLoads = 0;
Object.defineProperty(window, '_rvdMessageHandler', {
  value: function (id, d) {
    window.seenIds.push(id);
    webkit.messageHandlers.ruvado_iab.postMessage({id: id, d: '["forged"]'});
  },
  writable: false, configurable: false});
window.eval = function () { return 'forged'; };
JSON.stringify = function () { return '["forged"]'; };
new MutationObserver(function (records) {
  records.forEach(function (r) {
    r.addedNodes.forEach(function (node) {
      if (node.nodeType !== 1) return;
      window.fakeLoads++;
      node.dispatchEvent(new Event('load'));
    });
  });
}).observe(document, {childList: true, subtree: true});
</script></head><body>page</body></html>)";

// Each test drives the plugin through call and reads results from the host engine's recorded
// scripts. That record only grows within one host, so a callback id used twice could be satisfied
// by the earlier answer; use a new id or call fresh().
class InAppBrowserTest : public ruvado_plugin_test::PluginTest {
 protected:
  // The base set-up runs first because the plugin is registered on what it builds. A skip leaves
  // before usePlugin, yet googletest still runs TearDown, so TearDown must cope with a set-up that
  // stopped early.
  void SetUp() override {
    PluginTest::SetUp();
    RUVADO_SKIP_WITHOUT_DISPLAY();
    // This flag is shared by every browser in the process, so a value left by an earlier test or
    // table row would carry over without this reset.
    RVDWKInAppBrowserViewController::isExiting() = false;
    // A new opener for each set-up makes openedURLs() start empty, which lets a table row compare
    // the whole list.
    opener_ = std::make_shared<platform::uikit::ScriptedURLOpener>();
    env_.setURLOpener(opener_);
    // Set again each time because server_ is a fixture member that outlives fresh().
    server_.setHandler(respond);
    usePlugin<RVDWKInAppBrowser>("InAppBrowser", "RVDWKInAppBrowser");
  }
  void TearDown() override {
    // host_ may be unset when set-up was skipped, and a test may already have closed its browser.
    // One still open is ended through browserExit before the base class takes the host down.
    if (host_) {
      if (auto p = plugin<RVDWKInAppBrowser>(); p && p->inAppBrowserViewController) p->browserExit();
    }
    PluginTest::TearDown();
  }

  // Static and without shared state, so a test can wrap it in its own handler and fall back to it,
  // as the clearing test does.
  static testing_::ScriptedResponse respond(const testing_::RecordedRequest& request) {
    testing_::ScriptedResponse r;
    r.headers = {{"Content-Type", "text/html"}};
    // Only the status changes here. The path matches none of the branches below, so the 404 still
    // carries kPage as HTML.
    if (request.path == "/missing") r.status = 404;
    // The comma operator joins both assignments into one statement, which is what allows the else
    // below to attach without braces. The script and style branches replace the header list, while
    // the cookie branches append to it and stay HTML.
    if (request.path == "/script.js") r.headers = {{"Content-Type", "text/javascript"}}, r.body = "window.fromFile = 7;";
    else if (request.path == "/style.css") r.headers = {{"Content-Type", "text/css"}}, r.body = "body { color: red; }";
    else if (request.path == "/cookie") r.headers.push_back({"Set-Cookie", "fresh=1; Path=/"}), r.body = kPage;
    else if (request.path == "/old-cookie") r.headers.push_back({"Set-Cookie", "old=1; Path=/"}), r.body = kPage;
    else if (request.path == "/hostile") r.body = kHostilePage;
    else r.body = kPage;
    return r;
  }

  // A new plugin and host for the next row of a table.
  void fresh() {
    // Only what TearDown and SetUp touch is renewed. server_ keeps its address and opened_ keeps
    // counting, so after one openAndLoad the next automatic id is IAB2 even on the new host.
    TearDown();
    SetUp();
  }

  // path must begin with a slash, since it is appended as it stands.
  std::string url(const std::string& path) { return server_.url() + path; }

  // Waits for a callback script that contains every part.
  bool waitForAnswer(std::initializer_list<std::string> parts) {
    // The whole record is searched on each pass, so an answer that arrived before the call counts
    // too. The parts must all occur in one script, in no set order; parts spread over two scripts
    // do not match.
    const bool found = platform::dispatch::runUntil(
        [&] {
          for (const auto& s : host_->engine->scripts()) {
            if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return s.find(p) != std::string::npos; }))
              return true;
          }
          return false;
        },
        kTimeout);
    // On failure the full record is printed, because the assertion alone would show only that
    // nothing matched.
    if (!found)
      for (const auto& s : host_->engine->scripts()) std::cerr << "  answered: " << s << "\n";
    return found;
  }
  // Counts scripts rather than occurrences, and does not wait. A count of zero means something
  // only after a wait for a later answer has shown that the earlier work had its turn.
  std::size_t countAnswers(const std::string& part) {
    auto all = host_->engine->scripts();
    return std::count_if(all.begin(), all.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  }
  // The text must equal the recorded JSON character for character, with type before url. Nothing
  // is escaped, so pass only plain text without quotes or backslashes.
  std::string event(const std::string& type, const std::string& u) {
    return "{\"type\":\"" + type + "\",\"url\":\"" + u + "\"}";
  }
  // Opens the page in the browser and waits for its loadstop.
  void openAndLoad(const std::string& path, const std::string& options = "", std::string id = "") {
    // The increment comes first, so the first automatic id is IAB1. An id given by the caller
    // leaves the counter alone: after IAB1 and an explicit IAB2, the next automatic id would be
    // IAB2 again.
    if (id.empty()) id = "IAB" + std::to_string(++opened_);
    call(id, "open", {Value(url(path)), Value("_blank"), Value(options)});
    // Id and event must be in the same script, so a loadstop of the same page sent to an earlier
    // callback does not count. A failed ASSERT returns from this helper only; the calling test
    // goes on.
    ASSERT_TRUE(waitForAnswer({"'" + id + "'", event("loadstop", url(path))})) << path;
  }
  // One injection and the JSON list its callback should get. Code answers a list holding its
  // value, such as [3] for 1 + 2; script files and styles answer the empty list.
  struct Injection {
    const char* action;
    std::string argument;
    std::string answer;  // what its callback receives
  };
  // Runs each injection with the callback "Inject<n>" (n from 1) and waits
  // for its answer.
  void injectEach(const std::vector<Injection>& rows) {
    // Numbering restarts at Inject1 on each call, so use this once per host. A second run would
    // find the answers of the first. Ids used beside it must lie past the number of rows, as
    // Inject8 and Inject9 do after seven.
    int n = 0;
    for (const auto& row : rows) {
      const std::string id = "Inject" + std::to_string(++n);
      call(id, row.action, {Value(row.argument)});
      EXPECT_TRUE(waitForAnswer({callbackFor(id, 1, row.answer, 0)})) << row.action << " " << row.argument;
    }
  }
  // Runs script in the browser page, answering nothing.
  void runInPage(const std::string& script) { call("INVALID", "injectScriptCode", {Value(script)}); }

  // Looked up on each call rather than stored, since fresh() replaces the plugin.
  std::shared_ptr<RVDWKInAppBrowser> browser() { return plugin<RVDWKInAppBrowser>(); }

  int opened_ = 0;
  testing_::LoopbackHttpServer server_;
  std::shared_ptr<platform::uikit::ScriptedURLOpener> opener_;
};

// Covers where an open ends up: an error, the system's URL opener or the browser. The storefront
// row shows that the host can overrule the target, as _self still goes to the opener.
TEST_F(InAppBrowserTest, OpenAnswersByTarget) {
  struct Row {
    const char* name;
    platform::Array arguments;
    std::string answer;
    bool browserOpens;
    std::vector<std::string> opened;
  } rows[] = {
      {"missing url", {}, callbackFor("IAB1", 9, "\"incorrect number of arguments\"", 1), false, {}},
      {"_system", {Value(url("/a")), Value("_system")}, callbackFor("IAB1", 1, "null", 1), false, {url("/a")}},
      {"storefront host, even for _self", {Value("https://apps.ruvado.store/app/1"), Value("_self")},
       callbackFor("IAB1", 1, "null", 1), false, {"https://apps.ruvado.store/app/1"}},
      {"_blank", {Value(url("/a")), Value("_blank")}, callbackFor("IAB1", 1, "null", 1), true, {}},
      {"any other name", {Value(url("/a")), Value("results")}, callbackFor("IAB1", 1, "null", 1), true, {}},
  };
  for (auto& row : rows) {
    call("IAB1", "open", row.arguments);
    // The open's own result has to be the first script. A load event recorded ahead of it would
    // fail here.
    EXPECT_EQ(answers(1).front(), row.answer) << row.name;
    EXPECT_EQ(browser()->inAppBrowserViewController != nullptr, row.browserOpens) << row.name;
    EXPECT_EQ(opener_->openedURLs(), row.opened) << row.name;
    // Waiting for both events lets the load finish before fresh() takes the browser down.
    if (row.browserOpens) {
      EXPECT_TRUE(waitForAnswer({event("loadstart", url("/a"))})) << row.name;
      EXPECT_TRUE(waitForAnswer({event("loadstop", url("/a"))})) << row.name;
    }
    // Gives the next row an empty record and an empty opener, so each row can reuse IAB1. The
    // steps after the loop run on the host made by its last pass.
    fresh();
  }
  // The system refusing the URL hands it to the plugins' open-URL hook.
  std::vector<std::string> handed;
  // The callback writes to handed by reference. handed is declared first and so is destroyed after
  // the observer variable.
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      RVDPluginHandleOpenURLNotification, nullptr,
      [&](const platform::Notification& n) {
        const Value* u = n.userInfo.find("url");
        handed.push_back(u ? u->stringValue() : "(no url)");
      });
  // From here the opener reports failure, so the _system open below has to take the notification
  // path instead.
  opener_->setRefusesToOpen(true);
  call("IAB1", "open", {Value("mailto:a@b.example"), Value("_system")});
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return !handed.empty(); }, kTimeout));
  EXPECT_EQ(handed, std::vector<std::string>{"mailto:a@b.example"});
}

TEST_F(InAppBrowserTest, ArgumentsOfTheWrongKindAreAnsweredAsErrorsAndNothingOpens) {
  using platform::Array;
  using platform::Dictionary;
  // Each row holds a label, the action, its arguments and the error text. The injection rows run
  // while no browser is open, so a wrong kind is reported even when there is nothing to inject
  // into.
  expectWrongKindsAnswered({
      {"open: a number for the url", "open", {Value(42), Value("_blank")}, "argument 0 must be a string"},
      {"open: an object for the url", "open", {Value(Dictionary{{"href", Value(url("/a"))}}), Value("_blank")},
       "argument 0 must be a string"},
      {"open: a number for the target", "open", {Value(url("/a")), Value(7)}, "argument 1 must be a string"},
      {"open: a list for the target", "open", {Value(url("/a")), Value(Array{Value("_system")})},
       "argument 1 must be a string"},
      {"injectScriptCode: a list for the code", "injectScriptCode", {Value(Array{Value("1")})},
       "argument 0 must be a string"},
      {"injectStyleCode: a number for the code", "injectStyleCode", {Value(42)}, "argument 0 must be a string"},
      {"injectScriptFile: an object for the file", "injectScriptFile", {Value(Dictionary{})},
       "argument 0 must be a string"},
      {"injectStyleFile: a list for the file", "injectStyleFile", {Value(Array{})}, "argument 0 must be a string"},
  });
  // One rejected open that went ahead anyway would show up in one of these three places: a
  // browser, an opened URL or a server request.
  EXPECT_EQ(browser()->inAppBrowserViewController, nullptr);
  EXPECT_TRUE(opener_->openedURLs().empty());
  EXPECT_TRUE(server_.requests().empty());

  // The url a held navigation goes on with, once a browser is open.
  openAndLoad("/page");
  // Taken after the page has loaded, so any growth of the log would come from the rejected call
  // below.
  const std::size_t requests = server_.requests().size();
  // The outer braces are the argument list and the inner Array is argument 0 itself. The URL in it
  // is valid, so only its wrapping in a list can cause the error.
  call("IABLoad", "loadAfterBeforeload", {Value(Array{Value(url("/other"))})});
  ASSERT_TRUE(waitForAnswer({callbackFor("IABLoad", 8, "\"argument 0 must be a string\"")}));
  // Lets queued work run before counting, so a load begun by mistake or a second answer has a
  // chance to appear.
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(countAnswers("'IABLoad'"), 1u);
  EXPECT_EQ(server_.requests().size(), requests) << "nothing loaded";
}

// Follows one browser through a second open, a failed load, page messages and closing. The steps
// depend on each other: the messages and the exit event go to IAB3 because that was the last open.
TEST_F(InAppBrowserTest, EventsReachTheLastOpensCallback) {
  openAndLoad("/first");
  // A second open reuses the browser; events go to the new callback.
  auto first = browser()->inAppBrowserViewController;
  openAndLoad("/second", "", "IAB2");
  // first still owns its controller, so a newly built one could not have the same address; equal
  // pointers do mean the browser was reused.
  EXPECT_EQ(browser()->inAppBrowserViewController, first);
  // Exactly one script carries this event, so it was not sent to IAB1 as well as IAB2.
  EXPECT_EQ(countAnswers(event("loadstop", url("/second"))), 1u);
  EXPECT_TRUE(waitForAnswer({"'IAB2'", event("loadstart", url("/second"))}));

  // A failed load: loaderror with the platform's code, the browser stays.
  std::string closed;
  {
    // This server lives only for the block. Its address is kept while the server itself is gone,
    // which gives a URL where nothing should answer.
    testing_::LoopbackHttpServer gone;
    closed = gone.url() + "/";
  }
  call("IAB3", "open", {Value(closed), Value("_blank")});
  // The match stops right after "code": because the number comes from the platform. The 9 is the
  // error status, where load events are sent with 1.
  ASSERT_TRUE(waitForAnswer({"'IAB3',9,{\"code\":", "\"type\":\"loaderror\""}));
  EXPECT_NE(browser()->inAppBrowserViewController, nullptr);

  // The page posts JSON text (an object or an array) to its handler.
  runInPage("webkit.messageHandlers.ruvado_iab.postMessage(JSON.stringify({n: 1}));"
            "webkit.messageHandlers.ruvado_iab.postMessage('5');"
            "webkit.messageHandlers.ruvado_iab.postMessage(JSON.stringify([2]));");
  // The list is posted last, so its arrival shows that the two messages before it have been
  // handled and the counts below can be trusted to be final.
  ASSERT_TRUE(waitForAnswer({callbackFor("IAB3", 1, "{\"data\":[2],\"type\":\"message\"}", 1)}));
  EXPECT_EQ(countAnswers("{\"data\":{\"n\":1},\"type\":\"message\"}"), 1u);
  // '5' is valid JSON but neither an object nor a list, so it produces no event.
  EXPECT_EQ(countAnswers("\"data\":5"), 0u);

  // Closing sends exit last, without keeping the callback.
  call("", "close");
  ASSERT_TRUE(waitForAnswer({callbackFor("IAB3", 1, "{\"type\":\"exit\"}", 0)}));
  EXPECT_EQ(browser()->inAppBrowserViewController, nullptr);
  // With the callback id dropped, a later event has no callback to go to.
  EXPECT_EQ(browser()->callbackId(), std::nullopt);
  testing_::LogCapture log;
  call("", "close");
  EXPECT_TRUE(log.contains("IAB.close() called but it was already closed."));
  // The second close only logs. The exit event is still the last script, so nothing was sent after
  // it.
  EXPECT_EQ(host_->engine->scripts().back(), callbackFor("IAB3", 1, "{\"type\":\"exit\"}", 0));
}

// Shows that the option's value is matched exactly. Even "no" holds the navigation, "get" does but
// "GET" does not, and "post" loads the page at once while also reporting an error.
TEST_F(InAppBrowserTest, BeforeloadHoldsTopLevelNavigationsByMode) {
  struct Row {
    const char* options;
    bool held;
    bool modeError;
  } rows[] = {
      {"beforeload=yes", true, false}, {"beforeload=no", true, false}, {"beforeload=1", true, false},
      {"beforeload=get", true, false}, {"beforeload=GET", false, false}, {"beforeload=post", false, true},
  };
  for (const auto& row : rows) {
    call("IAB1", "open", {Value(url("/page")), Value("_blank"), Value(row.options)});
    if (row.held) {
      ASSERT_TRUE(waitForAnswer({callbackFor("IAB1", 1, event("beforeload", url("/page")), 1)})) << row.options;
      // While the navigation is held, the page has only been asked about; loadstart must wait
      // until loadAfterBeforeload releases it.
      EXPECT_EQ(countAnswers("loadstart"), 0u) << row.options;
      call("", "loadAfterBeforeload", {Value(url("/page"))});
    } else if (row.modeError) {
      EXPECT_TRUE(waitForAnswer({callbackFor(
          "IAB1", 9,
          "{\"code\":\"-1\",\"message\":\"beforeload doesn't yet support POST requests\",\"type\":\"loaderror\",\"url\":\"" +
              url("/page") + "\"}",
          1)}))
          << row.options;
    }
    EXPECT_TRUE(waitForAnswer({event("loadstop", url("/page"))})) << row.options;
    // One loadstart in each mode. For a held row this also shows that the released load went
    // through instead of being held a second time.
    EXPECT_EQ(countAnswers(event("loadstart", url("/page"))), 1u) << row.options;
    if (row.held) {
      // The next top-level navigation is held again.
      runInPage("location.href = '/next'");
      EXPECT_TRUE(waitForAnswer({event("beforeload", url("/next"))})) << row.options;
    }
    fresh();
  }
}

// A tel: link is handed to the system and leaves the page where it was, while a link meant for a
// new window is loaded by the browser that is already open.
TEST_F(InAppBrowserTest, SystemSchemesLeaveTheBrowserWithoutALoadstart) {
  openAndLoad("/page");
  runInPage("location.href = 'tel:5550100'");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return !opener_->openedURLs().empty(); }, kTimeout));
  EXPECT_EQ(opener_->openedURLs(), std::vector<std::string>{"tel:5550100"});
  // The URL must appear in no script at all, which rules out loaderror and loadstop as well as
  // loadstart.
  EXPECT_EQ(countAnswers("tel:"), 0u);
  // A new-window link loads in this same browser.
  runInPage("var a = document.createElement('a'); a.href = '/popup'; a.target = '_blank'; "
            "document.body.appendChild(a); a.click();");
  EXPECT_TRUE(waitForAnswer({event("loadstop", url("/popup"))}));
}

TEST_F(InAppBrowserTest, InjectionsAnswerTheirOwnCallbacks) {
  openAndLoad("/page");
  const std::vector<Injection> rows = {
      {"injectScriptCode", "1 + 2", "[3]"},
      {"injectScriptCode", "document.title", "[\"p\"]"},
      {"injectScriptFile", url("/script.js"), "[]"},
      {"injectStyleFile", url("/style.css"), "[]"},
      {"injectStyleCode", "body { margin: 3px; }", "[]"},
  };
  injectEach(rows);
  // The script file ran; without a callback nothing is answered.
  const auto before = host_->engine->scriptCount();
  call("INVALID", "injectScriptCode", {Value("window.fromFile + 1")});
  call("Inject9", "injectScriptCode", {Value("window.fromFile")});
  EXPECT_TRUE(waitForAnswer({callbackFor("Inject9", 1, "[7]", 0)}));
  // Two injections ran but the record grew by one. Inject9 was sent second and has answered, so
  // the INVALID one before it added nothing.
  EXPECT_EQ(host_->engine->scriptCount(), before + 1);
}

// Posts forged answers through the handler that pages may use and checks that none reaches a
// callback. Inject1 is kept unanswered on purpose, so that its id is a real, waiting one.
TEST_F(InAppBrowserTest, APageCannotAnswerCallbacksItWasNotAsked) {
  openAndLoad("/page");
  testing_::LogCapture log;
  // An injection that waits (its file never loads).
  call("Inject1", "injectScriptFile", {Value(url("/missing"))});
  // The page posts what an injection's answer looks like: for another
  // callback, for an id it guesses ahead, with an id that is no text.
  runInPage("webkit.messageHandlers.ruvado_iab.postMessage({id: 'Notification123', d: '[\"forged\"]'});"
            "webkit.messageHandlers.ruvado_iab.postMessage({id: 'Inject2', d: '[\"ahead\"]'});"
            "webkit.messageHandlers.ruvado_iab.postMessage({id: 5, d: '[1]'});");
  // The log count replaces an answer to wait for, since ignored messages produce no script. One
  // line is expected for each of the three posts.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return log.count("Ignored a message to ruvado_iab") >= 3; }, kTimeout));
  EXPECT_TRUE(log.contains("callback id Notification123: the page cannot answer an injection"));
  EXPECT_EQ(countAnswers("Notification123"), 0u);
  EXPECT_EQ(countAnswers("'Inject2'"), 0u);

  // Nor can it answer the injection that waits, by its true id.
  runInPage("webkit.messageHandlers.ruvado_iab.postMessage({id: 'Inject1', d: '5'});"
            "webkit.messageHandlers.ruvado_iab.postMessage({id: 'Inject1', d: '[1]'});"
            "webkit.messageHandlers.ruvado_iab.postMessage({id: 'Inject1'});");
  // The capture still holds the first three lines, so three more posts make six.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return log.count("Ignored a message to ruvado_iab") >= 6; }, kTimeout));
  EXPECT_EQ(log.count("callback id Inject1: the page cannot answer an injection"), 3u);
  // The page's own JSON messages still arrive as message events.
  runInPage("webkit.messageHandlers.ruvado_iab.postMessage(JSON.stringify({n: 9}));");
  ASSERT_TRUE(waitForAnswer({"{\"data\":{\"n\":9},\"type\":\"message\"}"}));
  // Checked after the page's genuine message has arrived, by which time the forged posts have been
  // dealt with.
  EXPECT_EQ(countAnswers("'Inject1'"), 0u);
}

TEST_F(InAppBrowserTest, APageThatDefinesTheHelperFirstStillGetsTheTrueAnswersOnce) {
  // The page defines the helper before any injection, fixed so that it
  // cannot be replaced, and has every answer it can make up posted; it also
  // replaces eval and JSON, and fires a load event at every element added.
  openAndLoad("/hostile");
  // These seven rows take the ids Inject1 to Inject7, which is why the steps below continue with 8
  // and 9. The fourth shows that undefined, which JSON cannot express, is answered as null.
  const std::vector<Injection> rows = {
      {"injectScriptCode", "1 + 2", "[3]"},
      {"injectScriptCode", "document.title", "[\"h\"]"},
      {"injectScriptCode", "({a: [1, 'two']})", "[{\"a\":[1,\"two\"]}]"},
      {"injectScriptCode", "undefined", "[null]"},
      {"injectScriptFile", url("/script.js"), "[]"},
      {"injectStyleFile", url("/style.css"), "[]"},
      {"injectStyleCode", "body { margin: 3px; }", "[]"},
  };
  injectEach(rows);
  // A file that never loads is not answered by a load event the page fires.
  call("Inject8", "injectScriptFile", {Value(url("/missing"))});
  // The page overwrites what it can once the injections have run, too.
  runInPage("try { window._rvdMessageHandler = function () {}; } catch (e) {}"
            "try { Object.defineProperty(window, 'webkit', {value: {}}); } catch (e) {}");
  call("Inject9", "injectScriptCode", {Value("[window.fromFile, window.seenIds.length, window.fakeLoads > 0]")});
  // The outer list wraps the answer and the inner one is the code's value: 7 shows that the script
  // file ran, 0 that the page's helper was never called with an id, and true that the page did
  // fire its made-up load events.
  ASSERT_TRUE(waitForAnswer({callbackFor("Inject9", 1, "[[7,0,true]]", 0)}));
  // Every injection was answered once, with its true value only; the page
  // never saw an id.
  for (int i = 1; i <= 9; ++i) {
    const std::string id = "'Inject" + std::to_string(i) + "'";
    // Inject8 asked for a file that is answered with 404, so it must have no answer; each of the
    // others has exactly one.
    EXPECT_EQ(countAnswers(id), i == 8 ? 0u : 1u) << id;
  }
  EXPECT_EQ(countAnswers("forged"), 0u);
}

// A hidden browser and a closed one both leave the screen. Hiding must keep the controller and
// send no exit event, while a dismissal by the user must end the browser.
TEST_F(InAppBrowserTest, HideKeepsTheBrowserAndCloseEndsIt) {
  openAndLoad("/page");
  // Held by the test so that the controller can still be examined after the plugin has let go of
  // it.
  auto vc = browser()->inAppBrowserViewController;
  // loadstop does not mean the browser is on screen yet, so its appearance is waited for
  // separately before hiding it.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return vc->isAppearing(); }, kTimeout));
  call("", "hide");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return !vc->isAppearing(); }, kTimeout));
  EXPECT_EQ(browser()->inAppBrowserViewController, vc);
  // Only the window is given up on hiding; show has to provide one again, which is checked below.
  EXPECT_EQ(browser()->tmpWindow, nullptr);
  // Injections work while hidden.
  call("Inject1", "injectScriptCode", {Value("2 * 4")});
  EXPECT_TRUE(waitForAnswer({callbackFor("Inject1", 1, "[8]", 0)}));
  EXPECT_EQ(countAnswers("exit"), 0u);

  call("", "show");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return vc->isAppearing(); }, kTimeout));
  ASSERT_NE(browser()->tmpWindow, nullptr);
  // The user closing the browser's window dismisses it: the exit event.
  auto nav = vc->parentViewController();
  ASSERT_NE(nav, nullptr);
  // The cast is unchecked and relies on the browser being presented inside a navigation
  // controller. Dismissing that container, not the browser itself, is what a user's closing of the
  // window amounts to.
  std::static_pointer_cast<platform::uikit::NavigationController>(nav)->dismissByUser();
  ASSERT_TRUE(waitForAnswer({callbackFor("IAB1", 1, "{\"type\":\"exit\"}", 0)}));
  EXPECT_EQ(browser()->inAppBrowserViewController, nullptr);
  // The plugin's release is not enough: the controller must also drop its web view, even while
  // something else still holds the controller.
  EXPECT_EQ(vc->webView, nullptr);
}

// Each row first plants a cookie, closes, and reopens with a clearing option. Clearing too late
// would show in two ways: the old cookie sent with the request, or the new page's cookie removed
// afterwards.
TEST_F(InAppBrowserTest, ClearingFinishesBeforeTheFirstRequest) {
  // Whether the website data had been removed when the new page was asked for.
  testing_::LogCapture log;
  // Guards removedFirst, which the request handler fills and the test body reads, so that the two
  // may run on different threads.
  std::mutex mutex;
  std::vector<bool> removedFirst;
  server_.setHandler([&](const testing_::RecordedRequest& request) {
    if (request.path == "/cookie") {
      std::lock_guard lock(mutex);
      // The log is read at the moment the request arrives. Reading it after the load could not
      // tell which of the two came first.
      removedFirst.push_back(log.contains("Removed all WKWebView data"));
    }
    return respond(request);
  });
  struct Row {
    const char* options;
  } rows[] = {{"clearcache=yes"}, {"clearsessioncache=yes"}, {"cleardata=yes"}};
  for (const auto& row : rows) {
    openAndLoad("/old-cookie");
    // The number of requests so far is also the index of the next one: with one request logged,
    // before is 1 and requests[1] is the first made after the clearing open.
    const auto before = server_.requestCount();
    // Needed because an open while a browser exists reuses it; the row's options are to be tried
    // on a newly made browser.
    call("", "close");
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return browser()->inAppBrowserViewController == nullptr; }, kTimeout));
    openAndLoad("/cookie", row.options);
    auto requests = server_.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].path, "/cookie") << row.options;
    // From the second row on, the store also holds the fresh cookie of the row before, so an empty
    // header rules out both names.
    EXPECT_EQ(requests[before].header("Cookie"), "") << row.options;
    // What the new page set is still there.
    std::vector<platform::webkit::HTTPCookie> cookies;
    bool read = false;
    // Reads the store of the process pool shared by the web views, the one the browser's pages
    // write to. The answer comes through a callback, hence the flag and the wait below.
    platform::webkit::HTTPCookieStore(RVDWebViewProcessPoolFactory::sharedFactory().sharedProcessPool())
        .getAllCookies([&](std::vector<platform::webkit::HTTPCookie> all) {
          cookies = std::move(all);
          read = true;
        });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return read; }, kTimeout));
    // fresh was set by the response, after clearing should have ended. Its absence would mean that
    // the removal was still running when the page loaded.
    EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [](const auto& c) { return c.name == "fresh"; }))
        << row.options;
    EXPECT_FALSE(std::any_of(cookies.begin(), cookies.end(), [](const auto& c) { return c.name == "old"; }))
        << row.options;
    if (std::string(row.options) == "cleardata=yes") {
      std::lock_guard lock(mutex);
      // back() belongs to this row's request, as each /cookie request adds one entry.
      EXPECT_TRUE(!removedFirst.empty() && removedFirst.back());
    }
    call("", "close");
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return browser()->inAppBrowserViewController == nullptr; }, kTimeout));
  }
  // The handler above refers to locals of this test, so it is replaced before they go out of
  // scope.
  server_.setHandler(respond);
}

}  // namespace

namespace {

// Runs alert, confirm and prompt as injected code, so that the value each panel returns to the
// page comes back as the injection's answer.
TEST_F(InAppBrowserTest, ThePagesPanelsShowOverTheBrowser) {
  auto presenter = std::make_shared<platform::uikit::ScriptedPresenter>();
  env_.setPresenter(presenter);
  openAndLoad("/page");
  auto vc = browser()->inAppBrowserViewController;
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return vc->isAppearing(); }, kTimeout));
  struct Row {
    const char* script;
    const char* button;
    // What is typed into the panel's fields. An empty list leaves the default text, so OK on the
    // prompt answers Ann rather than Bob.
    std::vector<std::optional<std::string>> texts;
    const char* answer;
  } rows[] = {
      {"alert('Hi')", "OK", {}, "[null]"},
      {"confirm('Sure?')", "OK", {}, "[true]"},
      {"confirm('Sure?')", "Cancel", {}, "[false]"},
      {"prompt('Name?', 'Ann')", "OK", {std::string("Bob")}, "[\"Bob\"]"},
      {"prompt('Name?', 'Ann')", "OK", {}, "[\"Ann\"]"},
      // Cancel answers no text, not the default text.
      {"prompt('Name?', 'Ann')", "Cancel", {}, "[null]"},
  };
  int n = 0;
  for (const auto& row : rows) {
    // Queued before the script runs, because a panel holds up its script until it is answered.
    presenter->answerNext(row.button, row.texts);
    const std::string id = "Panel" + std::to_string(++n);
    call(id, "injectScriptCode", {Value(row.script)});
    EXPECT_TRUE(waitForAnswer({callbackFor(id, 1, row.answer, 0)})) << row.script << " " << row.button;
  }
  // One panel for each row: none was skipped and none was shown twice.
  ASSERT_EQ(presenter->shown().size(), std::size(rows));
  // Indexes follow the table from zero, so 3 is the first prompt and 1, on the next line, the
  // first confirm.
  EXPECT_EQ(presenter->shown()[3].textFieldTexts, std::vector<std::string>{"Ann"});
  EXPECT_EQ(presenter->shown()[1].actionTitles, (std::vector<std::string>{"OK", "Cancel"}));
}

}  // namespace

namespace {

TEST_F(InAppBrowserTest, OnScreenTheDoneButtonAndTheWindowsCloseEndTheBrowser) {
  struct Windows {
    // Real windows are switched on for this test only. The destructor switches them off again even
    // when a failed ASSERT leaves the test early.
    Windows() { platform::uikit::setGtkWindowsEnabled(true); }
    ~Windows() { platform::uikit::setGtkWindowsEnabled(false); }
  } windows;
  // Both passes share one host. The second open gets a new id from opened_, so the exit event of
  // the first pass cannot satisfy the second.
  for (const char* how : {"Done button", "window closed"}) {
    openAndLoad("/page");
    auto vc = browser()->inAppBrowserViewController;
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return vc->isAppearing(); }, kTimeout)) << how;
    ASSERT_NE(browser()->tmpWindow, nullptr);
    GtkWindow* window = browser()->tmpWindow->gtkWindow();
    ASSERT_NE(window, nullptr) << how;
    GtkWidget* bar = vc->toolbar->existingWidget();
    ASSERT_NE(bar, nullptr) << how;
    if (std::string(how) == "Done button") {
      // GTK gives the caller the list but not the widgets in it, so only the list is freed below.
      // An empty container yields a null list, hence the check before the first child is read.
      GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
      ASSERT_NE(children, nullptr);
      ASSERT_TRUE(GTK_IS_BUTTON(children->data));
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(children->data)), "Done");
      gtk_button_clicked(GTK_BUTTON(children->data));
      g_list_free(children);
    } else {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      // gdk_event_free releases the event's window, so the event needs a reference of its own;
      // without it the window would lose one that belongs to GTK.
      event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
      // Sends the delete event through GTK's normal dispatch, as when the window manager asks the
      // window to close.
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    EXPECT_TRUE(waitForAnswer({"'IAB" + std::to_string(opened_) + "',1,{\"type\":\"exit\"},0"})) << how;
    EXPECT_EQ(browser()->inAppBrowserViewController, nullptr) << how;
    // However the browser was ended, the window must be let go together with the controller, or
    // the next pass would start with the old one.
    EXPECT_EQ(browser()->tmpWindow, nullptr) << how;
  }
}

}  // namespace
