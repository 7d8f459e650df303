// Wire text of hits, GET and POST requests, compression and the connection.

#include <gtest/gtest.h>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/testing/LogCapture.h"
#include "tracker/TRKCompressionUtil.h"
#include "tracker/TRKRequestBuilder.h"
#include "tracker/TRKURLConnection.h"
#include "tracker/tests/support/TrackerTestSupport.h"

using namespace tracker;
using platform::Value;

namespace {

// Follows a hit from its stored form to the wire and the answer back. The builder writes the
// parameters as query text, taking the queue time from the clock, and puts that text into a GET
// address or a POST body that may be compressed; the connection then passes a request to an HTTP
// client and reports the outcome through an executor. Scripted clients and a hand-driven executor
// keep the network and timing out of it. The device facts, the forced compression failure and the
// dry run are static settings shared by the whole process, so a test that turns on one of the last
// two has to see it turned off again.
platform::Data bytes(std::string_view dataText) { return platform::Data(dataText.begin(), dataText.end()); }
std::string dataText(const platform::Data& data) { return std::string(data.begin(), data.end()); }

// Names are compared with case, and the first match wins. The marker for a missing header keeps it
// apart from a header with an empty value.
std::string header(const platform::network::HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

struct RequestsTest : ::testing::Test {
  // The switch is static and would outlast the test; the destructor resets it even when a failed
  // ASSERT leaves the test early.
  ~RequestsTest() override { TRKCompressionUtil::setFailureForTesting(false); }
  // Before the builder, which reads the user agent when it is made.
  bool deviceFacts = (TRKDeviceInfo::setProvider([] { return tracker::testing::fixedDevice(); }), true);
  // Declared before the builder, whose initializer takes it.
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.0);
  TRKRequestBuilder builder{clock};
};

TEST_F(RequestsTest, WireTextKeepsOnlyAmpersandKeysAndEndsWithTimesAndCacheBuster) {
  // Stored 2.5 s before the clock's time: 1699999997.5 s gives ht=1699999997500 and qt=2500. The
  // null &cd3 is left out along with the names that have no ampersand, and &z is held back to the
  // end.
  TRKHitRecord hit{{1'700'000'000.0 - 2.5},
                   {{"&t", Value("event")},
                    {"&z", Value("77")},
                    {"useSecure", Value("0")},
                    {"&cd3", Value()},
                    {"gaiVersion", Value("3.21")}},
                   "v3:1"};
  EXPECT_EQ(builder.parametersForHit(hit), "t=event&ht=1699999997500&qt=2500&z=77");

  // An array is left out as a null is. In the third case the space turns into + while & and = are
  // escaped, so they cannot split the value. The last shows the sorting: _u comes before a.
  struct Case {
    platform::Dictionary parameters;
    const char* wire;
  } cases[] = {
      {{{"&cd", Value("")}}, "cd&ht=1700000000000"},  // an empty value is the name alone
      {{{"&ev", Value(3)}, {"&x", Value(platform::Array{})}}, "ev=3&ht=1700000000000"},
      {{{"&dl", Value("a b&c=d")}}, "dl=a+b%26c%3Dd&ht=1700000000000"},
      {{{"&a", Value("1")}, {"&_u", Value(".L")}}, "_u=.L&a=1&ht=1700000000000"},
  };
  for (const auto& c : cases) {
    // Stored in the same millisecond: no queue time.
    EXPECT_EQ(builder.parametersForHit({{1'700'000'000.0}, c.parameters, ""}), c.wire);
  }
}

TEST_F(RequestsTest, GetAndPostRequests) {
  auto get = builder.requestGetUrl("http://h/collect", "t=x");
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "http://h/collect?t=x");
  EXPECT_EQ(header(get, "Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(header(get, "User-Agent"), "VevuzoAnalytics/3.21 (PC; U; CPU Linux 6.1 like Mac OS X; en-us)");
  EXPECT_EQ(get.timeoutSeconds, 60);

  const std::string payload = "t=a&ht=1\nt=b&ht=2";
  // The last argument picks the encoding: 2 is gzip, 1 is deflate, and other values such as 0 and
  // 7 leave the body plain.
  auto gzip = builder.requestPostUrl("http://h/batch", payload, 2);
  EXPECT_EQ(gzip.method, "POST");
  EXPECT_EQ(header(gzip, "Content-Encoding"), "gzip");
  // The length counts the compressed bytes that are sent, not the text they came from.
  EXPECT_EQ(header(gzip, "Content-Length"), std::to_string(gzip.body.size()));
  ASSERT_GE(gzip.body.size(), 2u);
  EXPECT_EQ(gzip.body[0], 0x1f);
  // The same call reads gzip here and deflate below, telling the framing from the data itself.
  EXPECT_EQ(dataText(*TRKCompressionUtil::inflate(gzip.body)), payload);

  auto deflate = builder.requestPostUrl("http://h/batch", payload, 1);
  EXPECT_EQ(header(deflate, "Content-Encoding"), "deflate");
  EXPECT_EQ(dataText(*TRKCompressionUtil::inflate(deflate.body)), payload);

  for (std::uint64_t plain : {0u, 7u}) {
    auto request = builder.requestPostUrl("http://h/collect", payload, plain);
    EXPECT_EQ(header(request, "Content-Encoding"), "<absent>");
    EXPECT_EQ(dataText(request.body), payload);
  }
}

TEST_F(RequestsTest, BatchThatCannotBeCompressedGoesUncompressed) {
  TRKCompressionUtil::setFailureForTesting(true);
  platform::testing::LogCapture capture;
  auto request = builder.requestPostUrl("http://h/batch", "t=a\nt=b", 2);
  // A failed compression costs size but not the hits: the text goes out as it was, without an
  // encoding header, and the length is that of the plain text, 3 + 1 + 3 = 7 bytes.
  EXPECT_EQ(dataText(request.body), "t=a\nt=b");
  EXPECT_EQ(header(request, "Content-Encoding"), "<absent>");
  EXPECT_EQ(header(request, "Content-Length"), "7");
  EXPECT_TRUE(capture.contains("Failed to init for deflate w/ level -1"));
}

TEST(TRKCompressionUtil, FramingsLevelsAndBadInput) {
  // The long run packs very small, so inflating has to grow its output far beyond the input size;
  // the different ending would show a lost tail.
  const platform::Data input = bytes(std::string(5000, 'a') + "tail");
  struct Case {
    int level;
  } levels[] = {{-1}, {0}, {1}, {9}, {12}};
  for (const auto& c : levels) {
    for (auto mode : {TRKCompressionUtil::kZlib, TRKCompressionUtil::kGzip}) {
      auto packed = TRKCompressionUtil::compress(input.data(), input.size(), c.level, mode);
      ASSERT_TRUE(packed) << c.level;
      EXPECT_EQ(TRKCompressionUtil::inflate(*packed), input);
    }
    // Raw data has no header to tell its framing, so it is read back by its own counterpart and
    // not by inflate.
    auto raw = TRKCompressionUtil::rawDeflate(input, c.level);
    ASSERT_TRUE(raw);
    EXPECT_EQ(TRKCompressionUtil::rawInflate(*raw), input);
  }
  // Out-of-range levels behave as the nearest valid one.
  EXPECT_EQ(TRKCompressionUtil::gzip(input, 12), TRKCompressionUtil::gzip(input, 9));
  // For zlib itself level 0 means stored without compression; here it gives the same bytes as
  // level 1.
  EXPECT_EQ(TRKCompressionUtil::gzip(input, 0), TRKCompressionUtil::gzip(input, 1));

  // Empty input gives no value in both directions, so a caller cannot tell it from a failure by
  // the result.
  EXPECT_EQ(TRKCompressionUtil::gzip({}), std::nullopt);
  EXPECT_EQ(TRKCompressionUtil::inflate({}), std::nullopt);

  platform::testing::LogCapture capture;
  auto packed = *TRKCompressionUtil::gzip(input);
  // The cuts fall in three places: inside the packed data, inside the 8-byte trailer with its
  // checksum and length, and inside the 10-byte gzip header.
  for (std::size_t cut : {packed.size() / 2, packed.size() - 4, std::size_t{3}}) {
    platform::Data truncated(packed.begin(), packed.begin() + static_cast<long>(cut));
    EXPECT_EQ(TRKCompressionUtil::inflate(truncated), std::nullopt) << cut;
  }
  EXPECT_TRUE(capture.contains("Error trying to inflate some of the payload, error"));
  platform::Data trailing = packed;
  // A complete stream followed by one more byte is refused too: the data has to end where the
  // stream ends.
  trailing.push_back('x');
  EXPECT_EQ(TRKCompressionUtil::inflate(trailing), std::nullopt);
}

TEST(TRKURLConnection, AnswersOnceOnTheCompletionQueue) {
  // Nothing runs on this executor until it is told to, and it serves for both the work and the
  // completion, so the test decides when the answer comes.
  auto executor = std::make_shared<platform::dispatch::ManualExecutor>();
  auto http = std::make_shared<platform::network::ScriptedHttpClient>();
  http->enqueue({204, {}, bytes("body"), std::nullopt, 0});
  int calls = 0;
  std::optional<int> status;
  auto connection = TRKURLConnection::create({"GET", "http://h/collect?x", {}, {}, 60}, http, executor, executor,
                                             [&](auto response, platform::Data data, auto error) {
                                               ++calls;
                                               if (response) status = response->statusCode;
                                               EXPECT_EQ(dataText(data), "body");
                                               EXPECT_FALSE(error);
                                             });
  executor->runUntilIdle();
  connection->cancel();  // after the answer: nothing more
  executor->runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, 204);

  // Dry run: 200, empty body, nothing sent.
  TRKURLConnection::setDryRun(true);
  calls = 0;
  TRKURLConnection::create({"GET", "http://h/collect?y", {}, {}, 60}, http, executor, executor,
                           [&](auto response, platform::Data data, auto error) {
                             ++calls;
                             EXPECT_EQ(response->statusCode, 200);
                             EXPECT_TRUE(data.empty());
                             EXPECT_FALSE(error);
                           });
  // The setting stays on until the queued work has run, so it holds whether the connection reads
  // it on creation or when it starts.
  executor->runUntilIdle();
  TRKURLConnection::setDryRun(false);
  EXPECT_EQ(calls, 1);
  // Still the one request from the first part.
  EXPECT_EQ(http->requests().size(), 1u);

  // Cancelled while under way: neither response nor error.
  auto silent = std::make_shared<tracker::testing::SilentHttpClient>();
  calls = 0;
  auto pending = TRKURLConnection::create({"GET", "http://h/collect?z", {}, {}, 60}, silent, executor, executor,
                                          [&](auto response, platform::Data, auto error) {
                                            ++calls;
                                            EXPECT_FALSE(response);
                                            EXPECT_FALSE(error);
                                          });
  executor->runUntilIdle();
  // The cancellation itself brings the one callback, with both arguments empty; the second cancel
  // must not bring another.
  pending->cancel();
  pending->cancel();
  executor->runUntilIdle();
  EXPECT_EQ(calls, 1);
}

}  // namespace
