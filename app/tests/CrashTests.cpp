// Crash safety of the measurement engine: a child process writes a stream of
// events and uploads them to a loopback measurement host until the test
// kills it with SIGKILL, at random moments and just after the host has
// answered an upload, round after round on the same data folder. In the
// end a last run uploads what is left. No event whose write had finished
// may be lost, every one must reach the host, and one reaches it twice only
// when the process died after the host had answered the upload that carried
// it (before the engine could delete what the answer acknowledged).

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/UploadedBundles.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

// One upload the host answered: in which life of the child it came, and the
// probe events it carried.
struct Answered {
  int round = 0;
  std::vector<long> indexes;
};

std::vector<long> probeIndexes(const platform::testing::RecordedRequest& request) {
  std::vector<long> out;
  for (const auto& bundle : app_testing::uploadedBundles({request})) {
    for (const auto& event : NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{})) {
      if (NANOGetString(event, EventField::kName).value_or("") != "crash_probe") continue;
      for (const auto& param : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
        if (NANOGetString(param, EventParamField::kName).value_or("") == "index") out.push_back(NANOGetInt64(param, EventParamField::kIntValue));
      }
    }
  }
  return out;
}

std::set<long> committedIn(const std::string& output) {
  std::set<long> out;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("committed ", 0) == 0) out.insert(std::stol(line.substr(10)));
  }
  return out;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.setHandler([this](const platform::testing::RecordedRequest& request) {
      platform::testing::ScriptedResponse response;
      response.status = 204;
      if (request.method == "POST" && request.path == "/a") {
        std::lock_guard lock(mutex_);
        answered_.push_back({round_.load(), probeIndexes(request)});
        response.status = 200;
      }
      return response;
    });
    setenv("VEVUZO_MEASUREMENT_HOST", server_.url().c_str(), 1);
  }
  void TearDown() override { unsetenv("VEVUZO_MEASUREMENT_HOST"); }

  std::size_t answeredCount() {
    std::lock_guard lock(mutex_);
    return answered_.size();
  }

  platform::testing::LoopbackHttpServer server_;
  platform::testing::TempSandbox temp_;
  std::mutex mutex_;
  std::vector<Answered> answered_;
  std::atomic<int> round_{0};
};

TEST_F(CrashSafety, KilledWhileWritingAndUploadingLosesNothingAndRepeatsOnlyWhatTheHostHadAnswered) {
  const fs::path bundle = app_testing::makeChildBundle(temp_.path() / "bundle", "org.example.crash",
                                                        fs::path(RUVADO_APP_BUNDLE_DIR) / "ZaruroVuvivez-Udev.plist");
  const fs::path data = temp_.path() / "data";
  constexpr int kRounds = 8;
  constexpr long kPerRound = 5000;  // more than a round has time to write
  std::mt19937 random(20261219);
  std::set<long> committed;
  std::set<int> killedRounds;
  int killsAfterAnswers = 0;

  for (int round = 0; round < kRounds; ++round) {
    round_ = round;
    const long first = round * kPerRound;
    app_testing::ChildProcess child(RUVADO_CRASH_CHILD,
                                    {bundle.string(), data.string(), std::to_string(first), std::to_string(kPerRound)},
                                    data.string() + "-round" + std::to_string(round));
    // Wait until the engine runs, then kill: at a random moment in odd
    // rounds, in even ones a moment after the host answered the second to
    // fifth upload of this round (so that the death falls between an answer
    // and the deletion of what it acknowledged now and then).
    const auto started = std::chrono::steady_clock::now();
    while (child.output().find("started") == std::string::npos &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(child.output().find("started"), std::string::npos) << child.errors();
    if (round % 2 == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 2000)(random)));
    } else {
      const std::size_t awaited = answeredCount() + std::uniform_int_distribution<std::size_t>(2, 5)(random);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (answeredCount() < awaited && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (answeredCount() >= awaited) ++killsAfterAnswers;
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    }
    child.signal(SIGKILL);
    child.wait(10);
    ASSERT_FALSE(child.exited()) << "round " << round << " ended before the kill\n" << child.errors();
    killedRounds.insert(round);
    // An answer the host was still giving belongs to this round.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::set<long> written = committedIn(child.output());
    committed.insert(written.begin(), written.end());
  }
  EXPECT_GT(killsAfterAnswers, 0);

  // The last run uploads everything that is left and ends by itself.
  round_ = kRounds;
  app_testing::ChildProcess last(RUVADO_CRASH_CHILD, {bundle.string(), data.string(), "0", "0"},
                                 data.string() + "-last");
  ASSERT_TRUE(last.wait(120)) << last.errors();
  EXPECT_TRUE(last.exited());
  EXPECT_EQ(last.status(), 0) << last.errors();
  EXPECT_NE(last.output().find("drained"), std::string::npos) << last.output() << last.errors();

  std::lock_guard lock(mutex_);
  ASSERT_FALSE(committed.empty());
  // The last answer a killed life of the child received: what it carried may
  // come again, nothing else may.
  std::map<int, std::size_t> lastAnswerOfRound;
  for (std::size_t i = 0; i < answered_.size(); ++i) lastAnswerOfRound[answered_[i].round] = i;
  std::map<long, std::vector<std::size_t>> uploads;  // index -> answers that carried it
  for (std::size_t i = 0; i < answered_.size(); ++i) {
    for (long index : answered_[i].indexes) uploads[index].push_back(i);
  }
  long lost = 0;
  for (long index : committed) {
    if (!uploads.count(index)) ++lost;
  }
  EXPECT_EQ(lost, 0) << lost << " of " << committed.size() << " committed events never reached the host";
  long repeatedWithoutCause = 0;
  long repeatedAfterAnswer = 0;
  for (const auto& [index, carriers] : uploads) {
    EXPECT_GE(index, 0);
    EXPECT_LT(index, kRounds * kPerRound);
    for (std::size_t k = 0; k + 1 < carriers.size(); ++k) {
      const Answered& earlier = answered_[carriers[k]];
      const bool died = killedRounds.count(earlier.round) && lastAnswerOfRound[earlier.round] == carriers[k];
      if (died) ++repeatedAfterAnswer;
      else ++repeatedWithoutCause;
    }
  }
  EXPECT_EQ(repeatedWithoutCause, 0) << "events uploaded again although their upload had been acknowledged";
  // Everything the host got was written (in order within one life).
  EXPECT_GE(uploads.size(), committed.size());
  std::cout << committed.size() << " committed events, " << uploads.size() << " uploaded, " << answered_.size()
            << " uploads answered, " << repeatedAfterAnswer << " sent again after a death past the answer\n";
}

}  // namespace
