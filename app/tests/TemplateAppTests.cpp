// A new application made by scripts/new-app, in the real application: its
// first page reaches deviceready, its plugins answer through the page
// modules (the alert is shown with the page's title and answered), and a
// call to a service its config.xml does not name reaches the page's error
// callback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/tests/support/AppUnderTest.h"
#include "platform/testing/Display.h"
#include "platform/testing/LoopbackHttpServer.h"

namespace {

// Makes the application `name` with scripts/new-app in the folder and
// starts it on its first page.
::testing::AssertionResult launchNewApp(apptest::AppUnderTest& application, const platform::testing::TempSandbox& folder,
                                        const std::string& name) {
  const std::filesystem::path bundle = folder.path() / "app";
  const std::string command = std::string("'") + RUVADO_SOURCE_DIR + "/scripts/new-app' '" + name + "' '" +
                              bundle.string() + "' >/dev/null";
  if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << "failed: " << command;
  platform::Bundle::setMain(platform::Bundle(bundle));
  if (!application.launch()) return ::testing::AssertionFailure() << "the application shows no web view";
  if (!application.waitFor("document.getElementById('ready').textContent === 'ready'"))
    return ::testing::AssertionFailure() << "the page never got ready";
  return ::testing::AssertionSuccess();
}

TEST(TemplateAppTest, ANewApplicationRunsItsPageAndSeesBridgeErrors) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::TempSandbox folder;
  platform::testing::LoopbackHttpServer server;
  apptest::AppUnderTest application(server);
  ASSERT_TRUE(launchNewApp(application, folder, "My Notes"));
  EXPECT_EQ(application.evaluate("document.title"), platform::Value("My Notes"));

  ASSERT_TRUE(application.waitFor("window.device && device.available"));
  application.presenter->answerNext("OK");
  application.evaluate("document.getElementById('hello').click()");
  ASSERT_TRUE(application.waitFor("document.getElementById('answer').textContent === 'dismissed'"));
  ASSERT_EQ(application.presenter->shown().size(), 1u);
  const auto& alert = application.presenter->shown()[0];
  EXPECT_EQ(alert.title, std::optional<std::string>("My Notes"));
  EXPECT_EQ(alert.message, std::optional<std::string>("Hello from My Notes on Linux"));
  EXPECT_EQ(alert.actionTitles, (std::vector<std::string>{"OK"}));

  application.evaluate("document.getElementById('broken').click()");
  ASSERT_TRUE(application.waitFor("document.getElementById('error').textContent !== ''"));
  EXPECT_EQ(application.evaluate("document.getElementById('error').textContent"),
            platform::Value("failed: class not found"));
  application.quit();
}

TEST(TemplateAppTest, APageThatSendsAnArgumentOfTheWrongKindHearsWhichOnItsErrorCallback) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::TempSandbox folder;
  platform::testing::LoopbackHttpServer server;
  apptest::AppUnderTest application(server);
  ASSERT_TRUE(launchNewApp(application, folder, "Kinds"));
  ASSERT_TRUE(application.waitFor("window.device && device.available"));
  // Each call is posted as the page's bridge posts it. NaN and the
  // infinities do not survive the page's message (they arrive as null), so
  // they read as an absent argument does: the badge's 0, one beep that
  // answers nothing.
  application.evaluate(R"(
    window.heard = [];
    (function () {
      var exec = ruvado.require('ruvado/exec');
      var calls = [
        ['Badge', 'set', ['7abc']],
        ['Badge', 'set', [Infinity]],
        ['Notification', 'beep', [NaN]],
        ['Notification', 'confirm', ['Sure?', 'Q', ['Yes', {label: 'No'}]]],
        ['Calendar', 'createEventWithOptions', [{title: 'Lunch', startTime: 'tomorrow', endTime: null}]],
        ['Calendar', 'createEventWithOptions', [{title: 'Lunch', startTime: 0, endTime: 3600000,
          options: {recurrence: 'daily', recurrenceInterval: -1}}]],
        ['Contacts', 'remove', ['1abc']],
        ['InAppBrowser', 'open', [42, '_blank', '']],
        ['Badge', 'get', []]
      ];
      calls.forEach(function (c, i) {
        exec(function (m) { heard[i] = (heard[i] ? heard[i] + ' and again ' : '') + 'success: ' + JSON.stringify(m); },
             function (m) { heard[i] = (heard[i] ? heard[i] + ' and again ' : '') + 'error: ' + m; },
             c[0], c[1], c[2]);
      });
    })();
  )");
  ASSERT_TRUE(application.waitFor("heard.length === 9 && heard.filter(function (h) { return h; }).length === 8"));
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(application.evaluate("JSON.stringify(heard)").stringValue(),
            std::string(R"(["error: argument 0 must be a number",)"
                        R"("success: 0",)"
                        R"(null,)"
                        R"("error: argument 2[1] must be a string",)"
                        R"("error: argument 0.startTime must be a number",)"
                        R"("error: argument 0.options.recurrenceInterval must be a whole number from 0 to 2147483647",)"
                        R"("error: argument 0 must be a number",)"
                        R"("error: argument 0 must be a string",)"
                        R"("success: 0"])"));
  EXPECT_TRUE(application.presenter->shown().empty()) << "no dialog for the refused confirm";
  application.quit();
}

}  // namespace
