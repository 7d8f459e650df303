#include <cmath>
#include <fstream>

#include "Plugins/ruvado-plugin-dialogs/RVDNotification.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/media/RecordingSoundPlayer.h"
#include "platform/testing/LogCapture.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

using namespace ruvado_plugin_test;
using platform::Value;
namespace uikit = platform::uikit;

namespace {

// root_ is the controller the dialogs go on: a test follows presentedViewController() from it to
// see which dialogs are open and in what order.
class DialogsTest : public PluginTest {
 protected:
  // The base set-up comes first because the steps below use env_ and bundle(), which this fixture
  // does not define itself.
  void SetUp() override {
    PluginTest::SetUp();
    presenter_ = std::make_shared<uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
    player_ = std::make_shared<platform::media::RecordingSoundPlayer>();
    env_.setSoundPlayer(player_);
    std::filesystem::create_directories(bundle() / "RVDNotification.bundle");
    // Four letters stand in for a sound: the recording player's list of paths is compared, not
    // what the file holds.
    std::ofstream(bundle() / "RVDNotification.bundle" / "beep.wav") << "RIFF";
    showWindow();
    usePlugin<RVDNotification>("Notification", "RVDNotification");
  }
  // The expectation does not stop the function, so clear() still runs after a failure and one
  // leftover dialog cannot make the following tests fail too.
  void TearDown() override {
    PluginTest::TearDown();
    window_.reset();
    EXPECT_TRUE(RVDNotification::alertList().empty());
    RVDNotification::alertList().clear();
  }
  // Also called in the middle of a test: it replaces the window and root_ after a row has taken
  // the window away.
  void showWindow() {
    window_ = std::make_shared<uikit::Window>();
    root_ = std::make_shared<uikit::ViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }

