/*
 * Pins down the order of view controller callbacks, the links made by presenting and dismissing,
 * alert answers, and the behaviour of plain views. Controllers and an appearance observer write to
 * one list through a global pointer, which the fixture aims at its own vector for the length of a
 * test. Assertions compare that whole list, so an extra, missing or reordered callback fails. Most
 * presentation tests call show() first, which puts the root on screen and then clears the list.
 * The alert-sheet and view-tree tests stand alone and use no fixture.
 */
#include "platform/uikit/ViewController.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/FakeMainClock.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {
namespace {

// Null except while a fixture test runs. Writers check it first, so a controller that goes away
// after TearDown does not write to a destroyed vector.
std::vector<std::string>* gEvents = nullptr;

// Records each hook under the controller's name. Of the overrides, loadView alone also calls the
// base class, because the tests go on to use the view that results.
struct Tracing : ViewController {
  explicit Tracing(std::string name) : name(std::move(name)) {}
  std::string name;
  void note(const std::string& what) {
    if (gEvents) gEvents->push_back(name + ":" + what);
  }
  void loadView() override {
    // Noted before the base call, so the entry comes ahead of anything the base call sets off.
    note("loadView");
    ViewController::loadView();
  }
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }
  void viewWillLayoutSubviews() override { note("willLayout"); }
  void viewDidLayoutSubviews() override { note("didLayout"); }
  // Records just the width, cut to an integer, so 480 by 320 gives "toSize 480".
  void viewWillTransitionToSize(Size s) override { note("toSize " + std::to_string(int(s.width))); }
};

struct Observer : AppearanceObserver {
  void viewControllerWillAppear(ViewController& c, bool) override { note(c, "observer-willAppear"); }
  void viewControllerDidDisappear(ViewController& c, bool) override { note(c, "observer-didDisappear"); }
  static void note(ViewController& c, const std::string& what) {
    // Observers hear about controllers of other types too; the cast skips those, since they have
    // no name to record. Sharing the list with the hooks is what lets a test see that the observer
    // is told before the controller's own hook.
    if (auto* t = dynamic_cast<Tracing*>(&c); t && gEvents) gEvents->push_back(t->name + ":" + what);
  }
};

struct VCFixture : ::testing::Test {
  std::vector<std::string> events;
  std::shared_ptr<Window> window = std::make_shared<Window>(makeRect(0, 0, 320, 480));
  std::shared_ptr<Tracing> root = std::make_shared<Tracing>("root");
  std::shared_ptr<Observer> observer = std::make_shared<Observer>();
  void SetUp() override {
    gEvents = &events;
    ViewController::addAppearanceObserver(observer);
  }
  // The observer is registered through a static call, not on one controller, so it has to be taken
  // out before the next test. The pointer is reset because the vector dies with the fixture.
  void TearDown() override {
    ViewController::removeAppearanceObserver(observer.get());
    gEvents = nullptr;
  }
  platform::testing::ScopedEnvironment env;
  void show() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Drops the root's own load and appear entries, so a test that follows lists just what it
    // caused.
    events.clear();
  }
};

TEST_F(VCFixture, ViewLoadsOnceOnFirstUseAndAppearsWithTheWindow) {
  window->setRootViewController(root);
  EXPECT_FALSE(root->isViewLoaded());  // not before the window shows
  window->makeKeyAndVisible();
  EXPECT_EQ(events, (std::vector<std::string>{"root:loadView", "root:viewDidLoad", "root:observer-willAppear",
                                              "root:willAppear", "root:didAppear"}));
  EXPECT_EQ(root->view()->superview(), window);
  EXPECT_EQ(root->view()->frame(), window->bounds());
  EXPECT_EQ(root->view()->window(), window.get());
  events.clear();
  window->makeKeyAndVisible();  // again: no second appearance
  root->view();
  EXPECT_TRUE(events.empty());
  // Replacing the root takes the old one out.
  auto other = std::make_shared<Tracing>("other");
  window->setRootViewController(other);
  // The old root is fully gone before the new one even loads its view, so the two sequences do not
  // interleave.
  EXPECT_EQ(events, (std::vector<std::string>{"root:willDisappear", "root:observer-didDisappear", "root:didDisappear",
                                              "other:loadView", "other:viewDidLoad", "other:observer-willAppear",
                                              "other:willAppear", "other:didAppear"}));
  EXPECT_EQ(root->view()->superview(), nullptr);
}

