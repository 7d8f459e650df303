#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/services/VOVCrashMarker.h"
#include "platform/services/VOVCrashReporting.h"
#include "support/ServicesTestSupport.h"

// The test sources are shared by the plain and the sanitized programs: only
// the sanitized one links the address sanitizer's runtime.
extern "C" void __asan_init() __attribute__((weak));

namespace {

bool underAddressSanitizer() { return __asan_init != nullptr; }

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using services::VOVCrashReporting;
using services::VOVExceptionModel;
using services::VOVStackFrame;

class CrashReportingTest : public ::testing::Test {
 protected:
  std::shared_ptr<VOVCrashReporting> launch() {
    return std::make_shared<VOVCrashReporting>(fixture.context("ZidediriCrashReporting"));
  }
  services::testing::ServiceFixture fixture;
};

TEST_F(CrashReportingTest, ErrorsAndExceptionsAreReportedWithTheKeysUserAndLogLinesOfTheRun) {
  auto reporter = launch();
  reporter->setUserID("user-7");
  reporter->setCustomValue("blue", "colour");
  reporter->setCustomValue(42, "answer");
  reporter->setCustomValue(true, "flag");
  reporter->log("first line");
  reporter->logWithFormat("%s", "second line");
  reporter->recordError(platform::Error{"TypeError: x is undefined", 0, {}, {}});

  auto model = VOVExceptionModel::exceptionModelWithName("Uncaught Javascript exception", "boom");
  model.setStackTrace({VOVStackFrame::stackFrameWithSymbol("main", "app.js", 42),
                       VOVStackFrame::stackFrameWithSymbol(std::nullopt, std::nullopt, 0)});
  fixture.clock->advance(5);
  reporter->recordExceptionModel(model);

  auto reports = reporter->reports();
  ASSERT_EQ(reports.size(), 2u);
  const Value error(reports[0]);
  EXPECT_EQ(error.find("kind")->stringValue(), "error");
  EXPECT_EQ(error.find("error")->find("domain")->stringValue(), "TypeError: x is undefined");
  EXPECT_EQ(error.find("error")->find("code")->integerValue(), 0);
  EXPECT_EQ(error.find("userId")->stringValue(), "user-7");
  EXPECT_EQ(*error.find("customKeys"), Value(Dictionary{{"answer", 42}, {"colour", "blue"}, {"flag", true}}));
  // A number stays a number, not its text.
  EXPECT_TRUE(error.find("customKeys")->find("answer")->isIntegral());
  EXPECT_EQ(*error.find("logs"), Value(Array{"first line", "second line"}));

  const Value exception(reports[1]);
  EXPECT_EQ(exception.find("kind")->stringValue(), "exception");
  EXPECT_DOUBLE_EQ(exception.find("time")->doubleValue(), fixture.clock->now());
  EXPECT_EQ(exception.find("exception")->find("name")->stringValue(), "Uncaught Javascript exception");
  EXPECT_EQ(exception.find("exception")->find("reason")->stringValue(), "boom");
  EXPECT_EQ(*exception.find("exception")->find("frames"),
            Value(Array{Dictionary{{"symbol", "main"}, {"file", "app.js"}, {"line", 42}}, Dictionary{{"line", 0}}}));
}

TEST_F(CrashReportingTest, ReportsSurviveARestartAndOnlyTheNewestAreKept) {
  const std::size_t total = services::kVOVCrashReportingMaxReports + 3;
  {
    auto reporter = launch();
    for (std::size_t i = 0; i < total; ++i) reporter->recordError(platform::Error{"error " + std::to_string(i), 1, {}, {}});
  }
  auto reporter = launch();
  auto reports = reporter->reports();
  ASSERT_EQ(reports.size(), services::kVOVCrashReportingMaxReports);
  EXPECT_EQ(Value(reports.front()).find("error")->find("domain")->stringValue(), "error 3");
  // Numbering goes on after the restart: the new report is the newest.
  reporter->recordError(platform::Error{"after restart", 1, {}, {}});
  reports = reporter->reports();
  ASSERT_EQ(reports.size(), services::kVOVCrashReportingMaxReports);
  EXPECT_EQ(Value(reports.back()).find("error")->find("domain")->stringValue(), "after restart");
  EXPECT_EQ(Value(reports.front()).find("error")->find("domain")->stringValue(), "error 4");
  // The keys and lines of a run do not leak into the next one.
  EXPECT_EQ(Value(reports.back()).find("logs")->size(), 0u);
}

TEST_F(CrashReportingTest, CollectionSwitchIsKeptAndStopsRecording) {
  {
    auto reporter = launch();
    EXPECT_TRUE(reporter->isCrashReportingCollectionEnabled());
    reporter->setCrashReportingCollectionEnabled(false);
    reporter->log("hidden");
    reporter->setUserID("hidden");
    reporter->setCustomValue("hidden", "k");
    reporter->recordError(platform::Error{"hidden", 1, {}, {}});
    reporter->recordExceptionModel(VOVExceptionModel::exceptionModelWithName("n", "hidden"));
    EXPECT_TRUE(reporter->reports().empty());
  }
  auto reporter = launch();
  EXPECT_FALSE(reporter->isCrashReportingCollectionEnabled());
  reporter->setCrashReportingCollectionEnabled(true);
  reporter->recordError(platform::Error{"shown", 1, {}, {}});
  auto reports = reporter->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(Value(reports[0]).find("userId"));
  EXPECT_EQ(Value(reports[0]).find("customKeys")->size(), 0u);
}

TEST_F(CrashReportingTest, OversizedInputIsCutToTheLimitsAndNeverLost) {
  auto reporter = launch();
  const std::string kilobyte(1024, 'x');
  // Each input is a few times over its limit: twice the log's bytes, 69
  // keys for 64, a reason six times the longest kept, and frames of seven
  // times a report's bytes (a thousand of them: trimming them one by one
  // with a new encoding of the whole report each time would encode two
  // gigabytes).
  constexpr int kLines = 64;
  static_assert(kLines * 1024 >= 2 * services::kVOVCrashReportingMaxLogBytes);
  for (int i = 0; i < kLines; ++i) reporter->log("line " + std::to_string(i) + " " + kilobyte);
  for (std::size_t i = 0; i < services::kVOVCrashReportingMaxCustomKeys + 5; ++i) {
    reporter->setCustomValue(kilobyte, "key" + std::to_string(i));
  }
  auto model = VOVExceptionModel::exceptionModelWithName("big", std::string(100'000, 'r') + "\xff\xfe");
  std::vector<VOVStackFrame> frames(1000, VOVStackFrame::stackFrameWithSymbol(kilobyte, kilobyte, 7));
  static_assert(1000 * 2 * 1024 >= 7 * services::kVOVCrashReportingMaxReportBytes);
  model.setStackTrace(frames);
  reporter->recordExceptionModel(model);
  // Bytes that are not UTF-8 are replaced, not a reason to drop the report.
  reporter->recordError(platform::Error{"bad \xc3\x28 text", 0, {}, {}});

  auto reports = reporter->reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& file : fs::directory_iterator(reporter->reportsFolder())) {
    EXPECT_LE(fs::file_size(file.path()), services::kVOVCrashReportingMaxReportBytes) << file.path();
  }
  const Value big(reports[0]);
  EXPECT_EQ(big.find("customKeys")->size(), services::kVOVCrashReportingMaxCustomKeys);
  // The outermost frames stay before any log line goes.
  EXPECT_GE(big.find("exception")->find("frames")->size(), 16u);
  // The newest log line survives the trimming.
  ASSERT_GT(big.find("logs")->size(), 0u);
  EXPECT_EQ(big.find("logs")->at(big.find("logs")->size() - 1)->stringValue().rfind("line " + std::to_string(kLines - 1) + " ", 0), 0u);
  EXPECT_EQ(Value(reports[1]).find("error")->find("domain")->stringValue(), "bad \xef\xbf\xbd( text");
}

// A child process runs the reporter, then dies the way the case says; the
// next launch in the parent must know the crash and report it with the
// child's user id and log lines.
struct CrashCase {
  const char* name;
  std::function<void(VOVCrashReporting&)> crash;
  int signal;
  const char* reason;
};

TEST_F(CrashReportingTest, PreviousRunCrashIsKnownAtTheNextLaunch) {
  const CrashCase cases[] = {
      {"segmentation fault", [](VOVCrashReporting&) { raise(SIGSEGV); }, SIGSEGV, "signal"},
      {"abort", [](VOVCrashReporting&) { std::abort(); }, SIGABRT, "signal"},
      {"uncaught exception", [](VOVCrashReporting&) { std::terminate(); }, SIGABRT, "terminate"},
      {"requested crash", [](VOVCrashReporting& r) { r.crash(); }, SIGABRT, "requested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto fresh = launch();  // clears what an earlier case left
      EXPECT_FALSE(fresh->didCrashDuringPreviousExecution());
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto reporter = launch();
      reporter->installCrashHandlers();
      reporter->setUserID("crashing-user");
      reporter->log("just before");
      c.crash(*reporter);
      _exit(0);  // not reached when the crash works
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (underAddressSanitizer()) {
      // Ours hands the signal on to the sanitizer's handler, which ends the
      // process its own way.
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was expected to fail";
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child was expected to die";
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }

    auto next = launch();
    EXPECT_TRUE(next->didCrashDuringPreviousExecution());
    auto reports = next->reports();
    ASSERT_FALSE(reports.empty());
    const Value report(reports.back());
    EXPECT_EQ(report.find("kind")->stringValue(), "crash");
    EXPECT_EQ(report.find("crash")->find("reason")->stringValue(), c.reason);
    if (std::string(c.reason) == "signal") {
      EXPECT_EQ(report.find("crash")->find("signal")->integerValue(), c.signal);
    }
    EXPECT_EQ(report.find("userId")->stringValue(), "crashing-user");
    EXPECT_EQ(*report.find("logs"), Value(Array{"just before"}));
    EXPECT_FALSE(fs::exists(next->markerPath()));
  }
  // The crash counts for the one launch after it only.
  EXPECT_FALSE(launch()->didCrashDuringPreviousExecution());
}

TEST_F(CrashReportingTest, ForcedCrashEndsTheProcess) {
  auto reporter = launch();
  EXPECT_EXIT(reporter->crash(), ::testing::KilledBySignal(SIGABRT), "Crashing on request");
  // The dying child marked the crash in the shared data folder.
  auto next = launch();
  EXPECT_TRUE(next->didCrashDuringPreviousExecution());
}

TEST_F(CrashReportingTest, CrashWhileCollectionIsOffIsFlaggedButNotReported) {
  {
    auto reporter = launch();
    reporter->setCrashReportingCollectionEnabled(false);
  }
  auto folder = fixture.sandbox.sandbox().applicationSupport() / "ZidediriCrashReporting";
  // A damaged marker still tells of a crash.
  ASSERT_TRUE(platform::writeFileAtomically(folder / "crash.marker", "not a marker at all").ok());
  ASSERT_TRUE(services::VOVCrashMarker::read(folder / "crash.marker"));
  EXPECT_EQ(services::VOVCrashMarker::read(folder / "crash.marker")->reason, "unknown");
  auto reporter = launch();
  EXPECT_TRUE(reporter->didCrashDuringPreviousExecution());
  EXPECT_TRUE(reporter->reports().empty());
  EXPECT_FALSE(services::VOVCrashMarker::read(folder / "crash.marker"));
}

}  // namespace
