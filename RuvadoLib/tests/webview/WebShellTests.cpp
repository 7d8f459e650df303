/*
 * Drives a launched application shell through a real page and checks what comes back: scheme
 * responses, plugin answers, navigation decisions, dialogs, lifecycle events, reloads and error
 * pages. A test puts its files, configuration and plugin classes in place first, because the
 * launch reads them, then runs a script or calls the native side directly. Page and native side
 * answer each other on later turns of the main loop, so the tests turn that loop until a condition
 * holds and compare afterwards. Where a page load is awaited, the load count is read before the
 * action that causes it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RuvadoLib/Classes/Private/Plugins/RVDGestureHandler/RVDGestureHandler.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewUIDelegate.h"
#include "support/WebShellFixture.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"

using namespace ruvado_web_test;
using platform::Value;
using platform::testing::LogCapture;

namespace {

// A port on the loopback interface where nothing listens.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the system to pick a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Goes in as the size of the buffer and comes back as the size of the address written.
  socklen_t length = sizeof address;
  int port = 0;
  // The bind claims the port and getsockname reads back which one it was. Without a listen call,
  // connections to that port are refused.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The address holds the port in network byte order.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // Still 0 when the bind or the name lookup failed.
  return port;
}

// Both values must carry the same origin: the assets URL is the bare origin, and the start page is
// that origin plus /index.html.
TEST_F(WebShellTest, PageIsServedOverTheAppSchemeWithItsAssetsURLBeforeItsScripts) {
  ASSERT_TRUE(launchAndWait());
  EXPECT_EQ(evaluate("window.assetsAtStart"), Value("app://localhost"));
  EXPECT_EQ(evaluate("location.href"), Value("app://localhost/index.html"));
  EXPECT_EQ(vc_->appScheme(), std::optional<std::string>("app"));
  // The page is shown once it has loaded.
  EXPECT_FALSE(vc_->webView()->isHidden());
}

// A web view takes no custom handler for a scheme it serves itself, such as https, so the scheme
// becomes app. The hostname is judged separately and stays my.app.
TEST_F(WebShellTest, CustomHostnameAndAWebSchemeFallBackToApp) {
  ASSERT_TRUE(launch("", "<preference name='scheme' value='https'/><preference name='hostname' value='my.app'/>"));
  ASSERT_TRUE(waitFor("window.ready === 1"));
  EXPECT_EQ(evaluate("window.assetsAtStart"), Value("app://my.app"));
  EXPECT_EQ(evaluate("location.href"), Value("app://my.app/index.html"));
}

TEST_F(WebShellTest, SchemeHandlerAnswersWithExactStatusesAndHeaders) {
  write("www/style.css", "body { color: red }");
  write("www/data.qqq", "odd");
  write("www/clip.MP3", "not really audio");
  write("outside.txt", "outside the web folder");
  ASSERT_TRUE(launchAndWait());
  // An absolute path, so it follows the /_app_file_ prefix with its own leading slash.
  const std::string outside = (bundle() / "outside.txt").string();
  const std::string paths = "['/style.css', '/missing.png', '/some/route', '/', '/data.qqq', '/clip.MP3', "
                            "'/_app_file_" + outside + "', '/_app_file_/etc/passwd']";
  // Promise.all keeps the order of the paths whichever fetch ends first, so the answers can be
  // compared as one array. A rejected fetch yields an object with a failed field, which matches no
  // expected row.
  evaluate(R"(
    window.probes = null;
    Promise.all()" + paths + R"(.map(function (path) {
      return fetch(path).then(function (r) {
        return r.text().then(function (t) {
          return {path: path, status: r.status, type: r.headers.get('Content-Type'),
                  cache: r.headers.get('Cache-Control'), size: t.length, start: t.substring(0, 15)};
        });
      }, function () { return {path: path, failed: true}; });
    })).then(function (all) { window.probes = all; });
  )");
  ASSERT_TRUE(waitFor("window.probes"));
  // Builds the object the page makes for one path. A null type or cache stands for a header the
  // response lacks, which the page reads as null.
  auto row = [](const char* path, int status, const char* type, const char* cache, std::size_t size,
                const char* start) {
    return Value(platform::Dictionary{{"path", Value(path)},
                                      {"status", Value(status)},
                                      {"type", type ? Value(type) : Value()},
                                      {"cache", cache ? Value(cache) : Value()},
                                      {"size", Value(static_cast<int>(size))},
                                      {"start", Value(start)}});
  };
  // The page counts UTF-16 units and this counts bytes; the two agree as long as the index page is
  // plain ASCII.
  const std::size_t indexSize = std::string(kIndexPage).size();
  // The type follows the extension even for a 404: the missing .png is image/png, and an unknown
  // extension gives application/octet-stream. A path without an extension, such as /some/route,
  // gets the index page. The start column holds at most 15 characters, so the 19 characters of the
  // style sheet end at "color: r".
  const Value expected(platform::Array{
      row("/style.css", 200, "text/css", "no-cache", 19, "body { color: r"),
      row("/missing.png", 404, "image/png", "no-cache", 0, ""),
      row("/some/route", 200, "text/html", "no-cache", indexSize, "<!doctype html>"),
      row("/", 200, "text/html", "no-cache", indexSize, "<!doctype html>"),
      row("/data.qqq", 200, "application/octet-stream", "no-cache", 3, "odd"),
      // Media files are answered with a plain response: no header fields.
      row("/clip.MP3", 200, nullptr, nullptr, 16, "not really audi"),
      row(("/_app_file_" + outside).c_str(), 200, "text/plain", "no-cache", 22, "outside the web"),
      // A file of the device that is not the application's own.
      row("/_app_file_/etc/passwd", 404, "text/html", "no-cache", 0, ""),
  });
  EXPECT_EQ(evaluate("window.probes"), expected);
}

TEST_F(WebShellTest, PageCallReachesThePluginAndReturnsThroughItsCallback) {
  ASSERT_TRUE(launchAndWait());
  // The object goes through the bridge and back, so this covers the conversion of a nested
  // argument in both directions.
  evaluate("call('Echo', 'echo', [{text: 'hello', n: 3}])");
  ASSERT_TRUE(waitFor("window.answer"));
  EXPECT_EQ(evaluate("window.answer"),
            Value(platform::Dictionary{
                {"ok", Value(platform::Dictionary{{"n", Value(3)}, {"text", Value("hello")}})}}));
  // A call the bridge cannot dispatch is logged and answered on its error
  // callback; a message that is no call at all has nobody to answer.
  LogCapture log;
  evaluate("call('NoSuchService', 'echo', [])");
  ASSERT_TRUE(waitFor("window.answer"));
  EXPECT_EQ(evaluate("window.answer"), Value(platform::Dictionary{{"fail", Value("class not found")}}));
  EXPECT_TRUE(log.contains("ERROR: Plugin 'NoSuchService' not found, or is not a RVDPlugin."));
  // The answer is cleared first, so the check for undefined at the end shows that no callback ran
  // for this message.
  evaluate("window.answer = undefined; window.webkit.messageHandlers.ruvado.postMessage('not a command')");
  // The result is not checked here; the expectation after it reports a timeout.
  platform::dispatch::runUntil([&] { return log.contains("FAILED pluginJSON = \"not a command\""); }, kTimeout);
  EXPECT_TRUE(log.contains("FAILED pluginJSON = \"not a command\""));
  EXPECT_EQ(evaluate("window.answer === undefined"), Value(true));
}

// Through a real page: each failure the bridge meets reaches the page's
// error callback once, with the whole message; the call after it still works.
TEST_F(WebShellTest, BridgeFailuresReachThePageErrorCallbackOnce) {
  ASSERT_TRUE(launchAndWait());
  // The closing 1 makes the script's result a plain number instead of the function assigned just
  // before.
  ASSERT_EQ(evaluate("window.answers = []; window.exec = ruvado.require('ruvado/exec'); 1"), Value(1));
  // One failing call, and the full list of callbacks it may cause.
  struct Case {
    const char* call;
    const char* answers;  // JSON of every callback the page saw
  };
  // The first case fails when the service is looked up; the second finds Echo but no action of
  // that name.
  const Case cases[] = {
      {"exec(function (v) { answers.push(['ok', v]); }, function (e) { answers.push(['fail', e]); },"
       " 'Nowhere', 'echo', [])",
       R"([["fail","class not found"]])"},
      {"exec(function (v) { answers.push(['ok', v]); }, function (e) { answers.push(['fail', e]); },"
       " 'Echo', 'teleport', [])",
       R"([["fail","invalid action"]])"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so an answer to the previous call cannot satisfy the wait.
    evaluate(std::string("window.answers = []; ") + c.call + "; 1");
    ASSERT_TRUE(waitFor("window.answers.length > 0")) << c.call;
    platform::dispatch::runUntil([] { return false; }, 0.3);  // a second answer would come in this time
    // Comparing the whole list catches a repeated error as well as a success beside it: either
    // would add a second entry to the array.
    EXPECT_EQ(evaluate("JSON.stringify(window.answers)"), Value(c.answers)) << c.call;
  }
}

// Keeps the callback ids of its calls and answers none: the test answers
// them itself, all in one turn of the main loop.
class HoldPlugin : public RVDPlugin {
 public:
  // Static, so the test can read the ids without holding the plugin instance. The list outlives a
  // launch, which is why the test clears it before it starts.
  static std::vector<std::string>& held() {
    static std::vector<std::string> ids;
    return ids;
  }
  const RVDActionTable& actionTable() const override {
    // Built on first use and shared by the instances of the class.
    static const RVDActionTable table = rvdActionTable<HoldPlugin>({{"hold", &HoldPlugin::hold}});
    return table;
  }
  // A command without a callback id is stored as an empty string, so the number of entries still
  // equals the number of calls.
  void hold(const RVDInvokedUrlCommand& command) { held().push_back(command.callbackId().value_or("")); }
};

// Checks that answers and plain scripts sent from native code in one turn share a single order,
// and that an exception in one of them does not cut off those behind it.
TEST_F(WebShellTest, AnswersOfOneTurnRunInSendOrderAndAThrowingCallbackStopsNoOther) {
  // The class must be registered under this name before the launch, since the feature entry refers
  // to it by name.
  RVDPluginFactory::shared().registerClass<HoldPlugin>("HoldPlugin");
  HoldPlugin::held().clear();
  ASSERT_TRUE(launchAndWait("<feature name='Hold'><param name='ios-package' value='HoldPlugin'/></feature>\n"));
  // The page's own bridge script catches what its callbacks throw; a page
  // script may not, so here an answer carrying 'throw' throws out of the
  // page's callback entry point.
  evaluate(R"(
    window.order = [];
    var exec = ruvado.require('ruvado/exec');
    var nativeCallback = exec.nativeCallback;
    exec.nativeCallback = function (id, status, message) {
      nativeCallback.apply(exec, arguments);
      if (message === 'throw') throw new Error('callback failed');
    };
    ['c1', 'c2', 'c3', 'c4'].forEach(function (name) {
      exec(function (v) { window.order.push(name + ':' + v); }, null, 'Hold', 'hold', [name]);
    });
  )");
  // The four calls have to be in before the first answer goes out; waiting between answers would
  // turn the loop and spread them over several turns.
  ASSERT_TRUE(platform::dispatch::runUntil([] { return HoldPlugin::held().size() == 4; }, kTimeout));
  // The page makes its calls in the order c1 to c4, so ids[0] belongs to c1 and ids[3] to c4.
  const auto ids = HoldPlugin::held();
  auto delegate = vc_->commandDelegate();
  auto answer = [&](int i, const char* text) {
    delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, text), ids[i]);
  };
  // All in this one turn: nothing reaches the page before the next.
  answer(0, "one");
  // A plain script between two answers shows that it is not moved ahead of or behind them.
  delegate->evalJs("window.order.push('js1');");
  // The page records c2:throw before its wrapper throws, so the entry is expected in the list, and
  // c3 must still follow it.
  answer(1, "throw");
  answer(2, "three");
  delegate->evalJs("window.order.push('js2');");
  // This script makes a new call from the page. Its answer needs another trip through the bridge,
  // so fetched:five lands after c4:four although the script was sent before that answer.
  delegate->evalJs("ruvado.require('ruvado/exec')(function (v) { window.order.push('fetched:' + v); }, null, "
                   "'Echo', 'echo', ['five']);");
  answer(3, "four");
  // Four answers, two plain scripts and one fetched answer make seven entries.
  ASSERT_TRUE(waitFor("window.order.length >= 7"));
  EXPECT_EQ(evaluate("window.order.join(' ')"), Value("c1:one js1 c2:throw c3:three js2 c4:four fetched:five"));
}

TEST_F(WebShellTest, NavigationsAreDecidedByTheAllowLists) {
  // Supplies a loopback port that accepts connections, so that a URL can differ from an allowed
  // one in its port alone.
  platform::testing::LoopbackHttpServer server;
  const std::string port = std::to_string(server.port());
  auto opener = std::make_shared<platform::uikit::ScriptedURLOpener>();
  // Records the URLs handed to the system. It is installed before the launch so that the
  // application uses it from the start.
  env_.setURLOpener(opener);
  ASSERT_TRUE(launchAndWait(
      "<allow-navigation href='http://127.0.0.1:" + port + "/*'/>"
      "<allow-navigation href='https://*.example.com/*'/>"
      "<allow-intent href='tel:*'/>"
      "<feature name='Recorder'><param name='ios-package' value='NavigationRecorder'/>"
      "<param name='onload' value='true'/></feature>"));

  // One address the page tries to go to and the decision expected for it.
  struct Case {
    std::string url;
    const char* outcome;  // "load", "open" or "refuse"
  };
  // The address rule includes the port, so another port or none is refused. The pattern
  // *.example.com covers example.com itself and deeper names, but only over https, and not a host
  // that merely contains the name, such as example.com.evil.test. The app scheme loads without an
  // entry of its own.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/page", "load"},
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/page", "refuse"},
      {"http://127.0.0.1/page", "refuse"},
      {"https://example.com/", "load"},
      {"https://deep.sub.example.com/x", "load"},
      {"http://sub.example.com/x", "refuse"},
      {"https://example.com.evil.test/", "refuse"},
      {"tel:+4412345", "open"},
      {"app://localhost/other.html", "load"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The recorder's list is static and would otherwise still hold the navigation of the previous
    // case.
    NavigationRecorder::seen().clear();
    // The opener keeps its list across cases, so an opening shows as growth beyond this count.
    const std::size_t opened = opener->openedURLs().size();
    // Quoting as JSON gives a valid script string literal whatever characters the URL contains.
    evaluate("location.href = " + *platform::json::quote(c.url));
    const std::string refusal = "ERROR Internal navigation rejected - <allow-navigation> not set for url='" + c.url + "'";
    // Each decision leaves a different trace: an entry in the recorder, a longer list of opened
    // URLs, or the refusal line. The first one to appear ends the wait.
    platform::dispatch::runUntil(
        [&] { return !NavigationRecorder::seen().empty() || log.contains(refusal) || opener->openedURLs().size() > opened; },
        kTimeout);
    // A load is judged by what the recorder saw, not by a page that finished loading. If the wait
    // times out without a trace the outcome is "nothing", which equals no expected value and so
    // fails with a readable message.
    const std::string outcome = !NavigationRecorder::seen().empty()           ? "load"
                                : opener->openedURLs().size() > opened        ? "open"
                                : log.contains(refusal)                       ? "refuse"
                                                                              : "nothing";
    EXPECT_EQ(outcome, c.outcome) << c.url;
    // A script navigation is no tapped link: no intent line.
    EXPECT_FALSE(log.contains("ERROR External navigation rejected")) << c.url;
  }
  // Tapped links: a refused one logs both lines, an intent opens outside.
  auto click = [&](const std::string& url) {
    // Clicking an anchor makes a link navigation, unlike the assignments to location.href above.
    // The closing true keeps the result a plain value.
    evaluate("var a = document.createElement('a'); a.href = " + *platform::json::quote(url) +
             "; document.body.appendChild(a); a.click(); true");
  };
  {
    LogCapture log;
    click("https://nowhere.example/");
    // The external line is awaited first; by then the internal one must be in the log too.
    EXPECT_TRUE(platform::dispatch::runUntil(
        [&] {
          return log.contains(
              "ERROR External navigation rejected - <allow-intent> not set for url='https://nowhere.example/'");
        },
        kTimeout));
    EXPECT_TRUE(log.contains(
        "ERROR Internal navigation rejected - <allow-navigation> not set for url='https://nowhere.example/'"));
  }
  // The loop above already opened a tel URL, so the wait compares sizes instead of asking whether
  // the list is empty.
  const std::size_t opened = opener->openedURLs().size();
  click("tel:+4499");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return opener->openedURLs().size() > opened; }, kTimeout));
  EXPECT_EQ(opener->openedURLs().back(), "tel:+4499");
  // The page never left.
  EXPECT_EQ(evaluate("location.href"), Value("app://localhost/index.html"));
}

TEST_F(WebShellTest, ConfirmAndPromptAreAnsweredThroughThePresenter) {
  ASSERT_TRUE(launchAndWait());
  // A dialog script, the button to press, the texts typed into its fields, and the value the
  // script must get.
  struct Case {
    const char* script;
    const char* button;
    std::vector<std::optional<std::string>> texts;
    Value answer;
  };
  // With no typed text a prompt returns its default, Ann; with Bob typed it returns Bob. Cancel
  // gives null even though text was typed. The alert compares with undefined inside the page, so
  // its result arrives as a boolean.
  const std::vector<Case> cases = {
      {"confirm('Sure?')", "OK", {}, Value(true)},
      {"confirm('Sure?')", "Cancel", {}, Value(false)},
      {"prompt('Name?', 'Ann')", "OK", {}, Value("Ann")},
      {"prompt('Name?', 'Ann')", "OK", {std::string("Bob")}, Value("Bob")},
      {"prompt('Name?', 'Ann')", "Cancel", {std::string("Bob")}, Value()},
      {"alert('Hi') === undefined", "OK", {}, Value(true)},
  };
  for (const Case& c : cases) {
    // Queued before the script runs, because a dialog holds the script until it is answered and
    // evaluate waits for the script.
    presenter_->answerNext(c.button, c.texts);
    EXPECT_EQ(evaluate(c.script), c.answer) << c.script << " / " << c.button;
  }
  // One dialog per case is what makes index 2 below the first prompt, so the test stops here if
  // the count differs.
  ASSERT_EQ(presenter_->shown().size(), cases.size());
  const auto& prompt = presenter_->shown()[2];
  EXPECT_EQ(prompt.message, std::optional<std::string>("Name?"));
  EXPECT_EQ(prompt.actionTitles, (std::vector<std::string>{"OK", "Cancel"}));
  // The field shows the default text the page passed as the second argument.
  EXPECT_EQ(prompt.textFieldTexts, (std::vector<std::string>{"Ann"}));
}

TEST_F(WebShellTest, DialogsComeFromTheTopMostControllerOrAnswerCancelAtOnce) {
  ASSERT_TRUE(launchAndWait());
  // Something already presented over the root: the alert goes over it.
  auto cover = std::make_shared<platform::uikit::ViewController>();
  // Presented without animation, so the cover is in place for the confirm that follows.
  ASSERT_TRUE(vc_->present(cover, false));
  presenter_->answerNext("OK");
  EXPECT_EQ(evaluate("confirm('Over the cover?')"), Value(true));
  // An alert still waiting: the next dialog cannot be presented and gets
  // the Cancel answer instead of hanging the page.
  evaluate("setTimeout(function () { window.first = confirm('first'); }, 0)");
  // The page opens this dialog from a timer, so evaluate returns at once and the test is free to
  // answer. Opened directly, the dialog would keep evaluate waiting for an answer that comes only
  // after it.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return presenter_->waiting() != nullptr; }, kTimeout));
  presenter_->answer("OK");
  ASSERT_TRUE(waitFor("window.first === true"));
  delegate_->setWindow(nullptr);  // no window: nothing can present
  // Cancel has a different form for each dialog: false for confirm, null for prompt and undefined
  // for alert. No button is queued for these three.
  EXPECT_EQ(evaluate("confirm('Nobody sees this')"), Value(false));
  EXPECT_EQ(evaluate("prompt('Nobody sees this', 'x')"), Value());
  EXPECT_EQ(evaluate("alert('Nobody sees this') === undefined"), Value(true));
}

TEST_F(WebShellTest, LifecycleEventsReachThePageAndDeviceReadyIsStickyAfterAReload) {
  ASSERT_TRUE(launchAndWait());
  auto& center = platform::NotificationCenter::defaultCenter();
  // Posted in the order of a trip to the background and back; the page must see resign, pause,
  // resume and active in that same order.
  center.postNotification(platform::uikit::UIApplicationWillResignActiveNotification);
  center.postNotification(platform::uikit::UIApplicationDidEnterBackgroundNotification);
  center.postNotification(platform::uikit::UIApplicationWillEnterForegroundNotification);
  center.postNotification(platform::uikit::UIApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(waitFor("window.events.length === 4"));
  EXPECT_EQ(evaluate("window.events"),
            Value(platform::Array{Value("resign"), Value("pause"), Value("resume"), Value("active")}));

  const int loads = pageLoads();
  engine_->wkWebView()->reload();
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  ASSERT_TRUE(waitFor("window.ready === 1"));
  // An empty list shows that the reload made a fresh page and that the earlier events were not
  // delivered to it again.
  EXPECT_EQ(evaluate("window.events.length"), Value(0));
  // This listener is added after deviceready has already fired on the new page, and must be called
  // all the same.
  evaluate("document.addEventListener('deviceready', function () { window.late = true; })");
  EXPECT_TRUE(waitFor("window.late === true"));
  EXPECT_EQ(evaluate("window.ready"), Value(1));
}

TEST_F(WebShellTest, ABlankPageIsReplacedByTheStartPageOnResume) {
  ASSERT_TRUE(launchAndWait());
  const int loads = pageLoads();
  // Without a base URL the page has no address of its own, which is the state the resume has to
  // detect.
  engine_->loadHTMLString("<html><body>blank</body></html>", std::nullopt);
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  // Checks the starting point with the controller's own test for an empty URL, so a later failure
  // points at the resume.
  EXPECT_TRUE(RVDViewController::isUrlEmpty(engine_->URL())) << engine_->URL().value_or("");
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::uikit::UIApplicationWillEnterForegroundNotification);
  // The blank page was the first load after the count was taken; the start page is the second.
  ASSERT_TRUE(waitForPageLoads(loads + 2));
  ASSERT_TRUE(waitFor("window.ready === 1"));
  EXPECT_EQ(evaluate("location.href"), Value("app://localhost/index.html"));
}

TEST_F(WebShellTest, AKilledContentProcessReloadsThePage) {
  ASSERT_TRUE(launchAndWait());
  // Lives in the page's script state, so it disappears with the page and tells a real reload from
  // a page that survived.
  evaluate("window.marker = 'before'");
  const int loads = pageLoads();
  engine_->wkWebView()->terminateWebContentProcess();
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  ASSERT_TRUE(waitFor("window.ready === 1"));
  EXPECT_EQ(evaluate("window.marker === undefined"), Value(true));
  EXPECT_EQ(evaluate("location.href"), Value("app://localhost/index.html"));
}

// Counts the resets of its own web view.
class ResetCounter : public RVDPlugin {
 public:
  void onReset() override { ++resets; }
  int resets = 0;
};

TEST_F(WebShellTest, EveryNavigationOfThePageResetsThePlugins) {
  RVDPluginFactory::shared().registerClass<ResetCounter>("ResetCounter");
  ASSERT_TRUE(launchAndWait("<feature name='Counter'><param name='ios-package' value='ResetCounter'/>"
                            "<param name='onload' value='true'/></feature>"));
  auto counter = std::dynamic_pointer_cast<ResetCounter>(vc_->getCommandInstance("Counter"));
  ASSERT_TRUE(counter);
  // The first load may already have caused resets, so only the growth from here on is compared.
  const int before = counter->resets;
  const int loads = pageLoads();
  evaluate("location.reload(); true");
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  // An exact match: one navigation must cause one reset, neither none nor two.
  EXPECT_EQ(counter->resets, before + 1);
}

TEST_F(WebShellTest, AFailedLoadShowsTheErrorPageButNeverLoopsOnIt) {
  write("www/error.html", "<!doctype html><title>Error page</title><p>error</p>");
  const std::string down = "http://127.0.0.1:" + std::to_string(closedPort());
  // The dead address has to be on the allow list; otherwise the navigation would be refused before
  // a connection is tried, and no load would fail.
  ASSERT_TRUE(
      launchAndWait("<allow-navigation href='" + down + "/*'/>", "<preference name='ErrorUrl' value='error.html'/>"));
  LogCapture log;
  const int loads = pageLoads();
  engine_->loadRequest(platform::webkit::URLRequest::requestWithURL(down + "/page"));
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  // Only the start of the address is compared, because the error text after it comes from the
  // platform. Spaces in the message are encoded as %20 and the colon stays as it is.
  const std::string expected = platform::URL::fileURL(www() / "error.html").absoluteString() +
                               "?error=Failed%20to%20load%20webpage%20with%20error:%20";
  const std::string href = evaluate("location.href").stringValue();
  EXPECT_EQ(href.substr(0, expected.size()), expected) << href;
  EXPECT_EQ(evaluate("document.title"), Value("Error page"));
  // A second line would mean that loading the error page had failed too.
  EXPECT_EQ(log.count("Failed to load webpage with error:"), 1u);
}

TEST_F(WebShellTest, AnErrorPageThatFailsItselfIsNotLoadedAgain) {
  // The error URL as config.xml writes it; WebKit reports the page it loads
  // in its own normal form (an empty path becomes "/", the scheme lower
  // case, dot segments resolved).
  const int port = closedPort();
  const std::string down = "http://127.0.0.1:" + std::to_string(port);
  const std::string cases[] = {
      down + "/error.html",
      down,
      "HTTP://127.0.0.1:" + std::to_string(port) + "/error.html",
      "http://127.0.0.1:" + std::to_string(port) + "/a/../error.html",
  };
  for (const std::string& errorURL : cases) {
    SCOPED_TRACE(errorURL);
    // The error page sits on the same dead port as the page, so both loads fail.
    ASSERT_TRUE(launchAndWait("<allow-navigation href='" + down + "/*'/>",
                              "<preference name='ErrorUrl' value='" + errorURL + "'/>"));
    LogCapture log;
    engine_->loadRequest(platform::webkit::URLRequest::requestWithURL(down + "/page"));
    // The first failure is the requested page and the second is the error page.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return log.count("Failed to load webpage") >= 2; }, kTimeout));
    // Give a loop the time it would need to show itself.
    platform::dispatch::runUntil([] { return false; }, 1.0);
    // Still exactly two after the extra second; a loop would have added a third.
    EXPECT_EQ(log.count("Failed to load webpage"), 2u);
    // The encoded text belongs to the error page's address and does not match the plain text
    // counted above. Another attempt at the error page would raise this count.
    EXPECT_EQ(log.count("?error=Failed%20to%20load%20webpage"), 1u);
    // The error URL is read from the configuration, so each case needs an application of its own.
    // The setup after the last case leaves the fixture ready for the framework's own teardown.
    TearDown();
    SetUpAgain();
  }
}

TEST_F(WebShellTest, ACancelledLoadDoesNotShowTheErrorPage) {
  write("www/error.html", "<!doctype html><p>error</p>");
  ASSERT_TRUE(launchAndWait("", "<preference name='ErrorUrl' value='error.html'/>"));
  LogCapture log;
  // Hands the engine the failure directly, with the domain and code of a cancelled load, so the
  // case does not depend on timing.
  engine_->webViewDidFailProvisionalNavigation(
      *engine_->wkWebView(), {},
      platform::Error{platform::webkit::NSURLErrorDomain, platform::webkit::URLErrorCancelled, "cancelled", {}});
  // Leaves time for an unwanted error page to start loading.
  platform::dispatch::runUntil([] { return false; }, 0.5);
  // The cancellation is still logged; just the step to the error page is left out.
  EXPECT_TRUE(log.contains("Failed to load webpage with error: cancelled"));
  EXPECT_FALSE(log.contains("error.html?error="));
  EXPECT_EQ(evaluate("location.href"), Value("app://localhost/index.html"));
}

TEST_F(WebShellTest, FileURLsAreRewrittenOntoTheScheme) {
  write("www/sub/page.html", "<!doctype html><title>Sub</title><p>sub</p>");
  write("elsewhere.html", "<!doctype html><title>Elsewhere</title>");
  ASSERT_TRUE(launchAndWait());
  // File names are appended to this directly, so it has to end in a slash.
  const std::string base = platform::URL::fileURL(www()).absoluteString();
  // Inside the web folder the path becomes relative to the origin, while query and fragment are
  // kept and %20 is not encoded again. A file outside it keeps its full path behind /_app_file_.
  struct {
    std::string file;
    std::string expected;
  } cases[] = {
      {base + "index.html", "app://localhost/index.html"},
      {base + "index.html?x=1#top", "app://localhost/index.html?x=1#top"},
      {base + "sub/page.html?q=a%20b", "app://localhost/sub/page.html?q=a%20b"},
      {platform::URL::fileURL(bundle() / "elsewhere.html").absoluteString(),
       "app://localhost/_app_file_" + platform::URL::fileURL(bundle() / "elsewhere.html").encodedPath()},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_->schemeURLForFileURL(c.file), c.expected) << c.file;
  // And the rewritten URL really serves the file.
  const int loads = pageLoads();
  // The request carries the file URL, so the load also goes through the rewriting.
  engine_->loadRequest(platform::webkit::URLRequest::requestWithURL(base + "sub/page.html"));
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  EXPECT_EQ(evaluate("document.title"), Value("Sub"));
}

}  // namespace

namespace {

// Takes the tasks for "/taken.txt" and answers them itself.
class SchemeTaker : public RVDPlugin, public RVDSchemeTaskOverriding {
 public:
  // False leaves the request to the normal handling. True means the task has been answered here,
  // so it must have been finished first.
  bool overrideSchemeTask(const std::shared_ptr<platform::webkit::URLSchemeTask>& task) override {
    if (task->request().URL.find("/taken.txt") == std::string::npos) return false;
    // A scheme task expects this order: the response before any data, and the finish last.
    task->didReceiveResponse(platform::webkit::URLResponse::http(task->request().URL, 200, {{"Content-Type", "text/plain"}}));
    task->didReceiveData(std::string_view("from the plugin"));
    task->didFinish();
    return true;
  }
};

TEST_F(WebShellTest, PluginsGetTheFirstRefusalOfSchemeRequests) {
  RVDPluginFactory::shared().registerClass<SchemeTaker>("SchemeTaker");
  // Both files exist in the folder, so the text "from the plugin" shows that the plugin was asked
  // before the file was read.
  write("www/taken.txt", "from the folder");
  write("www/other.txt", "from the folder");
  ASSERT_TRUE(launchAndWait("<feature name='Taker'><param name='ios-package' value='SchemeTaker'/>"
                            "<param name='onload' value='true'/></feature>"));
  // Promise.all keeps the order of the paths, so the first text belongs to /taken.txt.
  evaluate("window.texts = null; Promise.all(['/taken.txt', '/other.txt'].map(function (p) {"
           " return fetch(p).then(function (r) { return r.text(); }); })).then(function (t) { window.texts = t; })");
  ASSERT_TRUE(waitFor("window.texts"));
  EXPECT_EQ(evaluate("window.texts"), Value(platform::Array{Value("from the plugin"), Value("from the folder")}));
}

TEST_F(WebShellTest, NewWindowsReplaceThePageUnlessAllowed) {
  write("www/second.html", "<!doctype html><title>Second</title><p>second</p>");
  ASSERT_TRUE(launchAndWait());
  // Without AllowNewWindows a blank-target open loads in the same web view.
  const int loads = pageLoads();
  // The load counted next is that of the main web view, whose title then changes to Second.
  evaluate("window.open('second.html', '_blank'); true");
  ASSERT_TRUE(waitForPageLoads(loads + 1));
  EXPECT_EQ(evaluate("document.title"), Value("Second"));
  EXPECT_TRUE(engine_->uiDelegate()->windows().empty());
}

TEST_F(WebShellTest, AllowedNewWindowsArePresentedAndCloseThemselves) {
  write("www/second.html", "<!doctype html><title>Second</title><p>second</p>");
  ASSERT_TRUE(launch("", "<preference name='AllowNewWindows' value='true'/>"));
  ASSERT_TRUE(waitFor("window.ready === 1"));
  evaluate("window.child = window.open('second.html', '_blank'); true");
  // The window is created on a later turn, after the page's open call has reached the native side.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return engine_->uiDelegate()->windows().size() == 1; }, kTimeout));
  auto child = engine_->uiDelegate()->windows()[0];
  EXPECT_EQ(vc_->presentedViewController(), child);
  EXPECT_EQ(child->modalPresentationStyle(), platform::uikit::ModalPresentationStyle::OverCurrentContext);
  // The main page is unchanged; closing its own window changes nothing.
  EXPECT_EQ(evaluate("document.title"), Value("Test page"));
  evaluate("window.close(); true");
  // The page holds a reference to its child and can read the child's document because both have
  // the same origin. The child is closed only once it has loaded.
  ASSERT_TRUE(waitFor("window.child && window.child.document && window.child.document.readyState === 'complete'"));
  evaluate("window.child.close(); true");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return engine_->uiDelegate()->windows().empty(); }, kTimeout));
  // Closing must dismiss the presented controller as well as empty the list.
  EXPECT_FALSE(vc_->presentedViewController());
}

TEST_F(WebShellTest, OpenedURLReachesThePageFunctionAndLaunchScreenFollowsThePage) {
  // Written before the launch, so the start page already has the function. It appends to an array,
  // which would reveal a URL delivered twice.
  write("www/index.html", std::string(kIndexPage) +
                              "<script>function handleOpenURL(u) { window.opened = (window.opened || []).concat(u); }"
                              "</script>");
  ASSERT_TRUE(launchAndWait(
      "<feature name='HandleOpenURL'><param name='ios-package' value='RVDHandleOpenURL'/>"
      "<param name='onload' value='true'/></feature>"
      "<feature name='LaunchScreen'><param name='ios-package' value='RVDLaunchScreen'/></feature>"));
  // The URL contains both kinds of quote, so it arrives intact only if it is escaped on its way
  // into the page's script.
  delegate_->applicationOpenURLOptions(platform::uikit::Application::sharedApplication(),
                                       "ruvado-demo://item?id='1'\"", {});
  ASSERT_TRUE(waitFor("window.opened"));
  EXPECT_EQ(evaluate("window.opened"), Value(platform::Array{Value("ruvado-demo://item?id='1'\"")}));

  auto launch = vc_->launchView();
  // The view fades from sight by itself after the start; the show and hide calls below then drive
  // its alpha to 1 and back to 0.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return launch->alpha() == 0.0; }, kTimeout));
  evaluate("call('LaunchScreen', 'show', [])");
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return launch->alpha() == 1.0; }, kTimeout));
  evaluate("call('LaunchScreen', 'hide', [])");
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return launch->alpha() == 0.0; }, kTimeout));
}

TEST_F(WebShellTest, LongPressesAreSwallowedWhenAsked) {
  // Preferences and the press duration they lead to; no duration means that no recognizer is
  // installed.
  struct {
    const char* preferences;
    std::optional<double> duration;
  } cases[] = {
      {"", std::nullopt},
      {"<preference name='SuppressesLongPressGesture' value='true'/>", 0.45},
      {"<preference name='SuppressesLongPressGesture' value='true'/>"
       "<preference name='Suppresses3DTouchGesture' value='true'/>",
       0.15},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(launch("<feature name='GestureHandler'><param name='ios-package' value='RVDGestureHandler'/>"
                       "<param name='onload' value='true'/></feature>",
                       c.preferences));
    auto handler = std::dynamic_pointer_cast<RVDGestureHandler>(vc_->getCommandInstance("GestureHandler"));
    ASSERT_TRUE(handler);
    // The recognizer sits on the scroll view's first subview, not on the web view itself.
    auto& content = *engine_->wkWebView()->scrollView().subviews().front();
    if (!c.duration) {
      EXPECT_FALSE(handler->lpgr()) << c.preferences;
      EXPECT_TRUE(content.gestureRecognizers().empty());
    } else {
      ASSERT_TRUE(handler->lpgr()) << c.preferences;
      EXPECT_EQ(handler->lpgr()->minimumPressDuration(), *c.duration);
      EXPECT_EQ(handler->lpgr()->allowableMovement(), 200);
      ASSERT_EQ(content.gestureRecognizers().size(), 1u);
      content.gestureRecognizers()[0]->recognize();  // swallowed: nothing happens
    }
    // Preferences take effect at launch, so the next case starts from a new application.
    TearDown();
    SetUpAgain();
  }
}

}  // namespace

namespace {

// Keeps the body of each message the page posts to it, in order of arrival.
struct Collected : platform::webkit::ScriptMessageHandler {
  std::vector<Value> bodies;
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController&,
                                                    const platform::webkit::ScriptMessage& message) override {
    bodies.push_back(message.body);
  }
};

TEST_F(WebShellTest, LiveUpdatesAndTheEngineAction) {
  // Written before the launch; the dialog title at the end of the test comes from this display
  // name.
  write("Info.plist",
        "<?xml version='1.0' encoding='UTF-8'?><plist version='1.0'><dict>"
        "<key>CFBundleDisplayName</key><string>Shell Under Test</string></dict></plist>");
  ASSERT_TRUE(launchAndWait("<feature name='Engine'><param name='ios-package' value='RVDWebViewEngine'/></feature>"));
  auto web = engine_->wkWebView();
  // The page reaches the engine's own action through the bridge.
  EXPECT_FALSE(web->allowsBackForwardNavigationGestures());
  evaluate("call('Engine', 'allowsBackForwardNavigationGestures', [true])");
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return web->allowsBackForwardNavigationGestures(); }, kTimeout));
  // A string is not accepted as a boolean and switches the setting off. It was switched on just
  // before, so the change can be seen.
  evaluate("call('Engine', 'allowsBackForwardNavigationGestures', ['yes'])");
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return !web->allowsBackForwardNavigationGestures(); }, kTimeout));

  auto collected = std::make_shared<Collected>();
  RVDWebViewEngineInfo info;
  // The map is optional and has to be created before an entry can be added.
  info.scriptMessageHandlers.emplace();
  (*info.scriptMessageHandlers)["extra"] = collected;
  // The keys are in lower case and the switch is the string "true", not a boolean.
  info.webViewPreferences = Value(platform::Dictionary{{"disallowoverscroll", Value("true")},
                                                       {"wkwebviewdecelerationspeed", Value("fast")}});
  // Applied to the running web view without a reload: the scroll settings change at once.
  engine_->updateWithInfo(info);
  EXPECT_FALSE(web->scrollView().bounces());
  EXPECT_EQ(web->scrollView().decelerationRate(), platform::uikit::ScrollView::DecelerationRateFast);
  // The handler was added after the page had loaded, and the same page must be able to reach it.
  evaluate("window.webkit.messageHandlers.extra.postMessage({n: 1}); true");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return !collected->bodies.empty(); }, kTimeout));
  EXPECT_EQ(collected->bodies[0], Value(platform::Dictionary{{"n", Value(1)}}));

  // Dialogs carry the application's display name.
  presenter_->answerNext("OK");
  evaluate("alert('titled')");
  ASSERT_EQ(presenter_->shown().size(), 1u);
  EXPECT_EQ(presenter_->shown()[0].title, std::optional<std::string>("Shell Under Test"));
}

}  // namespace
