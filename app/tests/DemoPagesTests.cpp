// The demo bundle's pages in the real application with the real plugins:
// contacts and calendar pages show each answer right beside the button
// that asked for it, and the built-in plugins page shows the launch screen
// over the page and hides it again.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "app/tests/support/AppUnderTest.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/testing/Display.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/uikit/View.h"

namespace {

// Drives the demo bundle's pages by running scripts in a launched application and reading back the
// text they leave. Each test first calls open(), which returns once the page's button has its
// handler, and then click(), which presses a button and hands back the answer for comparison. The
// server is declared before the application that is built on it, so it is constructed first and
// destroyed last. Steps inside a test build on each other: a find or remove sees what the save or
// create before it left behind.
class DemoPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::displayAvailable()) GTEST_SKIP() << "no display";
    application_ = std::make_unique<apptest::AppUnderTest>(server_);
    ASSERT_TRUE(application_->launch()) << "the application shows no web view";
    ASSERT_TRUE(waitFor("document.getElementById('ready').textContent === 'ready'"));
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped, and then no application was made, so the pointer
    // can still be null here.
    if (application_) application_->quit();
  }
  platform::Value evaluate(const std::string& script) { return application_->evaluate(script); }
  bool waitFor(const std::string& expression) { return application_->waitFor(expression); }

  void open(const std::string& page) {
    evaluate("location.href = '" + page + "'");
    // The page being left is itself 'complete' until the navigation takes hold, so readyState
    // alone could pass on the old page; the pathname ties the wait to the new one.
    ASSERT_TRUE(waitFor("location.pathname === '/" + page + "' && document.readyState === 'complete'"));
    // deviceready has run once the buttons have their handlers.
    ASSERT_TRUE(waitFor("document.querySelector('button').onclick"));
  }
  // Clicks the button and gives the answer shown beside it, checking that
  // it is the element right after the button.
  std::string click(const std::string& id) {
    evaluate("document.getElementById('" + id + "').click()");
    const std::string answer = "document.getElementById('" + id + "-answer')";
    // Text other than '…' counts as the answer. When a button is pressed a second time, the
    // earlier answer would end this wait at once unless the page has put the '…' back by then. The
    // check is an EXPECT because ASSERT macros need a function returning void.
    EXPECT_TRUE(waitFor(answer + " && " + answer + ".textContent !== '…'")) << id << " shows no answer";
    EXPECT_EQ(evaluate("document.getElementById('" + id + "').nextElementSibling === " + answer),
              platform::Value(true))
        << id << "'s answer is not beside it";
    // A missing answer element gives an empty string, so the caller's comparison fails with
    // readable text instead of the script throwing.
    return evaluate(answer + " ? " + answer + ".textContent : ''").stringValue();
  }

  platform::testing::LoopbackHttpServer server_;
  std::unique_ptr<apptest::AppUnderTest> application_;
};

TEST_F(DemoPagesTest, TheContactsPageSavesFindsAndRemovesBesideEachButton) {
  open("contacts.html");
  const std::string saved = click("save");
  // regex_match has to cover the whole answer, hence the .* between the names; the family name
  // must come before the given name in the JSON.
  EXPECT_TRUE(std::regex_match(saved, std::regex(R"(answered \{.*"familyName":"Lovelace".*"givenName":"Ada".*\})")))
      << saved;
  EXPECT_NE(saved.find(R"("value":"+44 20 7946 0018")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("value":"ada@example.org")"), std::string::npos) << saved;
  EXPECT_EQ(click("find"), R"(answered ["Ada Lovelace"])");
  // A filter that matches nobody while the contact is still saved shows that find really filters.
  evaluate("document.getElementById('filter').value = 'nobody'");
  EXPECT_EQ(click("find"), "answered []");
  EXPECT_EQ(click("remove"), "answered null");
  EXPECT_EQ(click("remove"), R"(failed: "nothing saved yet")");
  // Back to a filter that fits the removed contact, so the empty list that follows comes from the
  // removal and not from 'nobody'.
  evaluate("document.getElementById('filter').value = 'ada'");
  EXPECT_EQ(click("find"), "answered []");
}

TEST_F(DemoPagesTest, TheCalendarPageCreatesFindsListsAndDeletesBesideEachButton) {
  open("calendar.html");
  const std::string created = click("create");
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(answered "[^"]+")"))) << created;
  const std::string found = click("find");
  // The day is left open, while title, place and the noon start are fixed.
  EXPECT_TRUE(std::regex_match(
      found, std::regex(R"(answered \["Team lunch at Canteen, \d{4}-\d\d-\d\d 12:00:00"\])")))
      << found;
  EXPECT_EQ(click("range"), R"(answered ["Team lunch"])");
  const std::string calendars = click("calendars");
  EXPECT_TRUE(std::regex_match(calendars, std::regex(R"(answered \[\{"id":"[^"]+","name":"Calendar","type":"Local"\}\])")))
      << calendars;
  const std::string removed = click("remove");
  // rfind with position 0 looks at the start of the string alone, so this is a prefix test: the
  // rest of the answer may vary.
  EXPECT_EQ(removed.rfind("answered", 0), 0u) << removed;
  EXPECT_EQ(click("range"), "answered []");
  EXPECT_EQ(click("remove"), R"(failed: "nothing created yet")");
}

TEST_F(DemoPagesTest, ThePluginsPageShowsTheLaunchScreenAndHidesItAgain) {
  open("plugins.html");
  auto launch = application_->delegate->viewController()->launchView();
  ASSERT_TRUE(launch);
  // The launch screen that covered the start fades out once the page has loaded.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return launch->alpha() == 0.0; }, 5)) << "the start never uncovered";
  EXPECT_EQ(click("launch"), "launch screen shown; it hides in 2 s");
  // The answer text can appear while the view is still fading in, so the alpha is polled until it
  // is exactly 1; a half-faded view does not pass.
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return launch->alpha() == 1.0; }, 5)) << "never fully shown";
  // The same element gets a second text later; click() returned with the first one.
  EXPECT_TRUE(waitFor("document.getElementById('launch-answer').textContent === 'launch screen hidden'"));
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return launch->alpha() == 0.0; }, 5)) << "never hidden";
}

TEST_F(DemoPagesTest, TheDevicePageShowsAnAnswerBesideItsButton) {
  open("device.html");
  const std::string answer = click("device");
  EXPECT_TRUE(std::regex_match(answer, std::regex(R"(Device\.getDeviceInfo\(\[\]\) answered \{.*"platform":"Linux".*\})")))
      << answer;
}

}  // namespace
