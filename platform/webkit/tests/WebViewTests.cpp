// These tests show real pages in WebKitGTK; they need a display (run them
// under xvfb-run) and skip without one. With a display, a web view that is
// not created fails them.

#include "platform/webkit/WebView.h"

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/Display.h"
#include "platform/testing/LogCapture.h"

namespace platform::webkit {
namespace {

// Seconds a wait may last before it counts as failed.
constexpr double kTimeout = 20;

// Serves pages from a table; paths not in it get 404. Entries can be
// answered later, failed, dropped or left unanswered.
struct TableHandler : URLSchemeHandler {
  // Drop and Hold both give no answer. They differ in who keeps the task: Drop lets the handler's
  // reference go at once, while Hold stores it in held so that a test can answer it later or see
  // it stopped.
  enum class Mode { Answer, AnswerLater, Fail, Drop, Hold };
  struct Entry {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
    Mode mode = Mode::Answer;
  };
  std::map<std::string, Entry> pages;
  // Paths in order of arrival, including those that get 404. A path that is absent here shows that
  // a cancelled navigation never reached the handler.
  std::vector<std::string> requested;
  std::vector<std::shared_ptr<URLSchemeTask>> held;
  std::vector<std::string> stopped;
  std::vector<std::string> misuse;  // answers the task refused

  void page(const std::string& path, std::string html, Mode mode = Mode::Answer) {
    pages[path] = Entry{200, {{"Content-Type", "text/html"}}, std::move(html), mode};
  }

  static std::string pathOf(const std::string& url) {
    auto start = url.find('/', url.find("//") + 2);
    auto end = url.find_first_of("?#", start);
    return start == std::string::npos ? "/" : url.substr(start, end - start);
  }

  // Gives a full answer with three deliberate mistakes mixed in: data before the response, a
  // second response with status 500, and a second finish. The task must refuse each one by
  // returning false, and the good answer must still get through.
  void answer(const std::shared_ptr<URLSchemeTask>& task, const Entry& e) {
    if (!task->didReceiveData(std::string_view("early"))) misuse.push_back("data before response refused");
    task->didReceiveResponse(URLResponse::http(task->request().URL, e.status, e.headers));
    if (!task->didReceiveResponse(URLResponse::http(task->request().URL, 500, {})))
      misuse.push_back("second response refused");
    // The body goes out in two pieces to show that they are joined in order: the 13 bytes of "slow
    // but sure" are sent as 6 and 7. An empty body sends two empty pieces.
    task->didReceiveData(std::string_view(e.body).substr(0, e.body.size() / 2));
    task->didReceiveData(std::string_view(e.body).substr(e.body.size() / 2));
    task->didFinish();
    if (!task->didFinish()) misuse.push_back("finish twice refused");
  }

  void webViewStartURLSchemeTask(WebView&, const std::shared_ptr<URLSchemeTask>& task) override {
    std::string path = pathOf(task->request().URL);
    requested.push_back(path);
    auto it = pages.find(path);
    // The entry is copied, so a delayed answer does not depend on the table staying as it is. The
    // headers of the 404 are what the status test expects for "/missing.png".
    Entry e = it == pages.end() ? Entry{404, {{"Content-Type", "image/png"}, {"Cache-Control", "no-cache"}}, "", Mode::Answer}
                                : it->second;
    switch (e.mode) {
      case Mode::Answer:
        answer(task, e);
        break;
      case Mode::AnswerLater:
        // The closure holds a reference to the task for the 50 ms; without it the task could go
        // away unanswered, as in Drop.
        dispatch::main().asyncAfter(0.05, [this, task, e] { answer(task, e); });
        break;
      case Mode::Fail:
        task->didFailWithError(Error{NSURLErrorDomain, URLErrorFileDoesNotExist, "no such file", {}});
        break;
      case Mode::Drop:
        break;  // the task dies here, unanswered
      case Mode::Hold:
        held.push_back(task);
        break;
    }
  }
  void webViewStopURLSchemeTask(WebView&, const std::shared_ptr<URLSchemeTask>& task) override {
    stopped.push_back(pathOf(task->request().URL));
  }
};

struct Messages : ScriptMessageHandler {
  std::vector<ScriptMessage> received;
  void userContentControllerDidReceiveScriptMessage(UserContentController&, const ScriptMessage& m) override {
    received.push_back(m);
  }
};

// Turns the delegate calls into short strings such as "decide /index.html" or "failProvisional
// -999", so that a test can compare the whole order of a navigation at once. The actions and
// errors are kept beside them for closer checks.
struct NavigationRecorder : NavigationDelegate {
  std::vector<std::string> events;
  std::vector<NavigationAction> actions;
  std::vector<Error> errors;
  // Decides each navigation; the default allows at once.
  std::function<void(const NavigationAction&, std::function<void(NavigationActionPolicy)>)> decide;
  int terminated = 0;

