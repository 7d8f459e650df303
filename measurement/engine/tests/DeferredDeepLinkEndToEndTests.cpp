// The deferred deep link against a loopback measurement host: asked for once
// per install, its answer handed to the application's delegate and reported
// as a campaign; failures retried at the next start, bad answers taken as
// answers without a link.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "measurement/engine/VAZMeasurementURL.h"
#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "platform/foundation/PropertyList.h"

using namespace measurement;
using namespace measurement::test;

namespace {

using platform::Dictionary;
using platform::Value;

// Keeps a record of the open calls the engine makes on the application. The call is recorded
// before the verdict is returned, so a refused link still shows up in opened.
struct DeferredOpeningDelegate : platform::uikit::ApplicationDelegate {
  std::vector<std::pair<std::string, Dictionary>> opened;  // main queue only
  // The verdict given back to the engine. A test sets it to false to play an application that does
  // not take the link.
  bool answer = true;
  bool applicationOpenURLOptions(platform::uikit::Application&, const std::string& url,
                                 const Dictionary& options) override {
    opened.emplace_back(url, options);
    return answer;
  }
};

// Gives the string value of the first parameter with that name. An event without the parameter
// yields nullopt, so a comparison with a literal fails as an ordinary expectation instead of
// throwing.
std::optional<std::string> stringParam(const VAZPBEvent& event, const std::string& name) {
  for (const auto& param : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    if (NANOGetString(param, EventParamField::kName) == name) return NANOGetString(param, EventParamField::kStringValue);
  }
  return std::nullopt;
}

// Sets up an install whose Info.plist switches the feature on, and a host whose reply to the
// deferred link request is the member answer. The harness, with its persisted settings and its
// request log, lives through a relaunch, so a test can change answer between two launches and see
// what the second makes of the first.
class DeferredDeepLinkEndToEnd : public ::testing::Test {
 protected:
  DeferredDeepLinkEndToEnd() {
    // The application allows the deferred deep link.
    const std::filesystem::path root = engine.temp.path() / "Deferred.app";
    std::filesystem::create_directories(root);
    Dictionary info{{"CFBundleIdentifier", Value(kBundleIdentifier)},
                    {"CFBundleShortVersionString", Value("2.3.4")},
                    {VAZDeferredDeepLinkEnabledPlistKey, Value(true)}};
    EXPECT_TRUE(platform::plist::writeFile(Value(info), root / "Info.plist"));
    engine.bundle = platform::Bundle(root);
    engine.application.setDelegate(delegate);
    // The handler reads answer when a request arrives, not when it is installed, so a test may
    // assign answer at any point before the launch that should see it. Other paths keep the
    // harness's default reply.
    engine.setHandler([this](const platform::testing::RecordedRequest& request) {
      if (request.path == VAZGetDeferredDeepLinkURLPath) return answer;
      return engine.defaultAnswer(request);
    });
  }

  // Filters the server's whole request log, which spans relaunches. The counts are therefore
  // cumulative: one request after two launches means the second launch asked for nothing.
  std::vector<platform::testing::RecordedRequest> deferredRequests() const {
    std::vector<platform::testing::RecordedRequest> out;
    for (const auto& request : engine.server.requests()) {
      if (request.path == VAZGetDeferredDeepLinkURLPath) out.push_back(request);
    }
    return out;
  }

  void startAndSettle() {
    engine.start();
    engine.settleNetwork();
  }

  // A later launch of the same install.
  void relaunch() {
    // The running engine is torn down and the queues are pumped before the new start, so work left
    // over from the old launch does not run into the new one. What was persisted stays, which is
    // why a retry count can carry over.
    VAZAnalytics::resetForTesting();
    engine.pump();
    startAndSettle();
  }

  // The campaign events the service received, waiting up to an hour of
  // fake time for their upload.
  std::vector<VAZPBEvent> uploadedCampaigns() {
    // Looks before it waits, so a campaign that is already uploaded costs no fake time. A test
    // that expects no campaign goes through the whole hour before it gets the empty list.
    for (double waited = 0; waited <= 3600; waited += 60) {
      std::vector<VAZPBEvent> out;
      for (const auto& bundle : engine.uploadedBundles()) {
        for (auto& event : eventsNamed(bundle, "_cmp")) out.push_back(std::move(event));
      }
      if (!out.empty()) return out;
      engine.advance(60, 60);
    }
    return {};
  }