TEST_F(VCFixture, LayoutAndSizeTransitionsCallTheHooksInOrder) {
  show();
  root->transitionToSize(Size{480, 320});
  // The size hook runs ahead of the layout pair, which lets a controller prepare for the new size
  // before its subviews are laid out.
  EXPECT_EQ(events, (std::vector<std::string>{"root:toSize 480", "root:willLayout", "root:didLayout"}));
  EXPECT_EQ(root->view()->frame().size, (Size{480, 320}));
}

TEST_F(VCFixture, PresentationLinksAppearsAndDismissesTheWholeChain) {
  show();
  auto a = std::make_shared<Tracing>("a");
  auto b = std::make_shared<Tracing>("b");
  b->setModalPresentationStyle(ModalPresentationStyle::OverCurrentContext);
  bool done = false;
  ASSERT_TRUE(root->present(a, true, [&] { done = true; }));
  // The completion has already run when present returns, although the call asked for animation.
  EXPECT_TRUE(done);
  // The new view loads before the root hears anything, and the root's did-disappear waits until a
  // has appeared. The two sequences are interleaved here, unlike when a window's root is replaced.
  EXPECT_EQ(events, (std::vector<std::string>{"a:loadView", "a:viewDidLoad", "root:willDisappear",
                                              "a:observer-willAppear", "a:willAppear", "a:didAppear",
                                              "root:observer-didDisappear", "root:didDisappear"}));
  EXPECT_EQ(root->presentedViewController(), a);
  EXPECT_EQ(a->presentingViewController(), root);
  EXPECT_EQ(a->view()->superview(), window);
  events.clear();
  // Over the current context the presenter stays visible.
  ASSERT_TRUE(a->present(b, true));
  EXPECT_EQ(events, (std::vector<std::string>{"b:loadView", "b:viewDidLoad", "b:observer-willAppear",
                                              "b:willAppear", "b:didAppear"}));
  EXPECT_EQ(root->topPresentedViewController(), b);
  events.clear();
  // Dismissing from the root takes down b, then a; the root reappears.
  done = false;
  root->dismiss(true, [&] { done = true; });
  EXPECT_TRUE(done);
  // Each controller finishes disappearing before the one beneath it starts, so b is never left on
  // screen without its presenter.
  EXPECT_EQ(events, (std::vector<std::string>{"b:willDisappear", "b:observer-didDisappear", "b:didDisappear",
                                              "a:willDisappear", "a:observer-didDisappear", "a:didDisappear",
                                              "root:observer-willAppear", "root:willAppear", "root:didAppear"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(a->presentingViewController(), nullptr);
  EXPECT_EQ(a->view()->superview(), nullptr);
  // A presented controller that presents nothing dismisses itself.
  ASSERT_TRUE(root->present(a, false));
  // At this point a presents nothing, so the call removes a itself; the earlier root->dismiss
  // removed what the root was presenting. It also shows that a controller can be presented again
  // after a dismissal.
  a->dismiss(false);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Nothing to dismiss: no completion.
  done = false;
  root->dismiss(false, [&] { done = true; });
  EXPECT_FALSE(done);
}

// What an appearance observer sees of a presentation: the presented
// controller counts as being presented while it appears, and only then.
struct PresentingObserver : AppearanceObserver {
  std::vector<std::string> seen;
  void viewControllerDidAppear(ViewController& c, bool) override {
    // The flag is read inside the callback because it is already false again once present returns.
    if (auto* t = dynamic_cast<Tracing*>(&c)) seen.push_back(t->name + (c.isBeingPresented() ? ":presented" : ":shown"));
  }
};

TEST_F(VCFixture, APresentedControllerIsBeingPresentedOnlyWhileItAppears) {
  auto watcher = std::make_shared<PresentingObserver>();
  ViewController::addAppearanceObserver(watcher);
  // Shown after the watcher is registered, so the root's first appearance is recorded. show()
  // clears the fixture's events but not this watcher's list.
  show();
  auto a = std::make_shared<Tracing>("a");
  ASSERT_TRUE(root->present(a, false));
  EXPECT_FALSE(a->isBeingPresented());
  a->dismiss(false);
  ViewController::removeAppearanceObserver(watcher.get());
  // The last entry is the root coming back after the dismissal. That counts as a plain appearance,
  // not as being presented.
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"root:shown", "a:presented", "root:shown"}));
}

