// The application's quit path, in child processes that start analytics on
// a bundle, log a burst of events and quit at once: every event they had
// time to write is stored whole, the process exits 0 within the quit's
// bound, a worker still flooded at the bound drops the rest between two
// steps (and says so), and no thread of the engine is left at exit.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "app/ApplicationQuit.h"
#include "measurement/proto/VAZPBMessages.h"
#include "platform/testing/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

struct ChildRun {
  bool exited = false;  // on its own, not by a signal or the test's kill
  int status = -1;
  std::string out;
  std::string err;
  double quitSeconds = -1;  // from "quit-start" to the end of the process
  int engineThreads = -1;
};

ChildRun runChild(const fs::path& bundle, const fs::path& data, long count, double timeoutSeconds) {
  app_testing::ChildProcess child(RUVADO_QUIT_CHILD, {bundle.string(), data.string(), std::to_string(count)},
                                  data.string() + "-child");
  ChildRun run;
  child.wait(timeoutSeconds);
  run.exited = child.exited();
  run.status = child.status();
  run.out = child.output();
  run.err = child.errors();
  std::smatch match;
  if (std::regex_search(run.out, match, std::regex("quit-start (\\d+)"))) {
    run.quitSeconds = static_cast<double>(child.endedNanos() - std::stoll(match[1])) / 1e9;
  }
  if (std::regex_search(run.out, match, std::regex("engine-threads (\\d+)"))) run.engineThreads = std::stoi(match[1]);
  return run;
}

// A bundle of config.xml and the service plist, without Info.plist.
fs::path makeBundle(const fs::path& root) {
  return app_testing::makeChildBundle(root, "org.example.quit",
                                      fs::path(RUVADO_APP_BUNDLE_DIR) / "ZaruroVuvivez-Udev.plist");
}

struct StoredEvent {
  std::string name;
  std::map<std::string, std::string> params;  // value as text
  bool operator==(const StoredEvent&) const = default;
};

std::string paramText(const VAZPBEventParam& p) {
  if (NANOHasField(p, EventParamField::kStringValue)) return "s:" + NANOGetString(p, EventParamField::kStringValue).value_or("");
  if (NANOHasField(p, EventParamField::kIntValue)) return "i:" + std::to_string(NANOGetInt64(p, EventParamField::kIntValue));
  if (NANOHasField(p, EventParamField::kDoubleValue)) return "d:" + std::to_string(NANOGetDouble(p, EventParamField::kDoubleValue));
  return "?";
}

// The raw events of the engine's database, in the order they were written.
std::vector<StoredEvent> storedEvents(const fs::path& data) {
  std::vector<StoredEvent> out;
  fs::path database;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.path().filename() == "dizero-der-orezidedavo.sql") database = entry.path();
  }
  if (database.empty()) return out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, data FROM raw_events ORDER BY rowid", -1, &statement, nullptr);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    StoredEvent event{reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), {}};
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 1));
    platform::Data blob(bytes, bytes + sqlite3_column_bytes(statement, 1));
    if (auto proto = VAZPBEvent::initWithBuffer(blob)) {
      for (const auto& p : NANOGetArray<VAZPBEventParam>(*proto, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
        event.params[NANOGetString(p, EventParamField::kName).value_or("")] = paramText(p);
      }
    } else {
      event.params["<undecodable>"] = "";
    }
    out.push_back(std::move(event));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

// The events the program logged, as stored: its own parameter and the
// origin the engine adds to every event.
std::vector<StoredEvent> burstEvents(const std::vector<StoredEvent>& stored) {
  std::vector<StoredEvent> out;
  for (const auto& e : stored) {
    if (e.name == "burst") out.push_back(e);
  }
  return out;
}

StoredEvent expectedBurstEvent(long index) { return {"burst", {{"_o", "s:app"}, {"index", "i:" + std::to_string(index)}}}; }

class ApplicationQuitTest : public ::testing::Test {
 protected:
  // Runs the child on a fresh bundle and data folder: it must exit 0 by
  // itself, with no thread of the engine left.
  ChildRun quitAfterBurst(long count, double timeout) {
    const ChildRun run = runChild(makeBundle(temp_.path() / "bundle"), data(), count, timeout);
    EXPECT_TRUE(run.exited) << "status " << run.status << "\n" << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.engineThreads, 0) << run.out;
    return run;
  }
  fs::path data() const { return temp_.path() / "data"; }

  platform::testing::TempSandbox temp_;
};

TEST_F(ApplicationQuitTest, ABurstLoggedJustBeforeQuittingIsStoredWholeAndTheProcessExitsCleanly) {
  constexpr long kCount = 1000;
  const ChildRun run = quitAfterBurst(kCount, 60);
  ASSERT_TRUE(run.exited);
  // The engine's queues ran dry (other queues, such as the monitor's, may
  // still have been writing).
  EXPECT_EQ(run.err.find("queued steps of com.vevuzo.measurement.worker"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("queued steps of VAZAnalyticsQueue"), std::string::npos) << run.err;
  std::vector<StoredEvent> expected;
  for (long i = 0; i < kCount; ++i) expected.push_back(expectedBurstEvent(i));
  const auto stored = storedEvents(data());
  const auto burst = burstEvents(stored);
  EXPECT_EQ(burst.size(), expected.size());
  EXPECT_TRUE(burst == expected) << "stored events differ from the logged ones";
  // The first open, recorded before the burst, is there too.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.front().name, "_f");
}

TEST_F(ApplicationQuitTest, AFloodedWorkerStopsBetweenStepsWithinTheBoundAndLogsWhatItDropped) {
  constexpr long kCount = 200000;
  const ChildRun run = quitAfterBurst(kCount, 120);
  ASSERT_TRUE(run.exited);
  // The bound, plus the end of the step running then and the process's exit.
  ASSERT_GE(run.quitSeconds, 0) << run.out;
  EXPECT_LT(run.quitSeconds, kRVDQuitDrainSeconds + 1.5);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.err, match, std::regex("Ruvado: quitting dropped (\\d+) queued steps of (com.vevuzo.measurement.worker|VAZAnalyticsQueue)\n")))
      << run.err;
  EXPECT_GT(std::stoll(match[1]), 0);
  // What was stored is whole and in order: the first events logged, each
  // one as it was logged, none half-written.
  const auto burst = burstEvents(storedEvents(data()));
  EXPECT_LT(burst.size(), static_cast<std::size_t>(kCount));
  for (std::size_t i = 0; i < burst.size(); ++i) {
    ASSERT_EQ(burst[i], expectedBurstEvent(static_cast<long>(i))) << "stored event " << i;
  }
}

}  // namespace
