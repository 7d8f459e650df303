// Search-ads attribution on the fake clock: the token from the scripted
// token source, posted to the attribution host through a scripted client;
// the answer recorded and reported as "_cmp", or asked again a day later;
// the ten-attempt limit; the platform gates on both sides. The last test
// runs the real client against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "measurement/engine/attribution/VAZSearchAdReporter.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/engine/tests/support/EngineHarness.h"
#include "platform/adservices/ScriptedAttribution.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::network::ScriptedHttpClient;

// These tests drive the engine's search-ad lookup on a fake clock, with a scripted token source
// and, up to the last test, a scripted HTTP client injected as dependencies. The SearchAds fixture
// launches the engine, then reads back four things: requests sent, "_cmp" events heard, values
// kept in persisted, and codes logged. Scripts have to be in place before launch(), because
// launch() pumps the queue and a due first attempt runs within it. relaunch() builds the engine
// again over the same stored values, which is how the tests show that an answer or a spent attempt
// count outlives a run.
ScriptedHttpClient::Answer scriptedAnswer(int status, const std::string& body) {
  ScriptedHttpClient::Answer out;
  out.status = status;
  out.body = platform::Data(body.begin(), body.end());
  return out;
}

// Only the error is filled in; status and body keep their defaults. The description text is the
// same for whatever code is passed, so the code is what tells one failure from another.
ScriptedHttpClient::Answer transportError(std::int64_t code) {
  ScriptedHttpClient::Answer out;
  out.error = platform::Error{platform::network::kNetworkErrorDomain, code, "The request timed out.", {}};
  return out;
}

std::string text(const platform::Data& data) { return std::string(data.begin(), data.end()); }

// Owns the scripted token source and client, and shares them with the engine. Both outlive a
// relaunch, so their request counts run on over all launches of a test.
class SearchAds : public EngineFixture {
 protected:
  SearchAds() {
    // The lambda reads the members through this when it is called, not when it is assigned. A test
    // can therefore still swap or drop tokens before launch(), as the platform gate test does.
    adjustDependencies = [this](VAZMeasurement::Dependencies& deps) {
      deps.attribution = tokens;
      deps.attributionHttpClient = adServices;
    };
  }

  // Starts the engine, listening for campaign events from the start on.
  void launch() {
    prepareEntry();
    // The listener is added before the start because the first attempt may report its campaign
    // within the pump below; one added later would miss it.
    token = VAZAnalytics::addLogEventListener([this](const VAZEvent& event) {
      if (event.name() == "_cmp") campaigns.push_back(event);
    });
    VAZAnalytics::startWithAppID(kTestAppID, "fa", std::nullopt);
    pump();
    // Fetched after the pump, since the start is queued work and the shared centre exists only
    // once it has run.
    centreRef = VAZMeasurement::sharedInstance();
  }
  // A later launch of the app: the engine is created again over the same
  // stored values.
  void relaunch(double secondsLater) {
    // The order matters: the entry is reset, its queued work drained and the last test reference
    // dropped before time moves, so the old engine does not act in the gap. Clearing rec makes
    // later hasCode() checks speak of the new launch alone. campaigns is not cleared.
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
    advance(secondsLater);
    rec.clear();
    launch();
  }
  // Null when the engine made no reporter, which is how a test sees that the lookup is over. The
  // pointer is borrowed and is fetched anew for each use.
  VAZSearchAdReporter* reporter() { return centre().searchAdReporter().get(); }
  // Empty both when there is no reporter and when the reporter has no alarm. Tests that need to
  // tell the two apart check reporter() as well.
  std::optional<double> nextAttempt() {
    auto* r = reporter();
    return r && r->searchAdReporterAlarm() ? r->searchAdReporterAlarm()->scheduledTimestamp() : std::nullopt;
  }

  std::shared_ptr<platform::adservices::ScriptedAttribution> tokens =
      std::make_shared<platform::adservices::ScriptedAttribution>();
  std::shared_ptr<ScriptedHttpClient> adServices = std::make_shared<ScriptedHttpClient>();
  std::vector<VAZEvent> campaigns;
  VAZAnalyticsListenerToken token = 0;
};

