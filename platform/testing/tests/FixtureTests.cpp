/*
 * Checks that the log and folder fixtures undo their effects when destroyed. Each test puts its
 * fixtures in an inner block, so that their destructors run midway and the state left behind can
 * be asserted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

TEST(LogCapture, CollectsLinesFromEveryThreadAndRestoresThePreviousSink) {
  std::vector<std::string> outer;
  // This sink refers to a local vector, so the earlier sink has to be back before the test
  // returns.
  LogSink before = setLogSink([&](std::string_view line) { outer.emplace_back(line); });
  {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) logf("thread %d line %d", t, i);
      });
    }
    // Joining first makes the totals exact: 4 threads of 50 lines give 200.
    for (auto& th : threads) th.join();
    EXPECT_EQ(capture.lines().size(), 200u);
    EXPECT_EQ(capture.count("thread 3 "), 50u);
    EXPECT_TRUE(capture.contains("thread 0 line 49"));
    EXPECT_FALSE(capture.contains("thread 4"));

    {
      LogCapture inner;
      logLine("only inner");
      EXPECT_TRUE(inner.contains("only inner"));
    }
    logLine("back to outer capture");
    // An inner capture replaces the outer sink and does not pass lines on to it.
    EXPECT_FALSE(capture.contains("only inner"));
    EXPECT_TRUE(capture.contains("back to outer capture"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
  }
  logLine("after capture");
  setLogSink(std::move(before));
  // One line only: nothing logged during the capture reached the sink behind it.
  EXPECT_EQ(outer, (std::vector<std::string>{"after capture"}));
}

TEST(TempSandbox, GivesAFreshSandboxAndRemovesEverythingAtTheEnd) {
  fs::path first, second;
  {
    TempSandbox a;
    TempSandbox b;
    // Paths are copied out because both objects are gone when the checks after the block run.
    first = a.path();
    second = b.path();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), "/tmp");
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_EQ(a.sandbox().root(), first);
    EXPECT_TRUE(fs::is_directory(a.sandbox().preferences()));
    EXPECT_TRUE(fs::is_directory(a.sandbox().documents()));
    fs::create_directories(first / "deep" / "folder");
    // The temporary stream closes at the end of this statement, so removal meets a finished file
    // inside nested folders.
    std::ofstream(first / "deep" / "folder" / "file.txt") << "data";
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
}  // namespace platform::testing
