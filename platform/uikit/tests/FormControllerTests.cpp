/*
 * Checks how a form shown from a root view controller gets edited, answered, refused or cancelled,
 * depending on the presenter installed. The fixture makes a new form on each call, and its
 * completion appends one "action:title:id" string to a list, so a test can read off which action
 * ran and what the fields held then. The first test answers one form while it is being presented
 * and another while it waits. The second covers having no presenter and having one that implements
 * just the alert calls.
 */
#include "platform/uikit/FormController.h"

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {
namespace {

struct FormTest : ::testing::Test {
  std::shared_ptr<Window> window = std::make_shared<Window>(makeRect(0, 0, 320, 480));
  std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
  std::vector<std::string> answers;
  void SetUp() override {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  platform::testing::ScopedEnvironment env;
  std::shared_ptr<FormController> form() {
    auto screen = FormController::formWithKind("form", "Edit");
    screen->addField({"title", "Title", "Lunch", true});
    screen->addField({"id", "Identifier", "42", false});
    screen->addAction("Cancel");
    screen->addAction("Save");
    // Fields are read by position, so the order of the addField calls above matters. The callback
    // captures the fixture, which therefore has to outlive the form.
    screen->setCompletion([this](const std::string& action, const std::vector<FormField>& fields) {
      answers.push_back(action + ":" + fields[0].value + ":" + fields[1].value);
    });
    return screen;
  }
};

TEST_F(FormTest, TheScriptedPresenterEditsAndAnswersEachFormOnce) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  env.setPresenter(presenter);
  // Answered as it shows; a read-only field keeps its value.
  presenter->answerNextForm("Save", {{"title", "Dinner"}, {"id", "7"}});
  // The queued answer is used up inside present. The title takes "Dinner", while the "7" meant for
  // the read-only id is dropped and 42 stays.
  ASSERT_TRUE(root->present(form(), true));
  EXPECT_EQ(answers, (std::vector<std::string>{"Save:Dinner:42"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  ASSERT_EQ(presenter->shownForms().size(), 1u);
  EXPECT_EQ(presenter->shownForms()[0].kind, "form");
  // The record holds the values from before the scripted edit, hence "Lunch" and not "Dinner".
  EXPECT_EQ(presenter->shownForms()[0].fields[0].value, "Lunch");
  EXPECT_EQ(presenter->shownForms()[0].actions, (std::vector<std::string>{"Cancel", "Save"}));

  // Left waiting, then answered; an unknown action or a second answer does nothing.
  auto screen = form();
  ASSERT_TRUE(root->present(screen, true));
  EXPECT_EQ(presenter->waitingForm(), screen);
  EXPECT_FALSE(presenter->answerForm("Delete"));
  EXPECT_TRUE(presenter->answerForm("Cancel"));
  // Goes to the form directly, past the presenter, so the form itself must refuse the second
  // answer.
  EXPECT_FALSE(screen->performAction("Save"));
  EXPECT_EQ(answers.back(), "Cancel:Lunch:42");
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(presenter->waitingForm(), nullptr);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(FormTest, WithoutAWayToShowItAFormIsNotPresentedOrIsCancelled) {
  testing::LogCapture log;
  EXPECT_FALSE(root->present(form(), true));
  EXPECT_TRUE(log.contains("No presenter can show the form"));
  EXPECT_TRUE(answers.empty());

  // A presenter that only knows alerts answers with the cancel action.
  struct AlertsOnly : Presenter {
    void presentAlert(const std::shared_ptr<AlertController>&) override {}
    void dismissAlert(const AlertController&) override {}
  };
  env.setPresenter(std::make_shared<AlertsOnly>());
  auto screen = form();
  // Makes "Save" the cancel action, so the expected answer shows that the setting is used rather
  // than the button titled "Cancel".
  screen->setCancelAction("Save");
  root->present(screen, true);
  EXPECT_EQ(answers, (std::vector<std::string>{"Save:Lunch:42"}));
  EXPECT_TRUE(log.contains("cannot show the form \"Edit\""));
}

}  // namespace
}  // namespace platform::uikit
