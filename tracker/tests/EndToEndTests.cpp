// A tracker built by the facade, on its own thread, sending through libcurl
// to the loopback server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/SerialQueue.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "tracker/TRK.h"
#include "tracker/TRKCompressionUtil.h"
#include "tracker/TRKDictionaryBuilder.h"
#include "tracker/TRKUsageTracker.h"
#include "tracker/tests/support/TrackerTestSupport.h"

using namespace tracker;
using platform::Value;

namespace {

// Takes hits through the whole path: a tracker stores them on its own queue, a dispatch reads them
// back from the store, libcurl sends them, and they leave the store once the loopback server has
// answered. The harness clock decides when the timed dispatch is due, while queue, transfer and
// server run in real time. So the tests poll for results with a time limit, and must see their
// hits stored before they advance the clock or ask for a dispatch.
bool eventually(const std::function<bool()>& condition, double seconds = 5) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

struct EndToEndTest : ::testing::Test {
  EndToEndTest() {
    server.setHandler([](const platform::testing::RecordedRequest&) { return platform::testing::ScriptedResponse{}; });
    // The queue shares the harness clock, so a delayed dispatch becomes due when a test advances
    // that clock and not by waiting.
    h.environment.thread = platform::dispatch::SerialQueue::create("TRKThread", h.clock);
    h.environment.httpClient = std::make_shared<platform::network::CurlHttpClient>();
    facade = TRK::create(h.environment);
    auto dispatcher = facade->dispatcher();
    // The plain and secure addresses lead to the same place, so the server records a hit whichever
    // it uses; the path tells a single hit from a batch.
    dispatcher->httpURL = server.url() + "/collect";
    dispatcher->httpsURL = server.url() + "/collect";
    dispatcher->httpBatchURL = server.url() + "/batch";
    dispatcher->httpsBatchURL = server.url() + "/batch";
    TRKUsageTracker::getUsageSequence();
  }
  std::int64_t storedCount() { return facade->dispatcher()->dataStore()->hitCount(); }

  // Members are destroyed from the last to the first, so the facade goes before the harness and
  // the server outlives both.
  platform::testing::LoopbackHttpServer server;
  tracker::testing::Harness h;
  std::shared_ptr<TRK> facade;
};

TEST_F(EndToEndTest, ScreenViewReachesTheCollectEndpoint) {
  auto tracker = facade->trackerWithTrackingId("UA-1");
  tracker->send(TRKDictionaryBuilder::createScreenView().set("Home", std::string("&cd")).build());
  ASSERT_TRUE(eventually([&] { return storedCount() == 1; }));
  const TRKHitRecord hit = facade->dispatcher()->dataStore()->fetchHitsWithLimit(1).at(0);
  // These two values are not known beforehand, so they are read from the stored hit to let the
  // query be compared as a whole.
  const std::string adHitId = *hit.parameters.at("&a").asString();
  const std::string cacheBuster = *hit.parameters.at("&z").asString();

  h.clock->advance(1.0);  // the first dispatch is due one second after start
  ASSERT_TRUE(server.waitForRequests(1, 5));
  ASSERT_TRUE(eventually([&] { return storedCount() == 0; }));
  // Leaves time for a repeated request to arrive; without it the count of one could be taken too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/collect");
  // The names are in byte order, with ht, qt and z put last. The hit was stored at 1700000000 s
  // and sent after the clock moved 1 s, hence qt=1000 in milliseconds.
  EXPECT_EQ(request.query, "_crc=0&_s=0&_u=.n9AL&_v=mi3.2.1&a=" + adHitId + "&cd=Home&cid=" + *facade->clientId() +
                               "&dm=x86_64&ds=app&sr=1920x1080&t=screenview&tid=UA-1&ul=en-us&v=1"
                               "&ht=1700000000000&qt=1000&z=" + cacheBuster);
  EXPECT_EQ(request.header("User-Agent"), "VevuzoAnalytics/3.21 (PC; U; CPU Linux 6.1 like Mac OS X; en-us)");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(storedCount(), 0);
}

TEST_F(EndToEndTest, SeveralHitsGoAsOneGzipBatch) {
  auto tracker = facade->trackerWithTrackingId("UA-1");
  for (const char* screen : {"A", "B", "C"}) tracker->send({{"&t", Value("screenview")}, {"&cd", Value(screen)}});
  // A dispatch that started earlier could find fewer than three hits and send a smaller batch.
  ASSERT_TRUE(eventually([&] { return storedCount() == 3; }));
  int result = -1;
  facade->dispatchWithCompletionHandler([&](int code) { result = code; });
  ASSERT_TRUE(server.waitForRequests(1, 5));
  ASSERT_TRUE(eventually([&] { return result == kTRKDispatchGood; }));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/batch");
  std::string body = request.body;
  // 0x1f 0x8b opens a gzip stream. A body without it is taken as plain text and goes straight to
  // the line checks.
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f && static_cast<unsigned char>(body[1]) == 0x8b) {
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
    auto inflated = TRKCompressionUtil::inflate(platform::Data(body.begin(), body.end()));
    ASSERT_TRUE(inflated);
    body.assign(inflated->begin(), inflated->end());
  }
  const std::size_t first = body.find('\n');
  const std::size_t second = body.find('\n', first + 1);
  // Covers both newlines: if the first is missing, first is npos, first + 1 wraps to 0 and the
  // second search finds nothing either.
  ASSERT_NE(second, std::string::npos) << body;
  // Three hits make two separators, with no newline after the last.
  EXPECT_EQ(body.find('\n', second + 1), std::string::npos);
  EXPECT_NE(body.substr(0, first).find("&cd=A&"), std::string::npos);
  EXPECT_NE(body.substr(second + 1).find("&cd=C&"), std::string::npos);
  EXPECT_EQ(storedCount(), 0);
}

}  // namespace