  void webViewDecidePolicyForNavigationAction(WebView&, const NavigationAction& a,
                                              std::function<void(NavigationActionPolicy)> handler) override {
    // Recorded before the decision is made, so cancelled and dropped navigations are counted too,
    // and tests can wait on the size of actions.
    actions.push_back(a);
    events.push_back("decide " + TableHandler::pathOf(a.request.URL));
    if (decide)
      decide(a, std::move(handler));
    else
      handler(NavigationActionPolicy::Allow);
  }
  void webViewDidStartProvisionalNavigation(WebView&, Navigation) override { events.push_back("start"); }
  void webViewDidFinishNavigation(WebView& v, Navigation) override {
    events.push_back("finish " + TableHandler::pathOf(v.URL()));
  }
  void webViewDidFailProvisionalNavigation(WebView&, Navigation, const Error& e) override {
    events.push_back("failProvisional " + std::to_string(e.code));
    errors.push_back(e);
  }
  void webViewDidFailNavigation(WebView&, Navigation, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
    errors.push_back(e);
  }
  void webViewWebContentProcessDidTerminate(WebView&) override { ++terminated; }
  bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

// Answers the page's dialogs from values the test sets beforehand and records each dialog as one
// line of text. The flags choose when the answer comes, or that none comes at all.
struct Dialogs : UIDelegate {
  std::vector<std::string> shown;
  bool confirmAnswer = true;
  std::optional<std::string> promptAnswer;
  // When set, the completion is destroyed uncalled as the delegate method returns. The page must
  // still get an answer, or its script would stay blocked in the dialog.
  bool dropCompletions = false;
  bool answerLater = false;
  std::vector<std::shared_ptr<WebView>> windows;
  int closed = 0;

  void later(std::function<void()> f) {
    if (answerLater)
      dispatch::main().asyncAfter(0.05, std::move(f));
    else
      f();
  }
  void webViewRunJavaScriptAlertPanelWithMessage(WebView&, const std::string& m, const FrameInfo&,
                                                 std::function<void()> done) override {
    shown.push_back("alert " + m);
    if (!dropCompletions) later(done);
  }
  void webViewRunJavaScriptConfirmPanelWithMessage(WebView&, const std::string& m, const FrameInfo&,
                                                   std::function<void(bool)> done) override {
    shown.push_back("confirm " + m);
    // The answer is copied when the dialog is shown, so changing confirmAnswer afterwards does not
    // alter an answer that is still waiting on the timer.
    if (!dropCompletions) later([done, a = confirmAnswer] { done(a); });
  }
  void webViewRunJavaScriptTextInputPanelWithPrompt(WebView&, const std::string& m,
                                                    const std::optional<std::string>& def, const FrameInfo&,
                                                    std::function<void(std::optional<std::string>)> done) override {
    shown.push_back("prompt " + m + " [" + def.value_or("<none>") + "]");
    if (!dropCompletions) later([done, a = promptAnswer] { done(a); });
  }
  std::shared_ptr<WebView> webViewCreateWebViewWithConfiguration(WebView& v, const WebViewConfiguration& c,
                                                                 const NavigationAction& a,
                                                                 const WindowFeatures&) override {
    shown.push_back("window " + TableHandler::pathOf(a.request.URL));
    // The configuration is passed on just as it came, because the one for a new window carries the
    // link to its opener in relatedView_. The list then keeps the view alive for the test to
    // inspect.
    auto created = WebView::create(v.frame(), c);
    windows.push_back(created);
    return created;
  }
  void webViewDidClose(WebView&) override { ++closed; }
};

// A page that reports to the "test" handler.
std::string reportingPage(const std::string& script) {
  // report is defined in the head, so the script in the body can call it while the page is still
  // being parsed. Its messages may therefore arrive before the "finish" event, and tests that need
  // both wait for both.
  return "<!doctype html><html><head><script>function report(x) { "
         "window.webkit.messageHandlers.test.postMessage(x); }</script></head><body><script>" +
         script + "</script></body></html>";
}

// Gives a test its own view with a table handler for "app", a message handler named "test", and
// recording delegates. Whatever the configuration holds is set before WebView::create; the
// delegates are attached to the finished view. The process pool is shared between the tests.
class WebViewTest : public ::testing::Test {
 protected:
  testing::LogCapture log_;  // keeps the refusal lines of the handler quiet
  std::shared_ptr<TableHandler> handler = std::make_shared<TableHandler>();
  std::shared_ptr<Messages> messages = std::make_shared<Messages>();
  std::shared_ptr<NavigationRecorder> navigation = std::make_shared<NavigationRecorder>();
  std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
  std::shared_ptr<WebView> webView;