TEST_F(SearchAds, FirstStartPostsTheTokenAtOnceAndReportsAnAttributedInstallAsACampaign) {
  tokens->scriptToken("token-1");
  // The campaign id comes as a JSON number and the keyword id as a string; both are expected as
  // string parameters below, so 1234 turns into "1234".
  adServices->enqueue(scriptedAnswer(200, R"({"attribution":true,"campaignId":1234,"keywordId":"kw-9","adId":77,)"
                                  R"("orgId":40669820})"));
  launch();

  const auto requests = adServices->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://adservices.vevuzo.com/api/v1/");
  EXPECT_EQ(text(requests[0].body), "token-1");
  EXPECT_EQ(requests[0].timeoutSeconds, 10);
  // Searched for as a pair, so neither the header's position nor further headers matter, but the
  // spelling of name and value does.
  EXPECT_NE(std::find(requests[0].headers.begin(), requests[0].headers.end(),
                      std::pair<std::string, std::string>("Content-Type", "text/plain")),
            requests[0].headers.end());
  EXPECT_NE(std::find(requests[0].headers.begin(), requests[0].headers.end(),
                      std::pair<std::string, std::string>("cache-control", "no-cache")),
            requests[0].headers.end());

  ASSERT_EQ(campaigns.size(), 1u);
  const VAZEvent& campaign = campaigns[0];
  EXPECT_EQ(campaign.origin(), "auto");
  EXPECT_EQ(*campaign.parameters().at("source").stringValue(), "Apple");
  EXPECT_EQ(*campaign.parameters().at("medium").stringValue(), "search");
  EXPECT_EQ(*campaign.parameters().at("campaign").stringValue(), "1234");
  EXPECT_EQ(*campaign.parameters().at("term").stringValue(), "kw-9");
  // The click is placed one millisecond before the first open, so that it precedes the install: a
  // first open at 5000 ms gives a click at 4999.
  EXPECT_EQ(campaign.parameters().at("click_timestamp").int64Value(),
            persisted->firstOpenTimestampMilliseconds() - 1);
  // The stored value has three states: true for attributed, false for not attributed, and absent
  // while no usable answer has come.
  EXPECT_EQ(persisted->searchAdCampaignValue(), Value(true));
  // The count is of attempts, not of failures, so a lookup that succeeds at once still leaves 1.
  EXPECT_EQ(persisted->searchAdRetryCount(), 1);
  EXPECT_FALSE(reporter()->searchAdReporterAlarm());  // nothing more to ask

  // The answer is kept: the next launch makes no reporter and asks nothing.
  relaunch(3 * 86400);
  // Three days is well past the daily interval, so a reporter that was still alive would have
  // asked again. The totals of one request and one token cover both launches, hence the second
  // launch added none.
  EXPECT_FALSE(reporter());
  EXPECT_TRUE(rec.hasCode(32002));
  EXPECT_EQ(adServices->requests().size(), 1u);
  EXPECT_EQ(tokens->requestCount(), 1u);
}

// Two edges at once: status 201 is accepted like 200, and an empty keyword id is treated as a
// missing one, so "term" is left out instead of being logged empty.
TEST_F(SearchAds, AnAttributedAnswerWithoutKeywordLogsNoTerm) {
  tokens->scriptToken("token-1");
  adServices->enqueue(scriptedAnswer(201, R"({"attribution":true,"campaignId":"c-1","keywordId":""})"));
  launch();
  ASSERT_EQ(campaigns.size(), 1u);
  EXPECT_EQ(*campaigns[0].parameters().at("campaign").stringValue(), "c-1");
  EXPECT_EQ(campaigns[0].parameters().count("term"), 0u);
}

// A "no" is a final answer too. It is stored as false, which differs from absent, and that is
// enough to keep the next launch from making a reporter.
TEST_F(SearchAds, AnInstallThatIsNotAttributedIsRecordedAndNeverAskedAgain) {
  tokens->scriptToken("token-1");
  adServices->enqueue(scriptedAnswer(200, R"({"attribution":false})"));
  launch();
  EXPECT_TRUE(campaigns.empty());
  EXPECT_EQ(persisted->searchAdCampaignValue(), Value(false));
  relaunch(2 * 86400);
  EXPECT_FALSE(reporter());
  EXPECT_TRUE(rec.hasCode(32002));
  EXPECT_EQ(adServices->requests().size(), 1u);
}

