/*
 * Tests how a log line gets its level, which lines the minimum level lets through, and how lines
 * look on standard error. The filtering test gathers lines with a LogCapture, while the last test
 * removes the sink and redirects descriptor 2 to a temporary file. The minimum level is
 * process-wide state, so the fixture puts it back after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/testing/LogCapture.h"

namespace platform {
namespace {

// Restores the minimum level whatever a test does with it.
class LogLevelTest : public ::testing::Test {
 protected:
  void TearDown() override { setMinimumLogLevel(LogLevel::Info); }
};

TEST_F(LogLevelTest, LevelOfALineWithoutOneComesFromItsText) {
  // Capitalised words count at the start of a line, but lower-case "error:" counts only after a
  // component name. "No errors: all fine" stays Info because the plural does not match.
  const std::vector<std::pair<std::string, LogLevel>> cases = {
      {"ERROR: Plugin 'X' not found", LogLevel::Error},
      {"Error in Success callbackId", LogLevel::Error},
      {"VevuzoZizErovuvu error: Fetching container failed", LogLevel::Error},
      {"WARNING: no sound", LogLevel::Warning},
      {"Warning: slow", LogLevel::Warning},
      {"THREAD WARNING: ['Echo'] took '12.000000' ms.", LogLevel::Warning},
      {"VevuzoZizErovuvu warning: Tag send operation failed", LogLevel::Warning},
      {"Using WKWebView", LogLevel::Info},
      {"No errors: all fine", LogLevel::Info},
      {"error: at the start without a component", LogLevel::Info},
      {"", LogLevel::Info},
  };
  for (const auto& [line, level] : cases) EXPECT_EQ(logLevelOfText(line), level) << line;
}

TEST_F(LogLevelTest, LinesBelowTheMinimumNeverReachTheSink) {
  testing::LogCapture log;
  auto logAll = [] {
    logDebug("debug %d", 1);
    logf("info %d", 2);
    // This call names no level, so the filter has to infer Warning from the text; that is why the
    // line survives a Warning minimum.
    logLine("WARNING: inferred warning");
    logWarning("warning %d", 3);
    logError("error %d", 4);
    logLine(LogLevel::Error, "explicit error");
  };
  logAll();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info 2", "WARNING: inferred warning", "warning 3", "error 4",
                                                   "explicit error"}));
  // Captured lines accumulate, so they are cleared before each new round.
  log.clear();
  setMinimumLogLevel(LogLevel::Warning);
  logAll();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"WARNING: inferred warning", "warning 3", "error 4", "explicit error"}));
  log.clear();
  setMinimumLogLevel(LogLevel::Debug);
  logAll();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"debug 1", "info 2", "WARNING: inferred warning", "warning 3",
                                                   "error 4", "explicit error"}));
}

TEST_F(LogLevelTest, StandardErrorLinesBeginWithTheirLevel) {
  // No sink: lines go to stderr, here a temporary file.
  LogSink previous = setLogSink({});
  // Flushed before the switch so that earlier buffered text does not land in the temporary file.
  std::fflush(stderr);
  // Keeps a second descriptor for the real stderr, which is needed to put it back afterwards.
  const int saved = ::dup(2);
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), 2);
  setMinimumLogLevel(LogLevel::Debug);
  logDebug("d");
  logf("i");
  logWarning("w");
  logLine("ERROR: e");
  // Must run while descriptor 2 still points at the file, or buffered lines would go to the real
  // stderr.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  setLogSink(std::move(previous));
  // The duplicated descriptor shares its file offset with capture, so the writes left it at the
  // end; reading has to start over from the beginning.
  std::rewind(capture);
  std::string text;
  for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) text += static_cast<char>(c);
  std::fclose(capture);
  EXPECT_EQ(text, "[debug] d\n[info] i\n[warning] w\n[error] ERROR: e\n");
}

}  // namespace
}  // namespace platform