  EngineHarness engine;
  std::shared_ptr<DeferredOpeningDelegate> delegate = std::make_shared<DeferredOpeningDelegate>();
  EngineHarness::Answer answer{200, {}, "", 0};
};

TEST_F(DeferredDeepLinkEndToEnd, TheLinkIsFetchedOnceHandedToTheAppAndReportedAsACampaign) {
  // The answer spreads its data over two places: gclid and utm_campaign sit inside the link,
  // gbraid and timestamp beside it. The checks below follow each to where it must end up.
  answer.body = R"({"deeplink":"myapp://promo?gclid=abc&utm_campaign=spring","gbraid":"gb1","timestamp":"1700000000"})";
  startAndSettle();

  auto requests = deferredRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Compares the whole query, so the order of the parameters counts too. The first attempt carries
  // retry=0.
  EXPECT_EQ(requests[0].query, "sdk_version=" + std::to_string(VAZIdentity::dazErezuzirureLibraryVersion()) +
                                   "&rdid=" + kAdvertisingID + "&id_type=idfa&bundleid=" + kBundleIdentifier +
                                   "&retry=0");
  ASSERT_EQ(delegate->opened.size(), 1u);
  EXPECT_EQ(delegate->opened[0].first, "myapp://promo?gclid=abc&utm_campaign=spring");
  // Of the fields beside the link, just the timestamp reaches the application; gbraid is absent
  // from the options and appears on the campaign instead.
  EXPECT_EQ(delegate->opened[0].second, (Dictionary{{"timestamp", Value("1700000000")}}));
  auto marker = engine.persisted->deferredDeepLinkRetrievalComplete();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->integerValue(), VAZDeferredDeepLinkRetrievalSuccess);

  // The campaign merges both sources: utm_campaign=spring from the link becomes the parameter
  // "campaign", and gbraid comes from the JSON field.
  auto campaigns = uploadedCampaigns();
  ASSERT_EQ(campaigns.size(), 1u);
  EXPECT_EQ(stringParam(campaigns[0], "_cis"), "ddp");
  EXPECT_EQ(stringParam(campaigns[0], "gclid"), "abc");
  EXPECT_EQ(stringParam(campaigns[0], "campaign"), "spring");
  EXPECT_EQ(stringParam(campaigns[0], "gbraid"), "gb1");

  // Never asked for again.
  relaunch();
  EXPECT_EQ(deferredRequests().size(), 1u);
  EXPECT_EQ(delegate->opened.size(), 1u);
}

