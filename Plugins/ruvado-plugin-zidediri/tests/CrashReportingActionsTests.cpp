// The crash reporting actions: refusals while the plugin's switch is off,
// JavaScript errors recorded as reports with their frames, keys, user id
// and log lines, reports across a restart, and a requested crash that
// ends the process and is known at the next launch.

#include <signal.h>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginSetup.h"
#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriServiceActionsSupport.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

using namespace zidediri_test;

namespace {

using platform::Array;

class CrashReportingActionsTest : public ZidediriServicesTest {
 protected:
  // The newest report, as JSON without its time and empty sections, or "none".
  std::string lastReport() {
    auto reports = crash_->reports();
    if (reports.empty()) return "none";
    Dictionary report = reports.back();
    report.erase("time");
    for (const char* section : {"customKeys", "logs"}) {
      auto it = report.find(section);
      if (it != report.end() && it->second.size() == 0) report.erase(it);
    }
    return AnalyticsRecorder::json(Value(report));
  }
};

TEST_F(CrashReportingActionsTest, WithTheSwitchOffEveryActionRefusesAndRecordsNothing) {
  auto p = start();
  // The plugin's own switch decides, not the reporter's (which stays on).
  p->setPreferenceFlag(kZidediriCrashReportingCollectionEnabled, false);
  ASSERT_TRUE(crash_->isCrashReportingCollectionEnabled());
  struct Row {
    const char* action;
    Array arguments;
    const char* refusal;
  } rows[] = {
      {"didCrashOnPreviousExecution", {}, "Cannot query didCrashOnPreviousExecution - CrashReporting collection is disabled"},
      {"logError", {Value("boom")}, "Cannot log error - CrashReporting collection is disabled"},
      {"logError", {Value("boom"), Value(Array{})}, "Cannot log error - CrashReporting collection is disabled"},
      // The switch is asked before the message is looked at.
      {"logError", {Value()}, "Cannot log error - CrashReporting collection is disabled"},
      {"logMessage", {Value("hello")}, "Cannot log message - CrashReporting collection is disabled"},
      {"setCrashReportingCustomKey", {Value("k"), Value("v")},
       "Cannot set custom key/valuee - CrashReporting collection is disabled"},
      {"setCrashReportingUserId", {Value("u-1")}, "Cannot set user ID - CrashReporting collection is disabled"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "R" + std::to_string(++n);
    EXPECT_EQ(ask(id, row.action, row.arguments),
              callbackFor(id, 9, AnalyticsRecorder::json(Value(std::string(row.refusal)))))
        << row.action;
  }
  // Nothing reached the reporter: a report made now carries no key, user
  // id or log line of the refused calls.
  EXPECT_TRUE(crash_->reports().empty());
  crash_->recordError(platform::Error{"probe", 0, "", ""});
  EXPECT_EQ(lastReport(), R"({"error":{"code":0,"domain":"probe","userInfo":{}},"kind":"error"})");
}

TEST_F(CrashReportingActionsTest, JavascriptErrorsAreRecordedAsReports) {
  start();
  const std::string emptyArray = "\"index 0 beyond bounds for empty array\"";
  auto frame = [](std::optional<Value> function, std::optional<Value> file, std::optional<Value> line) {
    Dictionary d;
    if (function) d["functionName"] = *function;
    if (file) d["fileName"] = *file;
    if (line) d["lineNumber"] = *line;
    return Value(d);
  };
  struct Row {
    const char* what;
    Array arguments;
    int status;
    std::string message;
    std::string report;  // the newest report afterwards ("same" when none was added)
  } rows[] = {
      {"message only: an error whose domain is the message", {Value("TypeError: x is undefined")}, 1, "null",
       R"({"error":{"code":0,"domain":"TypeError: x is undefined","userInfo":{}},"kind":"error"})"},
      {"an empty message is still a message", {Value("")}, 1, "null",
       R"({"error":{"code":0,"domain":"","userInfo":{}},"kind":"error"})"},
      {"frames in order; a textual line number; missing parts",
       {Value("boom"), Value(Array{frame(Value("f"), Value("app.js"), Value("42")),
                                   frame(Value("g"), std::nullopt, Value(7)),
                                   frame(std::nullopt, Value("lib.js"), std::nullopt)})},
       1, "null",
       R"({"exception":{"frames":[{"file":"app.js","line":42,"symbol":"f"},{"line":7,"symbol":"g"},)"
       R"({"file":"lib.js","line":0}],"name":"Uncaught Javascript exception","reason":"boom"},"kind":"exception"})"},
      {"an empty list: an exception without frames", {Value("boom"), Value(Array{})}, 1, "null",
       R"({"exception":{"frames":[],"name":"Uncaught Javascript exception","reason":"boom"},"kind":"exception"})"},
      {"a null message", {Value()}, 9, "\"Cannot log error - error message is empty\"", "same"},
      {"no message at all", {}, 9, emptyArray, "same"},
      {"frames that are not a list", {Value("boom"), Value()}, 9, "\"The stack frames must be an array\"", "same"},
      {"a frame that is not an object", {Value("boom"), Value(Array{Value(3)})}, 9,
       "\"A stack frame must be an object\"", "same"},
  };
  int n = 0;
  std::string previous = "none";
  for (const auto& row : rows) {
    const std::string id = "E" + std::to_string(++n);
    EXPECT_EQ(ask(id, "logError", row.arguments), callbackFor(id, row.status, row.message)) << row.what;
    const std::string report = lastReport();
    EXPECT_EQ(report, row.report == "same" ? previous : row.report) << row.what;
    previous = report;
  }
}

TEST_F(CrashReportingActionsTest, KeysUserIdAndLogLinesGoWithTheNextReportAndSurviveARestart) {
  start();
  struct Row {
    const char* action;
    Array arguments;
    int status;
    std::string message;
  } rows[] = {
      {"setCrashReportingCustomKey", {Value("level"), Value(3)}, 1, "null"},
      {"setCrashReportingCustomKey", {Value("paid"), Value(true)}, 1, "null"},
      {"setCrashReportingCustomKey", {Value("theme")}, 1, "null"},          // value missing: ""
      {"setCrashReportingCustomKey", {Value(), Value("keyless")}, 1, "null"},  // key null: ""
      {"setCrashReportingUserId", {Value("user-7")}, 1, "null"},
      {"setCrashReportingUserId", {}, 9, "\"index 0 beyond bounds for empty array\""},
      // The page's text is never a format.
      {"logMessage", {Value("50% done %s %n")}, 1, "null"},
      {"logMessage", {}, 1, "null"},
      {"logError", {Value("late failure")}, 1, "null"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "K" + std::to_string(++n);
    EXPECT_EQ(ask(id, row.action, row.arguments), callbackFor(id, row.status, row.message)) << row.action << n;
  }
  const std::string expected =
      R"({"customKeys":{"":"keyless","level":3,"paid":true,"theme":""},)"
      R"("error":{"code":0,"domain":"late failure","userInfo":{}},"kind":"error",)"
      R"("logs":["50% done %s %n",""],"userId":"user-7"})";
  EXPECT_EQ(lastReport(), expected);

  // The next launch of the application still has the report.
  host_.reset();
  useServices();
  start();
  EXPECT_EQ(lastReport(), expected);
}

TEST_F(CrashReportingActionsTest, TheSwitchIsStoredAndToldToTheReporter) {
  auto p = start();
  struct Row {
    Array arguments;
    int status;
    bool stored;
  } rows[] = {
      {{Value(false)}, 1, false}, {{Value(true)}, 1, true}, {{}, 1, false},  {{Value(1)}, 1, true},
      {{Value()}, 1, false},      {{Value("true")}, 1, true}, {{Value(Array{})}, 9, true},  // unreadable: unchanged
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "S" + std::to_string(++n);
    const std::string answer = ask(id, "setCrashReportingCollectionEnabled", row.arguments);
    EXPECT_EQ(answer.substr(0, answer.find(',', answer.find(',') + 1)),
              callbackFor(id, row.status, "").substr(0, answer.find(',', answer.find(',') + 1)))
        << n;
    EXPECT_EQ(crash_->isCrashReportingCollectionEnabled(), row.stored) << n;
    EXPECT_EQ(ask("Q" + std::to_string(n), "isCrashReportingCollectionEnabled"),
              callbackFor("Q" + std::to_string(n), 1, row.stored ? "true" : "false"))
        << n;
  }
  // The answer is the plugin's switch, whatever the reporter was told elsewhere.
  crash_->setCrashReportingCollectionEnabled(false);
  EXPECT_EQ(ask("Z", "isCrashReportingCollectionEnabled"), callbackFor("Z", 1, "true"));
}

TEST_F(CrashReportingActionsTest, SendCrashEndsTheProcessAndTheNextLaunchKnowsIt) {
  start();
  EXPECT_EQ(ask("D1", "didCrashOnPreviousExecution"), callbackFor("D1", 1, "false"));
  ask("U", "setCrashReportingUserId", {Value("crashing-user")});
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        call("C", "sendCrash");
        platform::dispatch::runUntilIdle();
        _exit(0);  // not reached when the crash works
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The parent never got an answer to the crash.
  EXPECT_TRUE(answersTo("C").empty());

  // The next launch: the reporter reads the mark the dying process left.
  host_.reset();
  useServices();
  start();
  EXPECT_EQ(ask("D2", "didCrashOnPreviousExecution"), callbackFor("D2", 1, "true"));
  auto reports = crash_->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(Value(reports.back()).find("kind")->stringValue(), "crash");
  EXPECT_EQ(Value(reports.back()).find("userId")->stringValue(), "crashing-user");
}

TEST_F(CrashReportingActionsTest, ACrashDuringLaunchBeforeAnyCrashActionIsMarked) {
  // The application's own reporter, not the test's.
  services::VOVCrashReporting::setCrashReporting(nullptr);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        RVDPluginFactory factory;
        platform::uikit::ApplicationDelegate delegate;
        zidediriRegisterPlugin(factory, delegate);
        raise(SIGSEGV);  // before the plugin exists, before the app is configured
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The next launch's reporter, in the application's data folder.
  auto next = context("ZidediriCrashReporting");
  next.folder = platform::Sandbox::current().applicationSupport() / "ZidediriCrashReporting";
  services::VOVCrashReporting::setCrashReporting(std::make_shared<services::VOVCrashReporting>(next));
  start();
  EXPECT_EQ(ask("D", "didCrashOnPreviousExecution"), callbackFor("D", 1, "true"));
}

}  // namespace