TEST_F(VCFixture, AWindowThatStopsBeingKeySaysSo) {
  std::vector<const void*> resigned;
  // The null object means no filter by sender, so notices from both windows arrive in one list.
  auto observer = Application::sharedApplication().notificationCenter().addObserver(
      UIWindowDidResignKeyNotification, nullptr, [&](const Notification& n) { resigned.push_back(n.object); });
  show();
  auto other = std::make_shared<Window>(makeRect(0, 0, 320, 480));
  other->makeKeyAndVisible();
  window->makeKeyAndVisible();
  window->makeKeyAndVisible();  // already key: nothing more
  // Making other key takes the status from window, and making window key again takes it from
  // other. The repeated call changes nothing, hence two entries and not three.
  EXPECT_EQ(resigned, (std::vector<const void*>{window.get(), other.get()}));
}

TEST_F(VCFixture, PresentationThatCannotHappenIsRefusedWithALogLine) {
  testing::LogCapture log;
  auto a = std::make_shared<Tracing>("a");
  auto b = std::make_shared<Tracing>("b");
  // Shared by the refused calls below and checked at the end: a refusal is reported by the return
  // value and the log, not by running the completion.
  bool completed = false;
  // Not in a window.
  EXPECT_FALSE(root->present(a, true, [&] { completed = true; }));
  EXPECT_TRUE(log.contains("not in the window hierarchy"));
  show();
  ASSERT_TRUE(root->present(a, false));
  // Already presenting.
  EXPECT_FALSE(root->present(b, true, [&] { completed = true; }));
  EXPECT_TRUE(log.contains("which is already presenting"));
  // Already presented elsewhere, or itself.
  EXPECT_FALSE(b->present(a, true));
  EXPECT_FALSE(a->present(a, true));
  EXPECT_FALSE(completed);
  EXPECT_EQ(root->presentedViewController(), a);
  // A refused call must leave no half-made link behind, here on the controller that tried to
  // present a.
  EXPECT_EQ(b->presentingViewController(), nullptr);
}

