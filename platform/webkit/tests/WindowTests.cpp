// The web view inside a real GTK window, and alerts through the GTK
// presenter. Needs a display (xvfb-run): skips without one, fails when a
// window or web view does not appear on it.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/Display.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {
namespace {

// Answers a request for any path with the same page, so the URL loaded only has to use the right
// scheme. The script posts one message to the handler named "test", which must match the name
// given to addScriptMessageHandler.
struct Pages : URLSchemeHandler {
  void webViewStartURLSchemeTask(WebView&, const std::shared_ptr<URLSchemeTask>& task) override {
    std::string html =
        "<!doctype html><body><script>requestAnimationFrame(function () {"
        "window.webkit.messageHandlers.test.postMessage({visible: document.visibilityState,"
        " width: window.innerWidth}); });</script></body>";
    // A scheme task takes its calls in this order: the response, then the data, then the finish.
    task->didReceiveResponse(URLResponse::http(task->request().URL, 200, {{"Content-Type", "text/html"}}));
    task->didReceiveData(std::string_view(html));
    task->didFinish();
  }
};

struct WindowMessages : ScriptMessageHandler {
  std::vector<Value> bodies;
  void userContentControllerDidReceiveScriptMessage(UserContentController&, const ScriptMessage& m) override {
    bodies.push_back(m.body);
  }
};

// The web view and the cover are null until viewDidLoad runs. The configuration is read there, so
// a test has to fill it in before the window loads the view.
struct Root : uikit::ViewController {
  std::shared_ptr<WebView> webView;
  std::vector<uikit::Size> transitions;
  std::shared_ptr<uikit::View> cover;
  void viewWillTransitionToSize(uikit::Size size) override { transitions.push_back(size); }
  WebViewConfiguration configuration;
  void viewDidLoad() override {
    webView = WebView::create(view()->bounds(), configuration);
    webView->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleHeight);
    view()->addSubview(webView);
    // Added after the web view, so it lies on top of it and fills the same bounds. It starts fully
    // transparent.
    cover = std::make_shared<uikit::View>(view()->bounds());
    cover->setAlpha(0);
    view()->addSubview(cover);
  }
};

// GTK windows are switched on only while a test runs. GoogleTest calls TearDown even after a skip
// in SetUp, so switching off has to work when nothing was switched on.
struct GtkWindowTest : ::testing::Test {
  void SetUp() override {
    RUVADO_SKIP_WITHOUT_DISPLAY();
    uikit::setGtkWindowsEnabled(true);
  }
  void TearDown() override { uikit::setGtkWindowsEnabled(false); }
  platform::testing::ScopedEnvironment env;
};

TEST_F(GtkWindowTest, AWebViewInAShownWindowRendersAVisiblePage) {
  auto messages = std::make_shared<WindowMessages>();
  auto root = std::make_shared<Root>();
  root->configuration.userContentController = UserContentController::create();
  root->configuration.userContentController->addScriptMessageHandler(messages, "test");
  // The scheme here must be the one in the URL loaded below, "app", or the request would not reach
  // Pages.
  root->configuration.setURLSchemeHandler(std::make_shared<Pages>(), "app");
  auto window = std::make_shared<uikit::Window>(uikit::makeRect(0, 0, 360, 640));
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  ASSERT_NE(window->gtkWindow(), nullptr);
  ASSERT_TRUE(root->webView);
  root->webView->loadRequest(URLRequest::requestWithURL("app://localhost/index.html"));
  // requestAnimationFrame only runs for a page that is really on screen.
  ASSERT_TRUE(dispatch::runUntil([&] { return !messages->bodies.empty(); }, 20));
  EXPECT_EQ(*messages->bodies[0].find("visible"), Value("visible"));
  // The window is 360 wide, but the check only asks for more than 100. That rules out a page laid
  // out in a collapsed widget without relying on an exact width.
  EXPECT_GT(messages->bodies[0].find("width")->integerValue(), 100);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(root->webView->webKitWebView())));
  // A resized window resizes the page and tells the root controller.
  gtk_window_resize(window->gtkWindow(), 420, 700);
  // The new size arrives through the main loop, so the test waits for the root view's frame before
  // it looks at the rest. The window grows from 360x640 by 60 each way, and the flexible width and
  // height carry the web view to 420x700 as well.
  ASSERT_TRUE(dispatch::runUntil([&] { return root->view()->frame().size == (uikit::Size{420, 700}); }, 10));
  ASSERT_FALSE(root->transitions.empty());
  EXPECT_EQ(root->transitions.back(), (uikit::Size{420, 700}));
  EXPECT_EQ(root->webView->frame().size, (uikit::Size{420, 700}));
  // A transparent cover is out of the way; once opaque it shows.
  EXPECT_FALSE(gtk_widget_get_visible(root->cover->existingWidget()));
  root->cover->setAlpha(1);
  EXPECT_TRUE(gtk_widget_get_visible(root->cover->existingWidget()));
  EXPECT_EQ(gtk_widget_get_opacity(root->cover->existingWidget()), 1.0);
  // Hiding the view hides its widget.
  root->webView->setHidden(true);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(root->webView->webKitWebView())));
  root->webView->setHidden(false);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(root->webView->webKitWebView())));
}