  // Shared with env_, so a test can script answers on the same object the plugin's dialogs are
  // presented through.
  std::shared_ptr<uikit::ScriptedPresenter> presenter_;
  std::shared_ptr<platform::media::RecordingSoundPlayer> player_;
  std::shared_ptr<uikit::Window> window_;
  std::shared_ptr<uikit::ViewController> root_;
};

using Texts = std::vector<std::optional<std::string>>;

// All rows run against one plugin and one presenter, so the results add up: after row n there are
// n answers and n shown dialogs, and back() is the one belonging to the row.
TEST_F(DialogsTest, AnswersWithTheButtonIndexAndThePromptsText) {
  struct Row {
    const char* name;
    const char* action;
    platform::Array arguments;
    std::vector<std::string> labelsShown;
    std::vector<std::string> fieldsShown;
    // Title of the button to tap; its 1-based place in labelsShown is the index expected in the
    // answer, so "C" of A, B, C gives 3.
    const char* tap;
    // Texts put into the fields before the tap. Left empty, the field keeps its default, which is
    // why the Cancel row still answers "Ann".
    Texts typed;
    // The message as JSON text: a bare number for alert and confirm, an object with the field's
    // text for prompt.
    std::string answer;
  } rows[] = {
      {"alert", "alert", {Value("Saved"), Value("Note"), Value("Fine")}, {"Fine"}, {}, "Fine", {}, "1"},
      {"confirm, third button", "confirm", {Value("Sure?"), Value("Q"), Value(platform::Array{Value("A"), Value("B"), Value("C")})},
       {"A", "B", "C"}, {}, "C", {}, "3"},
      {"prompt, OK after typing", "prompt",
       {Value("Name?"), Value("Q"), Value(platform::Array{Value("Cancel"), Value("OK")}), Value("Ann")},
       {"Cancel", "OK"}, {"Ann"}, "OK", {"Bob"}, "{\"buttonIndex\":2,\"input1\":\"Bob\"}"},
      {"prompt, Cancel keeps the text", "prompt",
       {Value("Name?"), Value("Q"), Value(platform::Array{Value("Cancel"), Value("OK")}), Value("Ann")},
       {"Cancel", "OK"}, {"Ann"}, "Cancel", {}, "{\"buttonIndex\":1,\"input1\":\"Ann\"}"},
      {"prompt without a default text", "prompt", {Value("Name?"), Value(), Value(platform::Array{Value("OK")})},
       {"OK"}, {""}, "OK", {}, "{\"buttonIndex\":1,\"input1\":\"\"}"},
      {"labels that are numbers", "confirm", {Value("Pick"), Value("Q"), Value(platform::Array{Value(1), Value("Two")})},
       {"1", "Two"}, {}, "Two", {}, "2"},
      // No usable label: the one button "OK", so that the dialog can be answered.
      {"alert without a label", "alert", {Value("Saved"), Value("Note")}, {"OK"}, {}, "OK", {}, "1"},
      {"alert with a null label", "alert", {Value("Saved"), Value("Note"), Value()}, {"OK"}, {}, "OK", {}, "1"},
      {"alert with an empty label", "alert", {Value("Saved"), Value("Note"), Value("")}, {"OK"}, {}, "OK", {}, "1"},
      {"confirm with no labels", "confirm", {Value("Sure?"), Value("Q"), Value(platform::Array{})}, {"OK"}, {}, "OK", {}, "1"},
      {"confirm without a list", "confirm", {Value("Sure?")}, {"OK"}, {}, "OK", {}, "1"},
      {"confirm with a text for a list", "confirm", {Value("Sure?"), Value("Q"), Value("Yes,No")}, {"OK"}, {}, "OK",
       {}, "1"},
      {"prompt with a dictionary for a list", "prompt",
       {Value("Name?"), Value("Q"), Value(platform::Dictionary{{"a", Value("b")}}), Value("x")}, {"OK"}, {"x"}, "OK",
       {}, "{\"buttonIndex\":1,\"input1\":\"x\"}"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "Notification" + std::to_string(++n);
    // Scripted before the command is sent, so that the answer is ready when the dialog is
    // presented.
    presenter_->answerNext(row.tap, row.typed);
    call(id, row.action, row.arguments);
    auto all = answers(n);
    // An assertion rather than an expectation, since back() below needs at least one element.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n)) << row.name;
    EXPECT_EQ(all.back(), callbackFor(id, 1, row.answer)) << row.name;
    ASSERT_EQ(presenter_->shown().size(), static_cast<std::size_t>(n)) << row.name;
    EXPECT_EQ(presenter_->shown().back().actionTitles, row.labelsShown) << row.name;
    EXPECT_EQ(presenter_->shown().back().textFieldTexts, row.fieldsShown) << row.name;
    EXPECT_EQ(root_->presentedViewController(), nullptr) << row.name << ": the answered dialog is gone";
  }
  // The first row passed "Saved" and then "Note": the message comes before the title in the
  // arguments.
  EXPECT_EQ(presenter_->shown()[0].title, std::optional<std::string>("Note"));
  EXPECT_EQ(presenter_->shown()[0].message, std::optional<std::string>("Saved"));
}

// No answer is scripted here, so both dialogs stay open until the test taps them.
TEST_F(DialogsTest, StackedDialogsEachAnswerTheirOwnCallback) {
  call("Notification1", "alert", {Value("first"), Value("One"), Value("OK")});
  call("Notification2", "confirm", {Value("second"), Value("Two"), Value(platform::Array{Value("No"), Value("Yes")})});
  // Lets both presentations finish; that, not the tap, is what takes a dialog off the list.
  platform::dispatch::runUntilIdle();
  // The second is presented over the first; neither waits in the list.
  auto first = std::dynamic_pointer_cast<uikit::AlertController>(root_->presentedViewController());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->alertTitle(), std::optional<std::string>("One"));
  auto second = std::dynamic_pointer_cast<uikit::AlertController>(first->presentedViewController());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->alertTitle(), std::optional<std::string>("Two"));
  EXPECT_TRUE(RVDNotification::alertList().empty());
  EXPECT_EQ(answerCount(), 0u);