TEST_F(VCFixture, AlertsNeedAPresenter) {
  show();
  testing::LogCapture log;
  auto alert = AlertController::alertControllerWithTitle("T", "M", AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitle("OK", AlertActionStyle::Default));
  // No presenter has been set in this test, so the alert is refused and the root keeps no link to
  // it.
  EXPECT_FALSE(root->present(alert, true));
  EXPECT_TRUE(log.contains("No presenter"));
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(VCFixture, ScriptedPresenterAnswersAlertsAndPromptsRunTheirHandlerOnce) {
  show();
  auto presenter = std::make_shared<ScriptedPresenter>();
  env.setPresenter(presenter);
  std::vector<std::string> answers;
  auto makePrompt = [&] {
    auto alert = AlertController::alertControllerWithTitle("App", "Your name?", AlertControllerStyle::Alert);
    // The alert owns its action and the action owns this handler, so capturing a shared pointer
    // would form a cycle and the alert would never be freed.
    std::weak_ptr<AlertController> weak = alert;
    alert->addTextFieldWithConfigurationHandler([](TextField& f) { f.setText("default"); });
    alert->addAction(AlertAction::actionWithTitle("OK", AlertActionStyle::Default, [&answers, weak](const AlertAction&) {
      answers.push_back("OK:" + weak.lock()->textFields()[0]->text());
    }));
    alert->addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::Default,
                                                  [&answers](const AlertAction&) { answers.push_back("Cancel"); }));
    return alert;
  };
  // Answered as soon as it shows, with typed text.
  presenter->answerNext("OK", {std::string("typed")});
  ASSERT_TRUE(root->present(makePrompt(), true));
  EXPECT_EQ(answers, (std::vector<std::string>{"OK:typed"}));
  EXPECT_EQ(root->presentedViewController(), nullptr) << "an answered alert is dismissed";
  ASSERT_EQ(presenter->shown().size(), 1u);
  EXPECT_EQ(presenter->shown()[0].message, std::optional<std::string>("Your name?"));
  EXPECT_EQ(presenter->shown()[0].actionTitles, (std::vector<std::string>{"OK", "Cancel"}));
  // The record keeps the text as it was when the alert came up, so it says "default" although the
  // answer was "typed".
  EXPECT_EQ(presenter->shown()[0].textFieldTexts, (std::vector<std::string>{"default"}));
  // Left waiting, then answered by the test; a second answer changes nothing.
  auto alert = makePrompt();
  ASSERT_TRUE(root->present(alert, true));
  EXPECT_EQ(presenter->waiting(), alert);
  EXPECT_EQ(root->presentedViewController(), alert);
  // An unknown title leaves the alert waiting, so the next answer still works. After "OK", both
  // the presenter and a direct performAction on index 1, the Cancel action, are refused.
  EXPECT_FALSE(presenter->answer("Nope"));
  EXPECT_TRUE(presenter->answer("OK"));
  EXPECT_FALSE(presenter->answer("Cancel"));
  EXPECT_FALSE(alert->performAction(1));
  EXPECT_EQ(answers, (std::vector<std::string>{"OK:typed", "OK:default"}));
  EXPECT_EQ(presenter->waiting(), nullptr);
  // One dismissal for each answered prompt, including the one answered while it was being shown.
  EXPECT_EQ(presenter->dismissedCount(), 2u);
  // A handler that dismisses the alert itself does not dismiss anything else.
  auto sheet = std::make_shared<Tracing>("sheet");
  ASSERT_TRUE(root->present(sheet, false));
  auto confirm = AlertController::alertControllerWithTitle("App", "Sure?", AlertControllerStyle::Alert);
  confirm->addAction(AlertAction::actionWithTitle("OK", AlertActionStyle::Default,
                                                  [&](const AlertAction&) { sheet->dismiss(true); }));
  // The handler calls dismiss on sheet, which at that moment presents the alert, so the alert goes
  // away. The dismissal that belongs to answering must not then move up and take sheet off the
  // root.
  ASSERT_TRUE(sheet->present(confirm, true));
  presenter->answer("OK");
  EXPECT_EQ(sheet->presentedViewController(), nullptr);
  EXPECT_EQ(root->presentedViewController(), sheet);
}

TEST(AlertControllerTest, ActionSheetsTakeNoTextFieldsAndOutOfRangeAnswersAreIgnored) {
  testing::LogCapture log;
  auto sheet = AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::ActionSheet);
  sheet->addTextFieldWithConfigurationHandler();
  EXPECT_TRUE(sheet->textFields().empty());
  EXPECT_TRUE(log.contains("Text fields can only be added"));
  // No action exists yet, so index 0 is out of range. Further down the same index is valid but its
  // action is disabled; both are refused, and neither marks the sheet as answered.
  EXPECT_FALSE(sheet->performAction(0));
  auto disabled = AlertAction::actionWithTitle("X", AlertActionStyle::Destructive);
  disabled.setEnabled(false);
  sheet->addAction(disabled);
  EXPECT_FALSE(sheet->performAction(0));
  EXPECT_FALSE(sheet->isAnswered());
}

