// A new application made by scripts/new-app, in the real application: its
// first page reaches deviceready, its plugins answer through the page
// modules (the alert is shown with the page's title and answered), and a
// call to a service its config.xml does not name reaches the page's error
// callback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/tests/AppUnderTest.h"
#include "platform/testing/Display.h"
#include "platform/testing/LoopbackHttpServer.h"

namespace {

TEST(TemplateAppTest, ANewApplicationRunsItsPageAndSeesBridgeErrors) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::TempSandbox folder;
  const std::filesystem::path bundle = folder.path() / "notes";
  const std::string command = std::string("'") + RUVADO_SOURCE_DIR + "/scripts/new-app' 'My Notes' '" +
                              bundle.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  platform::testing::LoopbackHttpServer server;
  apptest::AppUnderTest application(server);
  platform::Bundle::setMain(platform::Bundle(bundle));
  ASSERT_TRUE(application.launch()) << "the application shows no web view";
  ASSERT_TRUE(application.waitFor("document.getElementById('ready').textContent === 'ready'"));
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

}  // namespace