// The dialog the GTK presenter shows for the alert, if any.
GtkWidget* findDialog() {
  // The caller owns the returned list but not the widgets in it, so only the list is freed and the
  // result is a borrowed pointer. Hidden dialogs don't count; with several visible ones, the last
  // in the list wins.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

TEST_F(GtkWindowTest, TheGtkPresenterShowsAlertsAndReturnsTheAnswer) {
  env.setPresenter(uikit::makeGtkPresenter());
  auto root = std::make_shared<uikit::ViewController>();
  auto window = std::make_shared<uikit::Window>(uikit::makeRect(0, 0, 360, 640));
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  struct Case {
    int response;  // a button index, or GTK_RESPONSE_DELETE_EVENT
    std::string typed;
    std::string expected;
  };
  // Button 0 is OK and hands back the typed text, so "typed" gives "OK:typed". Button 1 drops the
  // text. Closing the dialog sends a negative response, which can't be mistaken for a button
  // index, and must run the Cancel action.
  const Case cases[] = {{0, "typed", "OK:typed"}, {1, "ignored", "Cancel"}, {GTK_RESPONSE_DELETE_EVENT, "x", "Cancel"}};
  for (const Case& c : cases) {
    std::string answer;
    auto alert = uikit::AlertController::alertControllerWithTitle("App", "Name?", uikit::AlertControllerStyle::Alert);
    // The alert holds its actions, so a strong pointer in the OK handler would make a cycle. The
    // local alert keeps lock() valid for the whole pass.
    std::weak_ptr<uikit::AlertController> weak = alert;
    alert->addTextFieldWithConfigurationHandler([](uikit::TextField& f) { f.setText("default"); });
    alert->addAction(uikit::AlertAction::actionWithTitle("OK", uikit::AlertActionStyle::Default,
                                                         [&answer, weak](const uikit::AlertAction&) {
                                                           answer = "OK:" + weak.lock()->textFields()[0]->text();
                                                         }));
    alert->addAction(uikit::AlertAction::actionWithTitle("Cancel", uikit::AlertActionStyle::Cancel,
                                                         [&answer](const uikit::AlertAction&) { answer = "Cancel"; }));
    ASSERT_TRUE(root->present(alert, true));
    GtkWidget* dialog = nullptr;
    // The predicate also stores the dialog it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(dispatch::runUntil([&] { return (dialog = findDialog()) != nullptr; }, 5));
    // Type into the entry, then press the button.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* l = children; l; l = l->next)
      if (GTK_IS_ENTRY(l->data)) {
        // The default text shows that the configuration handler's change reached the real entry
        // before it is overwritten.
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(l->data)), "default");
        gtk_entry_set_text(GTK_ENTRY(l->data), c.typed.c_str());
      }
    g_list_free(children);
    // Emits the response signal directly, as a click on that button would, so no pointer input is
    // needed.
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(dispatch::runUntil([&] { return !answer.empty(); }, 5));
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Lets the old dialog go before the next pass, whose findDialog() could otherwise pick it up.
    dispatch::runUntilIdle();
    EXPECT_EQ(findDialog(), nullptr);
  }
  // Dismissed by code, the dialog goes away without an answer.
  auto alert = uikit::AlertController::alertControllerWithTitle("App", "Bye", uikit::AlertControllerStyle::Alert);
  alert->addAction(uikit::AlertAction::actionWithTitle("OK", uikit::AlertActionStyle::Default));
  ASSERT_TRUE(root->present(alert, false));
  ASSERT_TRUE(dispatch::runUntil([&] { return findDialog() != nullptr; }, 5));
  root->dismiss(false);
  dispatch::runUntilIdle();
  EXPECT_EQ(findDialog(), nullptr);
  // Tells a dismissal by code apart from a closed dialog, which counts as Cancel in the cases
  // above.
  EXPECT_FALSE(alert->isAnswered());
}

}  // namespace
}  // namespace platform::webkit