TEST(ViewTree, MovingNestingAndRefusals) {
  testing::LogCapture log;
  auto a = std::make_shared<View>(makeRect(0, 0, 100, 100));
  auto b = std::make_shared<View>(makeRect(0, 0, 50, 50));
  auto c = std::make_shared<View>(makeRect(0, 0, 10, 10));
  a->addSubview(b);
  b->addSubview(c);
  b->addSubview(a);  // a cycle
  EXPECT_TRUE(log.contains("refusing"));
  c->addSubview(c);
  // The refused calls left the tree as it was: a is still the top, with c below it through b.
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_TRUE(c->isDescendantOfView(a.get()));
  // Moving c to a takes it out of b.
  a->addSubview(c);
  EXPECT_TRUE(b->subviews().empty());
  // Subviews are listed from back to front, so a newly added view comes last, which is also where
  // bringSubviewToFront puts it.
  EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{b, c}));
  a->sendSubviewToBack(c.get());
  EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{c, b}));
  a->bringSubviewToFront(c.get());
  EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{b, c}));
  // Flexible width follows the superview; fixed height stays.
  b->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
  a->setFrame(makeRect(0, 0, 300, 200));
  // The superview grows from 100 to 300 wide, and b takes all of the extra 200: 50 + 200 = 250.
  // Its height stays 50 although the superview's doubles, and c, with no mask set, keeps its size.
  EXPECT_EQ(b->frame().size, (Size{250, 50}));
  EXPECT_EQ(c->frame().size, (Size{10, 10}));
  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_EQ(a->subviews().size(), 1u);
  a->setAlpha(3);
  EXPECT_EQ(a->alpha(), 1);
  // First responder needs a window.
  EXPECT_FALSE(b->becomeFirstResponder());
  auto window = std::make_shared<Window>();
  window->addSubview(a);
  EXPECT_TRUE(b->becomeFirstResponder());
  EXPECT_TRUE(b->isFirstResponder());
  // Removing an ancestor is enough: b leaves the window along with a, so the window must give up b
  // as its first responder.
  a->removeFromSuperview();
  EXPECT_EQ(window->firstResponder(), nullptr);
}

TEST(ViewTree, AnimationsApplyAtOnceAndCompleteAfterTheDuration) {
  // Created before the animation starts, so the wait for the completion runs on the fake clock and
  // the test does not sleep.
  testing::FakeMainClock fake;
  auto v = std::make_shared<View>();
  std::optional<bool> finished;
  View::animateWithDuration(0.2, [&] { v->setAlpha(0); }, [&](bool f) { finished = f; });
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_FALSE(finished.has_value());
  // A power of two, so 0.2 - kTick and kTick add up to exactly 0.2. A step such as 0.001 could
  // leave a rounding error right at the deadline being tested.
  constexpr double kTick = 1.0 / 1024;
  fake.advance(0.2 - kTick);
  EXPECT_FALSE(finished.has_value()) << "completed before the duration";
  fake.advance(kTick);
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(*finished);
  // No completion, negative duration: nothing else happens.
  View::animateWithDuration(-1, [&] { v->setHidden(true); });
  EXPECT_TRUE(v->isHidden());
}

TEST(ViewTree, GestureRecognizersBelongToOneView) {
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  int fired = 0;
  auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer&) { ++fired; });
  press->setMinimumPressDuration(0.45);
  a->addGestureRecognizer(press);
  b->addGestureRecognizer(press);
  EXPECT_TRUE(a->gestureRecognizers().empty());
  EXPECT_EQ(press->view(), b.get());
  press->recognize();
  press->setEnabled(false);
  press->recognize();
  // recognize was called twice, but the second call came after disabling, so the handler ran once.
  EXPECT_EQ(fired, 1);
  // This was the last owner of the view, so the view is destroyed while the recognizer lives on.
  // Its back pointer must then read null and not dangle.
  b.reset();
  EXPECT_EQ(press->view(), nullptr);
}

}  // namespace
}  // namespace platform::uikit