TEST_F(DeferredDeepLinkEndToEnd, AServerErrorIsRetriedAtTheNextLaunchWithTheCount) {
  answer = {500, {}, "", 0};
  startAndSettle();
  ASSERT_EQ(deferredRequests().size(), 1u);
  EXPECT_TRUE(engine.rec.hasCode(23199));
  // A failure raises the count and leaves the completion marker unset. The missing marker is what
  // lets the next launch ask again, and the count is what that request reports.
  EXPECT_EQ(engine.persisted->deferredDeepLinkRetryCount(), 1);
  EXPECT_FALSE(engine.persisted->deferredDeepLinkRetrievalComplete());
  EXPECT_FALSE(engine.centre()->isNetworkRequestPending());

  answer = {200, {}, R"({"deeplink":"myapp://later?utm_source=retry"})", 0};
  relaunch();
  auto requests = deferredRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The number is the count of earlier failures: 0 on the first launch, 1 here after the single
  // 500.
  EXPECT_NE(requests[1].query.find("&retry=1"), std::string::npos) << requests[1].query;
  ASSERT_EQ(delegate->opened.size(), 1u);
  EXPECT_EQ(delegate->opened[0].first, "myapp://later?utm_source=retry");
  // This answer had no timestamp, so the options are empty rather than holding an empty value.
  EXPECT_TRUE(delegate->opened[0].second.empty());
  auto campaigns = uploadedCampaigns();
  ASSERT_EQ(campaigns.size(), 1u);
  EXPECT_EQ(stringParam(campaigns[0], "source"), "retry");
}

TEST_F(DeferredDeepLinkEndToEnd, AnswersWithoutAUsableLinkEndTheRetrievalWithoutACampaign) {
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::optional<std::int64_t> code;
  };
  // A case with a code must also log it; for nullopt no code is demanded. The body of 100000
  // opening brackets checks that deep nesting ends as a parse failure like the other malformed
  // bodies, not in exhausted stack.
  const Case cases[] = {
      {"malformed JSON", 200, "{\"deeplink\": \"myapp://x?gclid=1\"", 23202},
      {"not JSON at all", 200, "\xff\xfe<html>", 23202},
      {"nesting beyond any document", 200, std::string(100000, '['), 23202},
      {"an empty object", 200, "{}", std::nullopt},
      {"an array", 200, "[]", std::nullopt},
      {"a link that is no text", 200, R"({"deeplink": 42})", std::nullopt},
      {"a link that is no URL", 200, R"({"deeplink": "not a url"})", std::nullopt},
      {"a relative link", 200, R"({"deeplink": "promo?gclid=1"})", std::nullopt},
      {"no content", 204, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case left the marker set, and with it the relaunch would send no request. The
    // log is cleared as well, so a code found below belongs to this case.
    engine.persisted->setDeferredDeepLinkRetrievalComplete(std::nullopt);
    engine.rec.clear();
    answer = {c.status, {}, c.body, 0};
    const std::size_t before = deferredRequests().size();
    relaunch();
    EXPECT_EQ(deferredRequests().size(), before + 1);
    auto marker = engine.persisted->deferredDeepLinkRetrievalComplete();
    ASSERT_TRUE(marker);
    // The marker says success even though no link came: the host did answer, so there is nothing
    // to retry.
    EXPECT_EQ(marker->integerValue(), VAZDeferredDeepLinkRetrievalSuccess);
    if (c.code) {
      EXPECT_TRUE(engine.rec.hasCode(*c.code));
    }
    EXPECT_FALSE(engine.rec.hasCode(23200));
  }
  EXPECT_TRUE(delegate->opened.empty());
  // Checked after the loop, this covers the nine cases together: not one was counted as a failed
  // attempt.
  EXPECT_EQ(engine.persisted->deferredDeepLinkRetryCount(), 0);
}

TEST_F(DeferredDeepLinkEndToEnd, WithoutADelegateThatTakesTheLinkThereIsNoCampaign) {
  delegate->answer = false;
  // A click identifier that is not text is left out, not counted as a number.
  answer.body = R"({"deeplink":"myapp://promo?utm_source=ddl","gclid":12345})";
  startAndSettle();
  EXPECT_TRUE(engine.rec.hasCode(23226));
  EXPECT_TRUE(engine.rec.hasCode(23204));
  // The application was asked and said no. The missing campaign below therefore follows from the
  // refusal, not from a link that was never delivered.
  ASSERT_EQ(delegate->opened.size(), 1u);
  EXPECT_TRUE(uploadedCampaigns().empty());
}

TEST_F(DeferredDeepLinkEndToEnd, UnderDMAConsentAnExpiredConfigIsFetchedFirstAndTheRequestCarriesTheConsent) {
  engine.config = serverConfig({{"measurement.upload.dma_consent_enabled", "1"}});
  // The first launch must fail, otherwise the completion marker would keep the second from asking
  // at all.
  answer = {500, {}, "", 0};
  startAndSettle();
  auto configFetches = [this] {
    std::size_t count = 0;
    // rfind with position 0 tests for a prefix, and the resulting bool adds 0 or 1 to the count.
    for (const auto& request : engine.server.requests()) count += request.path.rfind("/config/app/", 0) == 0;
    return count;
  };
  for (double waited = 0; waited < 600 && configFetches() == 0; waited += 10) engine.advance(10, 10);
  ASSERT_EQ(configFetches(), 1u);
  auto first = deferredRequests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].query.find("&dma="), std::string::npos) << "no consent rules before a config";

  // The next launch comes after the stored config expired: the config is
  // fetched first, then the link is asked for under its consent rules.
  engine.clock->advance(3 * 3600);
  answer = {200, {}, R"({"deeplink":"myapp://dma?utm_source=s"})", 0};
  // Marks where the second launch begins in the log, so the requests of the first one do not enter
  // the order checked below.
  const std::size_t before = engine.server.requests().size();
  relaunch();
  for (double waited = 0; waited < 600 && deferredRequests().size() < 2; waited += 10) engine.advance(10, 10);
  auto all = engine.server.requests();
  std::vector<std::string> order;
  for (std::size_t i = before; i < all.size(); ++i) {
    if (all[i].path == VAZGetDeferredDeepLinkURLPath) order.push_back("deferred");
    if (all[i].path.rfind("/config/app/", 0) == 0) order.push_back("config");
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "config");
  EXPECT_EQ(order[1], "deferred");
  auto second = deferredRequests();
  ASSERT_EQ(second.size(), 2u);
  const std::string& query = second[1].query;
  // The first launch's 500 makes this retry=1, and the consent string follows it directly.
  EXPECT_NE(query.find("&retry=1&gcs="), std::string::npos) << query;
  // "&dma=1" is six characters long, so this also proves that it closes the query.
  EXPECT_EQ(query.substr(query.size() - 6), "&dma=1") << query;
  ASSERT_EQ(delegate->opened.size(), 1u);
  EXPECT_EQ(delegate->opened[0].first, "myapp://dma?utm_source=s");
}

}  // namespace