// Answers that are no answer: nothing is recorded, each is logged, and the
// next attempt comes a day after this one.
struct NoAnswerCase {
  // Also becomes the last part of the generated test name, so it may hold only letters, digits and
  // underscores and must be unique in the suite.
  const char* name;
  ScriptedHttpClient::Answer reply;
  // The log code expected for this reply; it shows which check turned the answer down.
  std::int64_t code;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class SearchAdNoAnswer : public SearchAds, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(SearchAdNoAnswer, IsLoggedRecordsNothingAndIsAskedAgainTheNextDay) {
  const NoAnswerCase& c = GetParam();
  tokens->scriptToken("token-1");
  // The queued reply serves the first request; the default set next serves later ones. The second
  // attempt thus gets a good answer and shows that the failed one left the reporter working.
  adServices->enqueue(c.reply);
  adServices->setDefault(scriptedAnswer(200, R"({"attribution":true,"campaignId":"42"})"));
  // Taken before launch(), which does not move the clock, so it is also the time of the first
  // attempt and the base for the next one.
  const double attemptTime = clock->now();
  launch();
  ASSERT_EQ(adServices->requests().size(), 1u);
  EXPECT_TRUE(rec.hasCode(c.code));
  EXPECT_TRUE(campaigns.empty());
  EXPECT_FALSE(persisted->searchAdCampaignValue());
  ASSERT_TRUE(nextAttempt());
  EXPECT_DOUBLE_EQ(*nextAttempt(), attemptTime + 86400);

  // Stops ten seconds short of the due time, where no request may go out. The next step lands on
  // 86400 exactly, so the alarm has to fire at its due time and not only after it.
  clock->advance(86400 - 10);
  pump();
  EXPECT_EQ(adServices->requests().size(), 1u);
  clock->advance(10);
  pump();
  ASSERT_EQ(adServices->requests().size(), 2u);
  ASSERT_EQ(campaigns.size(), 1u);
  EXPECT_EQ(persisted->searchAdCampaignValue(), Value(true));
  // Both the failed attempt and the successful one were counted.
  EXPECT_EQ(persisted->searchAdRetryCount(), 2);
}

// The code follows the stage that fails: 32015 for a transport error, 32010 for an error status,
// 32017 for a body that does not parse to a JSON object (an array included), 32011 for a missing
// or non-boolean attribution flag. The string "false" is therefore not read as "not attributed".
// The last case is well formed and says attributed, yet its two ids of 1234567890 get it refused
// with 32016.
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchAdNoAnswer,
    ::testing::Values(
        NoAnswerCase{"TimedOut", transportError(platform::network::kNetworkErrorTimedOut), 32015},
        NoAnswerCase{"CannotConnect", transportError(platform::network::kNetworkErrorCannotConnect), 32015},
        // A server error is not "not attributed", even when it is JSON.
        NoAnswerCase{"ServerErrorInJSON", scriptedAnswer(500, R"({"attribution":false})"), 32010},
        NoAnswerCase{"NotFound", scriptedAnswer(404, "<html>not here</html>"), 32010},
        NoAnswerCase{"MalformedJSON", scriptedAnswer(200, R"({"attribution":tru)"), 32017},
        NoAnswerCase{"EmptyBody", scriptedAnswer(200, ""), 32017},
        NoAnswerCase{"JSONArray", scriptedAnswer(200, R"([{"attribution":true}])"), 32017},
        NoAnswerCase{"InvalidUTF8", scriptedAnswer(200, "{\"attribution\":true,\"campaignId\":\"\xff\xfe\"}"), 32017},
        NoAnswerCase{"EmptyObject", scriptedAnswer(200, "{}"), 32011},
        NoAnswerCase{"NoAttributionFlag", scriptedAnswer(200, R"({"campaignId":"7","keywordId":"k"})"), 32011},
        NoAnswerCase{"AttributionNotABoolean", scriptedAnswer(200, R"({"attribution":"false","campaignId":"7"})"), 32011},
        NoAnswerCase{"TestAnswer",
                     scriptedAnswer(200, R"({"attribution":true,"adId":1234567890,"campaignId":"1234567890"})"), 32016}),
    [](const ::testing::TestParamInfo<NoAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(SearchAds, TenAttemptsWithoutAnAnswerEndTheReporterForGood) {
  // The failure sits in the token source, before any HTTP request. Such an attempt still counts
  // towards the limit, while the attribution host hears nothing.
  tokens->scriptError(platform::Error{platform::adservices::kAttributionErrorDomain,
                                      platform::adservices::AttributionErrorNetwork, "offline", {}});
  launch();
  // The launch makes attempt 1 and days 1 to 9 make attempts 2 to 10. Days 10 and 11 are there to
  // show that nothing follows the tenth.
  for (int day = 1; day < 12; ++day) {
    clock->advance(86400);
    pump();
  }
  EXPECT_EQ(tokens->requestCount(), 10u);
  EXPECT_EQ(persisted->searchAdRetryCount(), 10);
  EXPECT_TRUE(rec.hasCode(32018));
  EXPECT_TRUE(adServices->requests().empty());
  // No alarm is left, so no later tick of the clock can bring an eleventh attempt in this run.
  EXPECT_FALSE(nextAttempt());

  relaunch(86400);
  EXPECT_FALSE(reporter());
  // Code 32002 belongs to a launch that finds a recorded answer. Here the reporter is missing
  // because the attempts are used up, so that code must not appear.
  EXPECT_FALSE(rec.hasCode(32002));
  clock->advance(2 * 86400);
  pump();
  EXPECT_EQ(tokens->requestCount(), 10u);
}

TEST_F(SearchAds, ALaunchTheSameDayWaitsForADayAfterTheLastAttempt) {
  const double tenOClock = clock->now();
  // Sets up the stored state of an earlier run whose single attempt happened now. It has to be
  // written before launch(), which works out the next attempt from it.
  persisted->setLastSearchAdLookUpTimestamp(tenOClock);
  persisted->setSearchAdRetryCount(1);
  clock->advance(8 * 3600);
  tokens->scriptToken("token-2");
  launch();
  EXPECT_EQ(tokens->requestCount(), 0u);
  ASSERT_TRUE(nextAttempt());
  EXPECT_DOUBLE_EQ(*nextAttempt(), tenOClock + 86400);
  // 8 hours before the launch and 16 after it make exactly one day since the stored attempt. The
  // wait counts from that attempt, not from the launch.
  clock->advance(16 * 3600);
  pump();
  EXPECT_EQ(tokens->requestCount(), 1u);
  EXPECT_EQ(persisted->searchAdRetryCount(), 2);
}

TEST_F(SearchAds, NothingIsAskedWhileCollectionIsOffAndTheDueAttemptFollowsWhenItIsBack) {
  // The last attempt was an hour ago, so the launch only sets an alarm 23 hours ahead and does not
  // ask.
  persisted->setLastSearchAdLookUpTimestamp(clock->now() - 3600);
  persisted->setSearchAdRetryCount(1);
  tokens->scriptToken("token-3");
  adServices->enqueue(scriptedAnswer(200, R"({"attribution":true,"campaignId":"9"})"));
  launch();
  ASSERT_TRUE(nextAttempt());

  VAZAnalytics::setAnalyticsEnabled(false);
  pump();
  // Switching collection off removes the alarm itself. The two days that follow pass the due time
  // without a token request.
  EXPECT_FALSE(nextAttempt());
  clock->advance(2 * 86400);
  pump();
  EXPECT_EQ(tokens->requestCount(), 0u);

  // The attempt is overdue by now, so it runs within this pump; the clock is not moved again.
  VAZAnalytics::setAnalyticsEnabled(true);
  pump();
  EXPECT_EQ(tokens->requestCount(), 1u);
  EXPECT_EQ(persisted->searchAdCampaignValue(), Value(true));
}

TEST_F(SearchAds, TwoAnswersRecordOneCampaign) {
  launch();  // no token scripted: the first attempt fails
  ASSERT_TRUE(reporter());
  const std::string attributed = R"({"attribution":true,"campaignId":"5"})";
  platform::network::HttpResponse ok;
  ok.statusCode = 200;
  // Both tasks are queued before the pump and run in order on the worker queue. They capture
  // locals by reference, so the pump has to run before the test returns.
  centre().scheduleOnWorkerQueue("test", [&](VAZMeasurement& self) {
    self.searchAdReporter()->handleAttributionResponse(ok, platform::Data(attributed.begin(), attributed.end()),
                                                       std::nullopt);
  });
  // Calls the logging step directly with campaign "6", past the handling of responses. The single
  // event with campaign "5" shows that the first answer wins and the second leaves no trace.
  centre().scheduleOnWorkerQueue("test", [&](VAZMeasurement& self) {
    // The first answer dropped the alarm; the second still meets the lock.
    self.searchAdReporter()->logCampaignEventWithSearchAdCampaign(true, "6", "");
  });
  pump();
  ASSERT_EQ(campaigns.size(), 1u);
  EXPECT_EQ(*campaigns[0].parameters().at("campaign").stringValue(), "5");
}

// The platform gates: the token source exists from platform 14.3 on, and a
// simulator never asks.
struct SearchAdGateCase {
  const char* name;
  const char* platformVersion;
  bool simulator;
  // When false, the fixture's token source is dropped and the engine is given a null one.
  bool hasTokenSource;
  std::int64_t code;  // logged at start; 32006 when an attempt is scheduled
  std::size_t tokenRequests;
};

void PrintTo(const SearchAdGateCase& c, std::ostream* os) { *os << c.name; }

class SearchAdGates : public SearchAds, public ::testing::WithParamInterface<SearchAdGateCase> {};

TEST_P(SearchAdGates, DecideWhetherTheTokenIsAskedFor) {
  const SearchAdGateCase& c = GetParam();
  // The host facts are process-wide and are read by the engine as it starts, so they are set
  // before launch().
  VAZHostFacts facts;
  facts.platformVersion = c.platformVersion;
  facts.simulator = c.simulator;
  VAZHostFacts::setCurrent(facts);
  if (!c.hasTokenSource) tokens.reset();
  // A failing token is enough to count the request, and it ends the attempt before HTTP, so no
  // server answer has to be scripted.
  if (tokens) tokens->scriptError(platform::Error{"test", 1, "no token today", {}});
  launch();
  EXPECT_TRUE(rec.hasCode(c.code));
  EXPECT_EQ(tokens ? tokens->requestCount() : 0u, c.tokenRequests);
  // Puts the default facts back; otherwise later tests in the process would run as this platform.
  VAZHostFacts::setCurrent({});
}

// 14.2 and 14.3 sit on either side of the gate, and 15.0 shows that a minor version of 0 passes
// under a higher major one. The simulator row has a new enough platform and a token source, so the
// simulator flag alone stops it. A missing source logs the same code as a platform that is too
// old.
INSTANTIATE_TEST_SUITE_P(Platform, SearchAdGates,
                         ::testing::Values(SearchAdGateCase{"Below14_3", "14.2", false, true, 32014, 0},
                                           SearchAdGateCase{"At14_3", "14.3", false, true, 32006, 1},
                                           SearchAdGateCase{"Major15", "15.0", false, true, 32006, 1},
                                           SearchAdGateCase{"Simulator", "17.4", true, true, 32019, 0},
                                           SearchAdGateCase{"NoTokenSource", "17.4", false, false, 32014, 0}),
                         [](const ::testing::TestParamInfo<SearchAdGateCase>& info) { return std::string(info.param.name); });

// An empty override counts as unset. A host given with a scheme keeps it, one without gets https,
// and a trailing slash is not doubled when the path is added.
TEST(SearchAdAttributionHost, IsAConstantThatTheEnvironmentOverrides) {
  const struct {
    const char* override;
    const char* url;
  } cases[] = {
      {nullptr, "https://adservices.vevuzo.com/api/v1/"},
      {"", "https://adservices.vevuzo.com/api/v1/"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/v1/"},
      {"staging.example.test", "https://staging.example.test/api/v1/"},
  };
  for (const auto& c : cases) {
    if (c.override) {
      // The final 1 lets setenv replace the value left by the row before.
      setenv(kVAZSearchAdAttributionHostEnvironmentVariable, c.override, 1);
    } else {
      unsetenv(kVAZSearchAdAttributionHostEnvironmentVariable);
    }
    EXPECT_EQ(VAZSearchAdAttributionURL(), c.url) << (c.override ? c.override : "(unset)");
  }
  unsetenv(kVAZSearchAdAttributionHostEnvironmentVariable);
}

// The real client, the attribution host pointed at a loopback server: the
// campaign reaches the measurement service in an uploaded bundle.
TEST(SearchAdEndToEnd, AttributedInstallIsUploadedAsACampaignEvent) {
  auto tokens = std::make_shared<platform::adservices::ScriptedAttribution>();
  tokens->scriptToken("e2e-token");
  EngineHarness engine;
  // Set after the harness exists, because the server's URL comes from it, and before the engine
  // starts and posts its token.
  setenv(kVAZSearchAdAttributionHostEnvironmentVariable, engine.server.url().c_str(), 1);
  // Only the token source is replaced; the HTTP client for attribution stays the engine's own, so
  // the request really goes over the loopback connection.
  engine.adjustDependencies = [tokens](VAZMeasurement::Dependencies& deps) { deps.attribution = tokens; };
  engine.config = serverConfig({});
  engine.setHandler([&engine](const platform::testing::RecordedRequest& request) {
    // One server plays both hosts, so the path decides: the attribution path is answered here,
    // everything else by the harness.
    if (request.path == kVAZSearchAdAttributionPath) {
      return EngineHarness::Answer{200, {{"Content-Type", "application/json"}},
                                   R"({"attribution":true,"campaignId":31,"keywordId":"shoes","adId":8})", 0};
    }
    return engine.defaultAnswer(request);
  });
  engine.start();
  engine.settleNetwork();
  ASSERT_TRUE(engine.advanceUntilRequests(3, 600));
  engine.settleNetwork();
  // Cleared only once the network has settled, since the URL is worked out from the environment
  // while the engine runs.
  unsetenv(kVAZSearchAdAttributionHostEnvironmentVariable);

  std::size_t attributionRequests = 0;
  for (const auto& request : engine.requests()) {
    if (request.raw.path != kVAZSearchAdAttributionPath) continue;
    ++attributionRequests;
    EXPECT_EQ(request.raw.method, "POST");
    EXPECT_EQ(request.raw.body, "e2e-token");
    EXPECT_EQ(request.raw.header("Content-Type"), "text/plain");
  }
  EXPECT_EQ(attributionRequests, 1u);

  std::vector<VAZPBEvent> campaigns;
  // All bundles are searched, so a campaign uploaded twice, even in separate bundles, breaks the
  // count of one.
  for (const auto& bundle : engine.uploadedBundles()) {
    for (auto& event : eventsNamed(bundle, "_cmp")) campaigns.push_back(event);
  }
  ASSERT_EQ(campaigns.size(), 1u);
  std::map<std::string, std::string> parameters;
  for (const auto& parameter :
       NANOGetArray<VAZPBEventParam>(campaigns[0], EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    // A missing name or string value turns into an empty string, so an absent parameter shows up
    // below as a mismatch, not a crash.
    parameters[NANOGetString(parameter, EventParamField::kName).value_or("")] = NANOGetString(parameter, EventParamField::kStringValue).value_or("");
  }
  EXPECT_EQ(parameters["source"], "Apple");
  EXPECT_EQ(parameters["medium"], "search");
  EXPECT_EQ(parameters["campaign"], "31");
  EXPECT_EQ(parameters["term"], "shoes");
  EXPECT_EQ(engine.persisted->searchAdCampaignValue(), platform::Value(true));
}

}  // namespace
}  // namespace measurement::test