  // The upper dialog is tapped first, so its answer arrives first although it was asked for
  // second. "Yes" is the second label, hence the index 2.
  ASSERT_TRUE(presenter_->answer("Yes"));
  EXPECT_EQ(answers(1), (std::vector<std::string>{callbackFor("Notification2", 1, "2")}));
  ASSERT_TRUE(presenter_->answer("OK"));
  EXPECT_EQ(answers(2), (std::vector<std::string>{callbackFor("Notification2", 1, "2"),
                                                   callbackFor("Notification1", 1, "1")}));
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// Each row breaks one thing a presentation needs, loses a dialog to it, repairs it and shows that
// the next dialog still gets through.
TEST_F(DialogsTest, ADialogThatCannotBePresentedIsDroppedAndLaterDialogsStillShow) {
  struct Row {
    const char* name;
    std::function<void()> breakPresentation;
  } rows[] = {
      {"no window", [this] { window_.reset(); }},
      // Back to the process's presenter, and a test process has none.
      {"no presenter", [this] { env_.setPresenter(nullptr); }},
  };
  int n = 0;
  for (const auto& row : rows) {
    platform::testing::LogCapture log;
    row.breakPresentation();
    // n grows only further down, so the lost dialogs are Lost0 and Lost1 and the good ones
    // Notification1 and Notification2. Expecting exactly n answers later also proves that a lost
    // dialog sends none.
    call("Lost" + std::to_string(n), "alert", {Value("lost"), Value("Lost"), Value("OK")});
    EXPECT_TRUE(log.contains("RVDNotification: the dialog \"Lost\" could not be presented and is dropped")) << row.name;
    EXPECT_TRUE(RVDNotification::alertList().empty()) << row.name;

    // Both repairs are made whichever row is running; the one that was not needed changes nothing
    // for the check.
    showWindow();
    env_.setPresenter(presenter_);
    presenter_->answerNext("OK");
    const std::string id = "Notification" + std::to_string(++n);
    call(id, "alert", {Value("shown"), Value("Shown"), Value("OK")});
    auto all = answers(static_cast<std::size_t>(n));
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n)) << row.name;
    EXPECT_EQ(all.back(), callbackFor(id, 1, "1")) << row.name;
  }
  // The title comes from the page: the log line carries it cut.
  platform::testing::LogCapture log;
  window_.reset();
  // Of the 3000 letters the log line keeps the first 1024 and marks the cut with "[...]".
  call("Long", "alert", {Value("lost"), Value(std::string(3000, 't')), Value("OK")});
  EXPECT_TRUE(log.contains("the dialog \"" + std::string(1024, 't') + "[...]\" could not be presented")) << log.lines().size();
}