  void SetUp() override {
    // Without a display the set-up ends here and webView stays null, which TearDown can handle
    // because resetting an empty pointer does nothing.
    RUVADO_SKIP_WITHOUT_DISPLAY();
    WebViewConfiguration configuration;
    configuration.processPool = pool();
    configuration.userContentController = UserContentController::create();
    ASSERT_TRUE(configuration.userContentController->addScriptMessageHandler(messages, "test"));
    // Injected at document start, so window.ASSETS is already there when the page's own script
    // reads it.
    configuration.userContentController->addUserScript(
        UserScript{"window.ASSETS = 'app://localhost';", UserScript::InjectionTime::AtDocumentStart, true});
    ASSERT_TRUE(configuration.setURLSchemeHandler(handler, "app"));
    webView = WebView::create(uikit::makeRect(0, 0, 400, 600), configuration);
    ASSERT_TRUE(webView) << "no web view although there is a display";
    webView->setNavigationDelegate(navigation);
    webView->setUIDelegate(dialogs);
  }
  void TearDown() override {
    // The view goes first, then the loop is drained, so that work it left queued runs while the
    // handler, the recorder and the dialogs still exist.
    webView.reset();
    dispatch::runUntilIdle();
  }
  static std::shared_ptr<ProcessPool> pool() {
    // Made on first use and kept until the process ends, so later tests reuse the same pool
    // instead of setting up a new one.
    static auto p = std::make_shared<ProcessPool>();
    return p;
  }
  // n counts from the start of the test, not from this call, because received is never cleared. A
  // test that waits for one more message must pass the old size plus one.
  bool waitForMessages(std::size_t n) {
    return dispatch::runUntil([&] { return messages->received.size() >= n; }, kTimeout);
  }
  // An event seen earlier satisfies the wait at once. A test that expects the same kind of event
  // again has to clear events before it starts the next load.
  bool waitForEvent(const std::string& e) {
    return dispatch::runUntil([&] { return navigation->saw(e); }, kTimeout);
  }
  void load(const std::string& path) {
    webView->loadRequest(URLRequest::requestWithURL("app://localhost" + path, URLRequestCachePolicy::UseProtocolCachePolicy, 20));
  }
  // Runs a script in the page and waits for its answer. After a timeout it records a failure and
  // returns an empty value with no error, so the test goes on.
  std::pair<Value, std::optional<Error>> evaluate(const std::string& script) {
    // Shared with the completion: an answer that comes after the wait gave
    // up must find something alive to write to.
    struct Answer {
      bool done = false;
      std::pair<Value, std::optional<Error>> out;
    };
    auto answer = std::make_shared<Answer>();
    webView->evaluateJavaScript(script, [answer](Value v, std::optional<Error> e) {
      answer->out = {std::move(v), std::move(e)};
      answer->done = true;
    });
    // Checked before the loop turns again: a completion that ran inside the call would already
    // have set done.
    EXPECT_FALSE(answer->done) << "the completion must come on a later turn";
    EXPECT_TRUE(dispatch::runUntil([&] { return answer->done; }, kTimeout)) << script;
    return answer->out;
  }
};

TEST_F(WebViewTest, PageOverTheSchemeSeesTheDocumentStartScriptAndPostsMessages) {
  // JavaScript dates count milliseconds and Date counts seconds, so 250 arrives as 0.25 and 5000
  // as 5. The null in the list becomes an empty Value, and the key whose value is undefined is
  // missing from the dictionary.
  handler->page("/index.html",
                reportingPage("report({assets: window.ASSETS, list: [1, 2.5, 'x', null, [new Date(250)]], "
                              "when: new Date(5000), skip: undefined});"));
  load("/index.html");
  ASSERT_TRUE(waitForMessages(1));
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  const ScriptMessage& m = messages->received[0];
  EXPECT_EQ(m.name, "test");
  EXPECT_EQ(m.webView, webView.get());
  EXPECT_EQ(m.body, Value(Dictionary{
                        {"assets", Value("app://localhost")},
                        {"list", Value(Array{Value(1), Value(2.5), Value("x"), Value(), Value(Array{Value(Date{0.25})})})},
                        {"when", Value(Date{5})}}))
      << m.body.description();
  // Comparing the whole list also shows that nothing else was reported, such as a second decision
  // or a failure.
  EXPECT_EQ(navigation->events,
            (std::vector<std::string>{"decide /index.html", "start", "finish /index.html"}));
  EXPECT_EQ(webView->URL(), "app://localhost/index.html");
  ASSERT_EQ(navigation->actions.size(), 1u);
  EXPECT_EQ(navigation->actions[0].navigationType, NavigationType::Other);
  ASSERT_TRUE(navigation->actions[0].targetFrame.has_value());
  EXPECT_TRUE(navigation->actions[0].targetFrame->mainFrame);
  EXPECT_EQ(navigation->actions[0].request.mainDocumentURL, "app://localhost/index.html");
  // A body without a value form (here a cycle) is dropped with a log line;
  // the messages after it still arrive.
  evaluate("var c = {n: 1}; c.self = c; report(c); report('after');");
  // The cyclic object is posted first, so finding 'after' at index 1 proves that the cycle was not
  // delivered.
  ASSERT_TRUE(waitForMessages(2));
  EXPECT_EQ(messages->received[1].body, Value("after"));
  EXPECT_TRUE(log_.contains("Script message to 'test' dropped"));
  // Messages to names without a handler go nowhere; removed handlers stop.
  auto r = evaluate("typeof window.webkit.messageHandlers.other");
  EXPECT_EQ(r.first, Value("undefined"));
  webView->configuration().userContentController->removeScriptMessageHandlerForName("test");
  // The script may throw once the handler is gone, hence the try. Draining the loop gives a stray
  // message time to arrive before the count is checked.
  evaluate("try { report(1); } catch (e) {}");
  dispatch::runUntilIdle();
  EXPECT_EQ(messages->received.size(), 2u);
}

TEST_F(WebViewTest, AScriptWorldSharesTheDocumentButNotThePagesScriptsOrHandlers) {
  // Registered on the controller of a view that already exists, but before the page loads. The
  // third argument names the script world in which the handler is visible.
  ASSERT_TRUE(webView->configuration().userContentController->addScriptMessageHandler(messages, "hidden", "own"));
  handler->page("/index.html", reportingPage("window.pageValue = 'page'; document.title = 'shared';"));
  load("/index.html");
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  // The counterpart of evaluate for a named world. Its answer is shared with the completion for
  // the same reason: a late answer must still have somewhere to go.
  auto inWorld = [&](const std::string& script, const std::string& world = "own") {
    struct Answer {
      bool done = false;
      std::pair<Value, std::optional<Error>> out;
    };
    auto answer = std::make_shared<Answer>();
    webView->evaluateJavaScriptInWorld(script, world, [answer](Value v, std::optional<Error> e) {
      answer->out = {std::move(v), std::move(e)};
      answer->done = true;
    });
    EXPECT_TRUE(dispatch::runUntil([&] { return answer->done; }, kTimeout)) << script;
    return answer->out;
  };
  // The world sees the document, not the page's globals, and keeps its own.
  EXPECT_EQ(inWorld("[document.title, typeof window.pageValue]").first,
            Value(Array{Value("shared"), Value("undefined")}));
  inWorld("window.worldValue = 'world';");
  // The isolation is checked in both directions: the page cannot see worldValue, while a later
  // script in the same world still finds it.
  EXPECT_EQ(evaluate("typeof window.worldValue").first, Value("undefined"));
  EXPECT_EQ(inWorld("window.worldValue").first, Value("world"));
  // Its handler is seen there only; "" is the page's own world.
  EXPECT_EQ(evaluate("typeof window.webkit.messageHandlers.hidden").first, Value("undefined"));
  EXPECT_EQ(inWorld("typeof window.webkit.messageHandlers.test").first, Value("undefined"));
  inWorld("window.webkit.messageHandlers.hidden.postMessage({from: 'world'});");
  // The page itself posts nothing in this test, so the first message can only be the one sent from
  // the world.
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_EQ(messages->received[0].name, "hidden");
  EXPECT_EQ(messages->received[0].body, Value(Dictionary{{"from", Value("world")}}));
  EXPECT_EQ(inWorld("window.pageValue").first, Value());
  EXPECT_EQ(inWorld("window.pageValue", "").first, Value("page"));
  // Removed, the world's handler is gone from it too.
  webView->configuration().userContentController->removeScriptMessageHandlerForName("hidden");
  // "hidden" was the only handler registered for this world, so window.webkit itself may be gone
  // as well. The && keeps the script from throwing in that case, and typeof gives "undefined"
  // either way.
  EXPECT_EQ(inWorld("typeof (window.webkit && window.webkit.messageHandlers.hidden)").first, Value("undefined"));
}

TEST_F(WebViewTest, SchemeHandlerAnswersReachThePageWithTheirStatusAndHeaders) {
  handler->pages["/style.css"] = {200, {{"Content-Type", "text/css"}, {"Cache-Control", "no-cache"}}, "body { color: red }",
                                  TableHandler::Mode::Answer};
  handler->pages["/slow.txt"] = {200, {{"Content-Type", "text/plain"}}, "slow but sure", TableHandler::Mode::AnswerLater};
  handler->pages["/broken.txt"] = {0, {}, "", TableHandler::Mode::Fail};
  handler->pages["/dropped.txt"] = {0, {}, "", TableHandler::Mode::Drop};
  // A 404 still resolves fetch and carries its status, whereas a failed or dropped task rejects
  // it. The second function given to then turns that rejection into a {failed: true} entry, so one
  // bad path does not reject Promise.all. The results keep the order of the paths, however late
  // the slow one is.
  handler->page("/index.html", reportingPage(R"(
    function probe(path) {
      return fetch(path).then(function (r) {
        return r.text().then(function (t) {
          return {path: path, status: r.status, type: r.headers.get('Content-Type'),
                  cache: r.headers.get('Cache-Control'), body: t};
        });
      }, function (e) { return {path: path, failed: true}; });
    }
    Promise.all(['/style.css', '/missing.png', '/slow.txt', '/broken.txt', '/dropped.txt'].map(probe)).then(report);
  )"));
  testing::LogCapture log;
  load("/index.html");
  ASSERT_TRUE(waitForMessages(1));
  // "/slow.txt" has no Cache-Control header, so headers.get returns null and the entry holds an
  // empty Value. "/dropped.txt" fails although nobody answered it: letting the task go must end
  // the request.
  Value expected(Array{
      Value(Dictionary{{"path", Value("/style.css")}, {"status", Value(200)}, {"type", Value("text/css")},
                       {"cache", Value("no-cache")}, {"body", Value("body { color: red }")}}),
      Value(Dictionary{{"path", Value("/missing.png")}, {"status", Value(404)}, {"type", Value("image/png")},
                       {"cache", Value("no-cache")}, {"body", Value("")}}),
      Value(Dictionary{{"path", Value("/slow.txt")}, {"status", Value(200)}, {"type", Value("text/plain")},
                       {"cache", Value()}, {"body", Value("slow but sure")}}),
      Value(Dictionary{{"path", Value("/broken.txt")}, {"failed", Value(true)}}),
      Value(Dictionary{{"path", Value("/dropped.txt")}, {"failed", Value(true)}}),
  });
  EXPECT_EQ(messages->received[0].body, expected) << messages->received[0].body.description();
  // Out-of-order answers were refused, not applied.
  for (const char* refusal : {"data before response refused", "second response refused", "finish twice refused"})
    EXPECT_EQ(std::count(handler->misuse.begin(), handler->misuse.end(), refusal), 4) << refusal;
}

TEST_F(WebViewTest, EvaluateJavaScriptAnswersValuesAndErrors) {
  handler->page("/index.html", reportingPage("var answer = 42;"));
  load("/index.html");
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  // errorCode is empty for a script that should succeed. An empty messagePart is found in every
  // description, so those rows check only the domain and code.
  struct Case {
    const char* script;
    Value value;
    std::optional<std::int64_t> errorCode;
    const char* messagePart;
  };
  // Some values change on the way: a lone surrogate becomes U+FFFD (bytes ef bf bd), NaN becomes
  // an empty Value and -0 compares equal to 0. A script that throws or does not parse gives the
  // exception code; a function or a cyclic object runs fine but has no value form, which gives the
  // unsupported-type code.
  const Case cases[] = {
      {"answer + 1", Value(43), std::nullopt, ""},
      {"({a: [1, 'b'], c: {d: true}})",
       Value(Dictionary{{"a", Value(Array{Value(1), Value("b")})}, {"c", Value(Dictionary{{"d", Value(true)}})}}),
       std::nullopt, ""},
      {"undefined", Value(), std::nullopt, ""},
      {"'\\u00e9'", Value("\xc3\xa9"), std::nullopt, ""},
      {"[new Date(1000), {at: new Date(-1500)}]", Value(Array{Value(Date{1}), Value(Dictionary{{"at", Value(Date{-1.5})}})}),
       std::nullopt, ""},
      {"'x\\ud800y'", Value("x\xef\xbf\xbdy"), std::nullopt, ""},
      {"['x\\ud800y']", Value(Array{Value("x\xef\xbf\xbdy")}), std::nullopt, ""},
      {"[NaN, 1e300, -0]", Value(Array{Value(), Value(1e300), Value(0)}), std::nullopt, ""},
      {"throw new Error('went wrong')", Value(), WKErrorJavaScriptExceptionOccurred, "went wrong"},
      {"this is not javascript", Value(), WKErrorJavaScriptExceptionOccurred, ""},
      {"(function () {})", Value(), WKErrorJavaScriptResultTypeIsUnsupported, ""},
      {"var o = {}; o.o = o; o", Value(), WKErrorJavaScriptResultTypeIsUnsupported, ""},
  };
  for (const Case& c : cases) {
    auto [value, error] = evaluate(c.script);
    EXPECT_EQ(error.has_value(), c.errorCode.has_value()) << c.script;
    // Both sides are tested before either is read, so a row with an unexpected outcome is reported
    // by the check above without touching an empty optional.
    if (error && c.errorCode) {
      EXPECT_EQ(error->domain, WKErrorDomain) << c.script;
      EXPECT_EQ(error->code, *c.errorCode) << c.script << ": " << error->description;
      EXPECT_NE(error->description.find(c.messagePart), std::string::npos) << error->description;
    }
    if (!error) {
      EXPECT_EQ(value, c.value) << c.script << " gave " << value.description();
    }
  }
  // The byte ff can never occur in UTF-8, so this script has no valid text. It must come back as
  // an error and must not leave the caller waiting.
  auto [value, error] = evaluate(std::string("'\xff'"));
  EXPECT_TRUE(error.has_value());
  // Without a completion nothing breaks.
  webView->evaluateJavaScript("answer = 1");
  // The assignment was sent without a completion, so reading the variable back is the only sign
  // that it ran, and ran before this script.
  EXPECT_EQ(evaluate("answer").first, Value(1));
}

TEST_F(WebViewTest, EvaluationsStillAnswerWhenTheWebViewGoesAway) {
  handler->page("/index.html", reportingPage("var answer = 42;"));
  load("/index.html");
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  // Shared with the completions, which may run after this function has returned if the wait below
  // times out.
  auto answered = std::make_shared<int>(0);
  for (int i = 0; i < 3; ++i)
    webView->evaluateJavaScript("answer", [answered](Value, std::optional<Error>) { ++*answered; });
  webView.reset();
  // The loop has not turned since the evaluations were sent, so neither sending them nor
  // destroying the view may call a completion directly.
  EXPECT_EQ(*answered, 0);
  // Only the number of answers counts here, since a view that is gone may answer with a value or
  // with an error.
  ASSERT_TRUE(dispatch::runUntil([&] { return *answered == 3; }, kTimeout));
}

TEST_F(WebViewTest, ADialogAnsweredAfterTheWebViewWentAwayIsHarmless) {
  handler->page("/index.html", reportingPage(""));
  load("/index.html");
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  dialogs->answerLater = true;
  // The timer lets the evaluation end before confirm blocks the page's script, so the open dialog
  // is the only thing pending when the view goes away.
  webView->evaluateJavaScript("setTimeout(function () { confirm('still there?'); }, 0)");
  ASSERT_TRUE(dispatch::runUntil([&] { return !dialogs->shown.empty(); }, kTimeout));
  webView.reset();
  // The condition is never true, so this simply turns the loop for 0.3 s, well past the 50 ms
  // after which the dialog's answer fires.
  dispatch::runUntil([] { return false; }, 0.3);  // the late answer arrives here
  EXPECT_EQ(dialogs->shown, (std::vector<std::string>{"confirm still there?"}));
}

TEST_F(WebViewTest, NavigationDecisionsCanCancelAllowLaterOrBeDropped) {
  handler->page("/index.html", reportingPage("report('index');"));
  handler->page("/next.html", reportingPage("report('next');"));
  handler->page("/blocked.html", reportingPage("report('blocked');"));
  handler->page("/dropped.html", reportingPage("report('dropped');"));
  // Each path takes a different way out: cancelled at once, never answered, answered late and
  // twice, or allowed. For "/dropped.html" the handler is destroyed on return, which is what
  // produces the "dropped without an answer" log line.
  navigation->decide = [](const NavigationAction& a, std::function<void(NavigationActionPolicy)> h) {
    std::string path = TableHandler::pathOf(a.request.URL);
    if (path == "/blocked.html") return h(NavigationActionPolicy::Cancel);
    if (path == "/dropped.html") return;  // never answered
    if (path == "/next.html") {
      dispatch::main().asyncAfter(0.05, [h] {
        h(NavigationActionPolicy::Allow);
        h(NavigationActionPolicy::Cancel);  // a second answer is ignored
      });
      return;
    }
    h(NavigationActionPolicy::Allow);
  };
  testing::LogCapture log;
  load("/index.html");
  ASSERT_TRUE(waitForMessages(1));
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  // A link the user activates and a script navigation; both cancelled.
  evaluate("var a = document.createElement('a'); a.href = '/blocked.html'; document.body.appendChild(a); a.click();");
  // Waits on the count of decisions because a cancelled navigation gives no later event to wait
  // for: the index page was the first, the link is the second and the script navigation the third.
  ASSERT_TRUE(dispatch::runUntil([&] { return navigation->actions.size() >= 2; }, kTimeout));
  evaluate("location.href = '/blocked.html';");
  ASSERT_TRUE(dispatch::runUntil([&] { return navigation->actions.size() >= 3; }, kTimeout));
  evaluate("location.href = '/dropped.html';");
  ASSERT_TRUE(dispatch::runUntil([&] { return log.contains("dropped without an answer"); }, kTimeout));
  // Comes after the dropped decision on purpose, to show that an unanswered navigation does not
  // block the next one.
  evaluate("location.href = '/next.html';");
  ASSERT_TRUE(waitForMessages(2));
  ASSERT_TRUE(waitForEvent("finish /next.html"));
  EXPECT_EQ(messages->received[1].body, Value("next"));
  EXPECT_TRUE(log.contains("called more than once"));
  // A cancelled navigation neither starts nor fails.
  EXPECT_EQ(navigation->events,
            (std::vector<std::string>{"decide /index.html", "start", "finish /index.html", "decide /blocked.html",
                                      "decide /blocked.html", "decide /dropped.html", "decide /next.html", "start",
                                      "finish /next.html"}));
  // In order the actions are index, blocked by link, blocked by script, dropped and next. The
  // click counts as a link activation even though a script made it, while setting location.href
  // counts as Other.
  ASSERT_GE(navigation->actions.size(), 5u);
  EXPECT_EQ(navigation->actions[1].navigationType, NavigationType::LinkActivated);
  EXPECT_EQ(navigation->actions[2].navigationType, NavigationType::Other);
  for (const auto& m : messages->received) EXPECT_NE(m.body, Value("blocked"));
  // The decision comes before the request, so a refused page must not even be asked for.
  EXPECT_EQ(std::count(handler->requested.begin(), handler->requested.end(), "/blocked.html"), 0);
  EXPECT_EQ(std::count(handler->requested.begin(), handler->requested.end(), "/dropped.html"), 0);
}

TEST_F(WebViewTest, FailuresReportTheirCodes) {
  handler->pages["/missing-file.html"] = {0, {}, "", TableHandler::Mode::Fail};
  handler->pages["/never.html"] = {0, {}, "", TableHandler::Mode::Hold};
  handler->page("/index.html", reportingPage("report('index');"));
  testing::LogCapture log;
  // A handler failure keeps its domain and code.
  load("/missing-file.html");
  ASSERT_TRUE(waitForEvent("failProvisional " + std::to_string(URLErrorFileDoesNotExist)));
  EXPECT_FALSE(navigation->saw("finish /missing-file.html"));
  EXPECT_EQ(navigation->errors.back().domain, NSURLErrorDomain);
  // A malformed URL starts nothing and fails on a later turn.
  navigation->events.clear();
  // The returned navigation is empty and no event has been recorded yet. The failure may only
  // arrive once the loop turns, so the caller is never called back from inside loadRequest.
  Navigation n = webView->loadRequest(URLRequest::requestWithURL("not a url at all"));
  EXPECT_FALSE(n);
  EXPECT_TRUE(navigation->events.empty());
  ASSERT_TRUE(waitForEvent("failProvisional " + std::to_string(URLErrorBadURL)));
  // A load that shows nothing before its timeout fails as timed out, and
  // the handler hears that its task is no longer wanted.
  navigation->events.clear();
  // The handler holds the task without answering, so the 0.3 s given to the request is what ends
  // the load.
  webView->loadRequest(URLRequest::requestWithURL("app://localhost/never.html", URLRequestCachePolicy::UseProtocolCachePolicy, 0.3));
  ASSERT_TRUE(waitForEvent("failProvisional " + std::to_string(URLErrorTimedOut)));
  // Comparing the whole list shows that the earlier task, which failed by itself, was not reported
  // as stopped.
  ASSERT_EQ(handler->stopped, (std::vector<std::string>{"/never.html"}));
  // A load replaced by another one is reported as cancelled (-999).
  navigation->events.clear();
  load("/never.html");
  // held already has the task of the timed-out load, so the second entry is this one. Waiting for
  // it makes sure the load is really under way before the next one replaces it.
  ASSERT_TRUE(dispatch::runUntil([&] { return handler->held.size() >= 2; }, kTimeout));
  load("/index.html");
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  EXPECT_TRUE(navigation->saw("failProvisional " + std::to_string(URLErrorCancelled)))
      << ::testing::PrintToString(navigation->events);
  // Answers to held tasks after the web view let go are harmless.
  for (auto& t : handler->held) t->didFailWithError(Error{NSURLErrorDomain, URLErrorUnknown, "late", {}});
  // Stopping a load stops the scheme tasks still open.
  load("/never.html");
  ASSERT_TRUE(dispatch::runUntil([&] { return handler->held.size() >= 3; }, kTimeout));
  webView->stopLoading();
  // Checked without turning the loop: stopLoading must tell the handler before it returns.
  EXPECT_EQ(handler->stopped.back(), "/never.html");
  // The test still holds a reference, so the task object is alive, but once stopped it takes no
  // answer.
  EXPECT_FALSE(handler->held.back()->didFinish());
  EXPECT_TRUE(handler->held.back()->isStopped());
}

TEST_F(WebViewTest, DialogsReachTheUIDelegateAndAlwaysAnswer) {
  // Each dialog call blocks the script until it is answered, so the single report at the end
  // arrives only if all three dialogs came back.
  handler->page("/index.html", reportingPage(R"(
    function ask() {
      alert('hello');
      var c = confirm('sure?');
      var p = prompt('name?', 'anon');
      report({confirm: c, prompt: p});
    }
  )"));
  load("/index.html");
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  struct Case {
    bool confirm;
    std::optional<std::string> prompt;
    bool later;
    bool drop;
    bool noDelegate;
    Value expected;
  };
  // A prompt answered with nullopt reaches the page as null, while an empty string stays an empty
  // string. The last two rows set confirm to true and still expect false, which shows that the
  // result is the Cancel fallback and not the delegate's prepared answer.
  const Case cases[] = {
      {true, std::string("bob"), false, false, false, Value(Dictionary{{"confirm", Value(true)}, {"prompt", Value("bob")}})},
      {false, std::nullopt, true, false, false, Value(Dictionary{{"confirm", Value(false)}, {"prompt", Value()}})},
      {true, std::string(""), true, false, false, Value(Dictionary{{"confirm", Value(true)}, {"prompt", Value("")}})},
      // Completions dropped unanswered, and no delegate at all: Cancel.
      {true, std::string("x"), false, true, false, Value(Dictionary{{"confirm", Value(false)}, {"prompt", Value()}})},
      {true, std::string("x"), false, false, true, Value(Dictionary{{"confirm", Value(false)}, {"prompt", Value()}})},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    dialogs->confirmAnswer = c.confirm;
    dialogs->promptAnswer = c.prompt;
    dialogs->answerLater = c.later;
    dialogs->dropCompletions = c.drop;
    dialogs->shown.clear();
    std::shared_ptr<Dialogs> none;
    if (c.noDelegate) webView->setUIDelegate(none);
    // Messages pile up over the cases, so each round waits for one more than it started with.
    std::size_t before = messages->received.size();
    // ask runs from a timer, so the evaluation is over before the first dialog blocks the script.
    webView->evaluateJavaScript("setTimeout(ask, 0)");
    ASSERT_TRUE(waitForMessages(before + 1)) << "case " << i;
    EXPECT_EQ(messages->received.back().body, c.expected) << "case " << i;
    if (!c.noDelegate) {
      EXPECT_EQ(dialogs->shown, (std::vector<std::string>{"alert hello", "confirm sure?", "prompt name? [anon]"}))
          << "case " << i;
    }
    // Puts the delegate back after a round that removed it, so the order of the cases does not
    // matter.
    webView->setUIDelegate(dialogs);
  }
}

TEST_F(WebViewTest, PreferencesAndViewSettingsApplyToTheLiveView) {
  // The settings belong to the view and are only borrowed here, so they are not released. Reading
  // them directly shows that a change reached WebKit without a new view or a reload.
  WebKitSettings* settings = webkit_web_view_get_settings(webView->webKitWebView());
  auto prefs = webView->configuration().preferences;
  prefs->setMinimumFontSize(18);
  EXPECT_EQ(webkit_settings_get_minimum_font_size(settings), 18u);
  // A negative size is raised to 0; WebKit's setting is unsigned and could not hold -4.
  prefs->setMinimumFontSize(-4);
  EXPECT_EQ(webkit_settings_get_minimum_font_size(settings), 0u);
  webView->setCustomUserAgent("Custom/1.0");
  EXPECT_STREQ(webkit_settings_get_user_agent(settings), "Custom/1.0");
  webView->setCustomUserAgent(std::nullopt);
  // Only checks that the custom string is gone, because the default user agent depends on the
  // installed WebKit.
  EXPECT_STRNE(webkit_settings_get_user_agent(settings), "Custom/1.0");
  webView->setInspectable(true);
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings));
  // The page sees the user agent it was given.
  handler->page("/index.html", reportingPage("report(navigator.userAgent);"));
  // Set before the load, so the page's script already reads the new string when it reports.
  webView->setCustomUserAgent("Custom/2.0");
  load("/index.html");
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_EQ(messages->received[0].body, Value("Custom/2.0"));
}

TEST_F(WebViewTest, AKilledContentProcessReachesTheDelegateAndTheViewCanReload) {
  handler->page("/index.html", reportingPage("report('loaded');"));
  load("/index.html");
  ASSERT_TRUE(waitForMessages(1));
  ASSERT_TRUE(waitForEvent("finish /index.html"));
  webView->terminateWebContentProcess();
  // The reload waits until the delegate has heard of the end of the process, so it starts from a
  // view that knows its page is gone.
  ASSERT_TRUE(dispatch::runUntil([&] { return navigation->terminated == 1; }, kTimeout));
  webView->reload();
  // The page reports once for each time it runs, so a second message proves that it was really
  // loaded again.
  ASSERT_TRUE(waitForMessages(2));
  EXPECT_EQ(messages->received[1].body, Value("loaded"));
}

TEST_F(WebViewTest, NewWindowsGoThroughTheUIDelegateAndCloseThemselves) {
  handler->page("/index.html", reportingPage("report('index');"));
  handler->page("/popup.html", reportingPage("report('popup'); setTimeout(function () { window.close(); }, 10);"));
  // The window.open below comes from an evaluated script and not from a user's action, so it needs
  // this permission.
  webView->configuration().preferences->setJavaScriptCanOpenWindowsAutomatically(true);
  load("/index.html");
  ASSERT_TRUE(waitForMessages(1));
  // The trailing 1 makes the script's result a plain number instead of the window object.
  evaluate("window.open('/popup.html'); 1");
  ASSERT_TRUE(waitForMessages(2));
  // The popup's message arrives in the same list, so its view shares the opener's message handlers
  // through the configuration it was created with.
  EXPECT_EQ(messages->received[1].body, Value("popup"));
  ASSERT_EQ(dialogs->windows.size(), 1u);
  ASSERT_TRUE(dialogs->windows[0]);
  EXPECT_EQ(dialogs->windows[0]->URL(), "app://localhost/popup.html");
  EXPECT_TRUE(dialogs->shown.back() == "window /popup.html");
  // Set right after the popup's message was seen. The page closes itself 10 ms after posting it,
  // and that close is reported to the popup's own delegate.
  dialogs->windows[0]->setUIDelegate(dialogs);
  ASSERT_TRUE(dispatch::runUntil([&] { return dialogs->closed == 1; }, kTimeout));
  // A link to a blank target is decided with no target frame first.
  evaluate("var a = document.createElement('a'); a.href = '/popup.html'; a.target = '_blank'; "
           "document.body.appendChild(a); a.click(); 1");
  ASSERT_TRUE(dispatch::runUntil([&] { return dialogs->windows.size() == 2; }, kTimeout));
  bool sawNewWindow = false;
  // The second popup shows up in dialogs->windows, and its navigation must have been put to the
  // opener's navigation delegate with an empty targetFrame.
  for (const auto& a : navigation->actions)
    if (!a.targetFrame && TableHandler::pathOf(a.request.URL) == "/popup.html") sawNewWindow = true;
  EXPECT_TRUE(sawNewWindow);
  // Without a UI delegate no window opens.
  std::shared_ptr<Dialogs> none;
  webView->setUIDelegate(none);
  evaluate("window.open('/popup.html'); 1");
  // There is no event for a window that does not open, so the test gives it 0.3 s to appear and
  // then checks that the count is still 2.
  dispatch::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(dialogs->windows.size(), 2u);
}

TEST(WebViewConfigurationTest, SchemeHandlersAreRefusedForBadOrTakenSchemes) {
  testing::LogCapture log;
  auto h = std::make_shared<TableHandler>();
  WebViewConfiguration c;
  struct Case {
    const char* scheme;
    bool accepted;
  };
  // The rows build on each other: "APP" is refused only because "app" was taken just before it,
  // and "HTTPS" because it is lower-cased before the check for native schemes.
  const Case cases[] = {{"app", true}, {"APP", false}, {"http", false}, {"HTTPS", false}, {"file", false},
                        {"", false},   {"1app", false}, {"my app", false}, {"x-custom.v2", true}};
  for (const Case& k : cases) EXPECT_EQ(c.setURLSchemeHandler(h, k.scheme), k.accepted) << k.scheme;
  // "other" is well formed and still free, so the missing handler is the only ground for this
  // refusal.
  EXPECT_FALSE(c.setURLSchemeHandler(nullptr, "other"));
  EXPECT_EQ(c.urlSchemeHandlerForURLScheme("App"), h);
  EXPECT_EQ(c.urlSchemeHandlerForURLScheme("none"), nullptr);
  EXPECT_TRUE(WebView::handlesURLScheme("https"));
  EXPECT_FALSE(WebView::handlesURLScheme("app"));
  EXPECT_TRUE(log.contains("handles natively"));
  EXPECT_TRUE(log.contains("already has a registered"));
}

TEST(URLResponseTest, HttpResponsesTakeTheirTypeFromContentType) {
  // The header name is in lower case to show that it is matched without regard to case. The value
  // is split at the semicolon into the type and the charset.
  auto r = URLResponse::http("app://localhost/a", 200, {{"content-type", "text/html; charset=utf-8"}});
  EXPECT_EQ(r.MIMEType, "text/html");
  EXPECT_EQ(r.textEncodingName, "utf-8");
  EXPECT_EQ(r.statusCode, 200);
  auto p = URLResponse::plain("app://localhost/a.mp4", "video/mp4", 10);
  // A plain response is not HTTP, so its status is absent rather than 0 or 200, and its type comes
  // from the argument instead of a header.
  EXPECT_FALSE(p.statusCode.has_value());
  EXPECT_TRUE(p.allHeaderFields.empty());
}

}  // namespace
}  // namespace platform::webkit