// The dialog outlives the plugin that asked for it: the tap must still work and close it, while no
// script may be sent to the page.
TEST_F(DialogsTest, TheAnswerOfADialogWhosePluginIsGoneIsNotSent) {
  call("Notification1", "alert", {Value("m"), Value("t"), Value("OK")});
  // Held on its own so that its script count can still be read once the host is gone.
  auto engine = host_->engine;
  // A weak pointer, since a shared one would itself keep the plugin alive and defeat the test.
  std::weak_ptr<RVDPlugin> plugin = host_->registry->pluginObject("RVDNotification");
  host_.reset();  // the view controller and its plugins go away
  platform::dispatch::runUntilIdle();
  ASSERT_TRUE(plugin.expired());
  EXPECT_TRUE(presenter_->answer("OK"));
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(engine->scriptCount(), 0u);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// sounds counts the requests made to the player, including those it could not play, and bells the
// display's bell. With no audio output a count of 2 therefore expects 2 sounds and 2 bells.
TEST_F(DialogsTest, BeepSoundsCountTimesAndAnswersNothing) {
  struct Row {
    const char* name;
    platform::Array arguments;
    bool soundPlays;
    bool soundInBundle;
    std::size_t sounds;
    int bells;
  } rows[] = {
      {"three", {Value(3)}, true, true, 3, 0},
      {"three as text", {Value("3")}, true, true, 3, 0},
      {"zero", {Value(0)}, true, true, 1, 0},
      {"negative", {Value(-2)}, true, true, 1, 0},
      {"smallest 32-bit count", {Value(-2147483648LL)}, true, true, 1, 0},
      {"far below 32 bits", {Value(-1e30)}, true, true, 1, 0},
      {"no count", {}, true, true, 1, 0},
      {"null count", {Value()}, true, true, 1, 0},
      {"no audio output: the bell each time", {Value(2)}, false, true, 2, 2},
      {"no sound in the bundle: the bell each time", {Value(2)}, true, false, 0, 2},
  };
  for (const auto& row : rows) {
    // A new player for each row, so both counts start from zero.
    player_ = std::make_shared<platform::media::RecordingSoundPlayer>();
    player_->setPlays(row.soundPlays);
    env_.setSoundPlayer(player_);
    // The removal is not undone, so a row without the bundle's sound has to stay last.
    if (!row.soundInBundle) std::filesystem::remove_all(bundle() / "RVDNotification.bundle");
    call("Notification1", "beep", row.arguments);
    // Waits until the expected total is reached, 2 + 2 = 4 in the row without audio output; the
    // idle run after it gives a surplus sound the chance to show up and fail the exact comparison.
    platform::dispatch::runUntil([&] { return player_->played().size() + player_->bells() >= row.sounds + row.bells; }, 5);
    platform::dispatch::runUntilIdle();
    EXPECT_EQ(player_->played().size(), row.sounds) << row.name;
    EXPECT_EQ(player_->bells(), row.bells) << row.name;
    // The row without a sound file plays nothing, so there is no first path to compare.
    if (!player_->played().empty()) {
      EXPECT_EQ(player_->played()[0], bundle() / "RVDNotification.bundle" / "beep.wav") << row.name;
    }
  }
  EXPECT_EQ(answerCount(), 0u);
}

// Each row gives the action, its arguments and the expected error text. An element inside a list
// is named by both places: for the labels A and an object, the fault is at "argument 2[1]". For
// beep the whole text has to be a number: "7abc" is refused where "3" is accepted.
TEST_F(DialogsTest, ArgumentsOfTheWrongKindAreAnsweredAsErrorsAndNothingIsShownOrPlayed) {
  using platform::Array;
  using platform::Dictionary;
  const Array labels{Value("OK")};
  expectWrongKindsAnswered({
      {"alert: an object for the message", "alert", {Value(Dictionary{{"text", Value("hi")}}), Value("T"), Value("OK")},
       "argument 0 must be a string"},
      {"alert: a list for the title", "alert", {Value("m"), Value(Array{Value("T")}), Value("OK")},
       "argument 1 must be a string"},
      {"alert: an object for the label", "alert", {Value("m"), Value("T"), Value(Dictionary{})},
       "argument 2 must be a string"},
      {"confirm: an object among the labels", "confirm", {Value("m"), Value("T"), Value(Array{Value("A"), Value(Dictionary{})})},
       "argument 2[1] must be a string"},
      {"confirm: a list among the labels", "confirm", {Value("m"), Value("T"), Value(Array{Value(Array{Value("A")})})},
       "argument 2[0] must be a string"},
      {"prompt: a list for the default text", "prompt", {Value("m"), Value("T"), Value(labels), Value(Array{})},
       "argument 3 must be a string"},
      {"prompt: NaN for the message", "prompt", {Value(std::nan("")), Value("T"), Value(labels), Value("x")},
       "argument 0 must be a string"},
      {"beep: a text that only starts with a number", "beep", {Value("7abc")}, "argument 0 must be a number"},
      {"beep: a word", "beep", {Value("three")}, "argument 0 must be a number"},
      {"beep: an empty text", "beep", {Value("")}, "argument 0 must be a number"},
      {"beep: a list", "beep", {Value(Array{Value(3)})}, "argument 0 must be a number"},
      {"beep: an object", "beep", {Value(Dictionary{{"times", Value(3)}})}, "argument 0 must be a number"},
      {"beep: NaN", "beep", {Value(std::nan(""))}, "argument 0 must be a number"},
      {"beep: infinity", "beep", {Value(HUGE_VAL)}, "argument 0 must be a number"},
  });
  // Anything wrongly queued would run now, so the empty lists below mean that nothing was started
  // at all.
  platform::dispatch::runUntilIdle();
  EXPECT_TRUE(presenter_->shown().empty());
  EXPECT_TRUE(RVDNotification::alertList().empty());
  EXPECT_TRUE(player_->played().empty());
  EXPECT_EQ(player_->bells(), 0);
}

TEST_F(DialogsTest, ACountBeyond32BitsIsHeldAtTheLimitInsteadOfWrapping) {
  // 2^32 + 2 would wrap to 2; held at the limit it keeps sounding.
  player_->setHolds(true);
  call("Notification1", "beep", {Value(4294967298.0)});
  // Four rounds are enough: a count wrapped to 2 would fail in the third. In round k exactly k
  // sounds have started, which also shows that the next one waits for the end of the one before.
  for (std::size_t sounded = 1; sounded <= 4; ++sounded) {
    platform::dispatch::runUntilIdle();
    ASSERT_EQ(player_->played().size(), sounded);
    ASSERT_TRUE(player_->finishHeld());
  }
}

}  // namespace
