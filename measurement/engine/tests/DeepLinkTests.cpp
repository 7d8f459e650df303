// Deep links and campaigns: URLs to campaign events, the click-identifier
// rule, the launch link kept for the start-up, the way from the application
// object to the engine, and when the deferred deep link may be asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "measurement/engine/VAZMeasurementURL.h"
#include "measurement/engine/attribution/VAZAttributionCache.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "platform/uikit/Application.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::uikit::UserActivity;

// Midnight UTC of 15 November 2023, a day after the fixture clock's start.
constexpr double kMidnight = 1'700'006'400.0;

// Lets a test fix either deferred deep link setting before the engine starts. An optional left
// empty falls through to VAZRemoteConfig itself, since the call names that class, so TestSettings
// has no say in these two values.
class DeferredSettings : public TestSettings {
 public:
  std::optional<bool> deferredEnabled;
  std::optional<std::int32_t> maxRetries;
  bool isDeferredDeepLinkEnabled() const override {
    // value_or() computes its argument even when the optional is filled, so the VAZRemoteConfig
    // getter runs on each call and its answer is dropped when a test has set one.
    return deferredEnabled.value_or(VAZRemoteConfig::isDeferredDeepLinkEnabled());
  }
  std::int32_t maxDeferredDeepLinkRetryCount() const override {
    return maxRetries.value_or(VAZRemoteConfig::maxDeferredDeepLinkRetryCount());
  }
};

// Answers every opened URL as the application's own delegate would.
struct OpeningDelegate : platform::uikit::ApplicationDelegate {
  std::vector<std::pair<std::string, Dictionary>> opened;
  bool answer = true;
  // Notes the URL before answering, so a test can count calls whatever `answer` is. The value
  // returned is what the application gets as its delegate's verdict on the URL.
  bool applicationOpenURLOptions(platform::uikit::Application&, const std::string& url,
                                 const Dictionary& options) override {
    opened.emplace_back(url, options);
    return answer;
  }
};

// Gives the tests a restartable engine whose remote settings they can change through `tune`, with
// helpers that read the results back from the stored events and the scripted HTTP client. Set
// whatever an engine reads at its start-up before start() or restart().
class DeepLinks : public EngineFixture {
 protected:
  void adjust(VAZMeasurement::Dependencies& deps) override {
    // `tune` is looked up when the engine asks for its settings, not when this lambda is made. A
    // test may therefore assign it at any time before the next start, and each restart builds
    // fresh settings and tunes them again.
    deps.remoteConfigFactory = [this](const std::string&, VAZDatabase*) {
      auto made = std::make_shared<DeferredSettings>();
      if (tune) tune(*made);
      settings = made;
      return std::static_pointer_cast<VAZRemoteConfig>(made);
    };
  }

  // The campaign events stored so far, oldest first.
  std::vector<VAZEvent> campaigns() {
    std::vector<VAZEvent> out;
    for (const auto& raw : rawEvents()) {
      // Both names count: "_cmp" for a usual campaign and "_cmpx" for one whose kept launch link
      // had expired. Tests that care which one was stored check the name themselves.
      if (raw.rawEvent().name() == "_cmp" || raw.rawEvent().name() == "_cmpx") out.push_back(raw.rawEvent());
    }
    return out;
  }

  // The campaign parameters of an event (the table's event names, the click
  // time and "_cc"), as values.
  static std::map<std::string, Value> campaignParameters(const VAZEvent& event) {
    // These two are not taken from the URL parameter table, so they are added by hand. Anything
    // else on the event, such as "_o", is filtered out, which lets tests compare whole maps
    // without listing the bookkeeping parameters.
    std::set<std::string> names{"click_timestamp", "_cc"};
    for (const auto& parameter : VAZCampaignURLParameters()) names.insert(parameter.eventName);
    std::map<std::string, Value> out;
    for (const auto& [name, value] : event.parameters()) {
      if (names.count(name)) out.emplace(name, value.object());
    }
    return out;
  }

  // handleOpenURL() leaves work on the engine's queue. Without the pump() a test would read the
  // stored events before the campaign had been written.
  void openURL(const std::string& url) {
    VAZAnalytics::handleOpenURL(url);
    pump();
  }

  // Ends the running engine and starts another over the same stored state, as a second launch of
  // the application would. Stored events, defaults and persisted values carry over, so tests can
  // tell what a later start repeats and what it leaves alone.
  void restart() {
    VAZAnalytics::resetForTesting();
    // Runs what is still queued before the references are dropped, so that old work does not spill
    // over into the engine started below.
    pump();
    centreRef.reset();
    identity.reset();
    start();
  }

  void writeInfoPlist(bool deferredDeepLinkEnabled) {
    Dictionary info{{"CFBundleIdentifier", Value("com.example.measured")},
                    {"CFBundleShortVersionString", Value("1.2.3")}};
    // When off, the key is left out rather than written as false, so the tests cover an
    // application that never mentions the feature. ASSERT_TRUE below leaves only this helper on
    // failure; the calling test goes on.
    if (deferredDeepLinkEnabled) info.emplace(VAZDeferredDeepLinkEnabledPlistKey, Value(true));
    ASSERT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
  }
  void enableDeferredDeepLinkInPlist() { writeInfoPlist(true); }

  // Counts in the client that `http` holds now. A test that puts a new client there starts again
  // from zero.
  std::size_t deferredRequests() const {
    std::size_t count = 0;
    for (const auto& request : http->requests()) {
      if (request.url.find(VAZGetDeferredDeepLinkURLPath) != std::string::npos) ++count;
    }
    return count;
  }

  // Applied to each settings object the factory makes. Empty means the settings keep their own
  // values.
  std::function<void(DeferredSettings&)> tune;
};

// All cases run through one engine and their events pile up, so each case compares the number of
// campaigns before and after its URL and looks at the newest event only.
TEST_F(DeepLinks, OpenedURLsBecomeCampaignEventsWithTheirParameters) {
  support->status = 3;  // tracking authorised: click identifiers stay
  start();
  const std::string longValue(5000, 'x');
  std::string manyPieces = "myapp://open?utm_source=crowd";
  // Adds 5000 pieces with unknown names after the one that matters. The case passes only if their
  // number neither hides utm_source nor puts any of them among the campaign parameters.
  for (int i = 0; i < 5000; ++i) manyPieces += "&k" + std::to_string(i) + "=v";
  struct Case {
    std::string url;
    std::optional<std::string> event;  // none: no campaign
    std::map<std::string, Value> parameters;
    std::vector<std::int64_t> codes;
    bool error = false;  // the event records a dropped value
  };
  // The codes are those that must at least be recorded. A single URL may give two: "%E2%9C" is a
  // UTF-8 sequence cut short, so the value is dropped with 23224, and as no other parameter is
  // left, no campaign is made and 23001 follows. With utm_medium beside the bad value, the
  // campaign is still stored from what remains.
  const std::vector<Case> cases = {
      {"myapp://open?utm_content=c", std::nullopt, {}, {23001}},
      {"myapp://open?utm_content=c&utm_source=s", "_cmp", {{"content", Value("c")}, {"source", Value("s")}}, {}},
      {"https://example.com/p?aclid=a&anid=n&utm_campaign=camp&cis=x&utm_content=co&cp1=1&dclid=d&gclid=g&gbraid=gb"
       "&utm_medium=m&utm_source=s&srsltid=sr&utm_term=t&utm_id=id&utm_creative_format=cf&utm_marketing_tactic=mt"
       "&utm_source_platform=sp&sfmc_id=sf&unknown=u#utm_term=fragment",
       "_cmp",
       {{"aclid", Value("a")},         {"anid", Value("n")},          {"campaign", Value("camp")},
        {"_cis", Value("x")},          {"content", Value("co")},      {"cp1", Value("1")},
        {"dclid", Value("d")},         {"gclid", Value("g")},         {"gbraid", Value("gb")},
        {"medium", Value("m")},        {"source", Value("s")},        {"srsltid", Value("sr")},
        {"term", Value("t")},          {"campaign_id", Value("id")},  {"creative_format", Value("cf")},
        {"marketing_tactic", Value("mt")}, {"source_platform", Value("sp")}, {"sfmc_id", Value("sf")}},
       {}},
      {"myapp://open", std::nullopt, {}, {23000}},
      {"myapp://open?", std::nullopt, {}, {23000}},
      {"myapp://open?gclid=&utm_source=", std::nullopt, {}, {23001}},
      {"myapp://open?utm_source=a+b%20c&utm_campaign=%E2%9C%93", "_cmp",
       {{"source", Value("a b c")}, {"campaign", Value("\u2713")}}, {}},
      {"myapp://open?utm_source=first&utm_source=second", "_cmp", {{"source", Value("first")}}, {}},
      // Escapes that are no UTF-8 text, or no escapes at all: named and left out.
      {"myapp://open?utm_source=%C3%28&utm_medium=m", "_cmp", {{"medium", Value("m")}}, {23224}},
      {"myapp://open?utm_source=%E2%9C", std::nullopt, {}, {23224, 23001}},
      {"myapp://open?utm_source=a%00b", "_cmp", {{"source", Value(std::string("a\0b", 3))}}, {}},
      // A value too long for an event: named, dropped, the event records it.
      {"myapp://open?utm_source=" + longValue + "&utm_medium=m", "_cmp", {{"medium", Value("m")}}, {23205}, true},
      {manyPieces, "_cmp", {{"source", Value("crowd")}}, {}},
      {"not a url?utm_source=s", std::nullopt, {}, {23002}},
      {"", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    // Two of the URLs are thousands of characters long; the first 80 are enough to recognise the
    // case in a failure message.
    SCOPED_TRACE(c.url.substr(0, 80));
    // Forgets the codes of the case before. Otherwise a code recorded earlier, such as 23001,
    // would satisfy a later case that failed to produce it.
    rec.clear();
    const std::size_t before = campaigns().size();
    openURL(c.url);
    const auto after = campaigns();
    for (std::int64_t code : c.codes) EXPECT_TRUE(rec.hasCode(code)) << code;
    if (!c.event) {
      EXPECT_EQ(after.size(), before);
      continue;
    }
    ASSERT_EQ(after.size(), before + 1);
    const VAZEvent& event = after.back();
    EXPECT_EQ(event.name(), *c.event);
    EXPECT_EQ(event.origin(), "auto");
    // Compares the whole map, so a table parameter too many fails as surely as one missing. For a
    // repeated utm_source this shows that the first value is kept.
    EXPECT_EQ(campaignParameters(event), c.parameters);
    EXPECT_EQ(event.parameters().count("_err") == 1, c.error);
  }
}

// Any one of three conditions keeps gclid, dclid and srsltid: tracking status 3, an advertising
// identifier, or a platform before version 14. The three stand or fall together, while gbraid is
// not bound by the rule and must survive in each case.
TEST_F(DeepLinks, ClickIdentifiersNeedTrackingConsentAnAdvertisingIDOrAnOlderPlatform) {
  struct Case {
    const char* label;
    std::string platformVersion;
    std::uint64_t status;
    std::optional<std::string> idfa;
    bool clickIDsKept;
  };
  const Case cases[] = {
      {"not authorised, no identifier", "17.4", 0, std::nullopt, false},
      {"authorised", "17.4", 3, std::nullopt, true},
      {"advertising identifier", "17.4", 0, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", true},
      {"before version 14", "13.7", 0, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VAZHostFacts facts;
    facts.platformVersion = c.platformVersion;
    // The host facts are shared by the whole process and must be in place before restart(), so
    // that the new engine works with this case's platform version.
    VAZHostFacts::setCurrent(facts);
    support->status = c.status;
    support->idfa = c.idfa;
    restart();
    const std::size_t before = campaigns().size();
    openURL("myapp://ad?gclid=G&dclid=D&srsltid=S&gbraid=B");
    const auto after = campaigns();
    ASSERT_EQ(after.size(), before + 1);
    const auto parameters = campaignParameters(after.back());
    EXPECT_EQ(parameters.count("gclid") == 1, c.clickIDsKept);
    EXPECT_EQ(parameters.count("dclid") == 1, c.clickIDsKept);
    EXPECT_EQ(parameters.count("srsltid") == 1, c.clickIDsKept);
    EXPECT_EQ(parameters.at("gbraid"), Value("B"));
    // gbraid is kept twice, as an event parameter and as the user attribute "_gbraid". The
    // attribute must be there even in the case where the click identifiers were removed.
    auto gbraid = userAttribute("_gbraid");
    ASSERT_TRUE(gbraid);
    EXPECT_EQ(*gbraid->value().stringValue(), "B");
    EXPECT_EQ(gbraid->origin(), "auto");
  }
  // Puts the default facts back, since the shared value would otherwise carry version 13.7 from
  // the last case into later tests.
  VAZHostFacts::setCurrent({});
}

// Calls the worker queue method directly, because only there can the click time, the event time
// and the extras be passed in by hand.
TEST_F(DeepLinks, TheQueryWinsOverExtrasAndACampaignBeforeTheFirstOpenIsDatedAtIt) {
  support->status = 3;
  start();
  const double firstOpen = static_cast<double>(persisted->firstOpenTimestampMilliseconds()) / 1000.0;
  ASSERT_GT(firstOpen, 0);
  centre().scheduleOnWorkerQueue("test", [](VAZMeasurement& self) {
    // The click time is in milliseconds, the event time in seconds. The event time, 1'600'000'000,
    // lies long before the first open, so the event is moved up to the first open while
    // click_timestamp keeps the value given. Extras go by URL names: utm_source arrives as
    // "source", and gclid yields to the one in the query.
    self.handleOpenURLOnWorkerQueue("myapp://x?gclid=fromQuery", 1'699'000'000'123LL, 1'600'000'000.0,
                                    Dictionary{{"gclid", Value("fromExtra")},
                                               {"utm_source", Value("extraSource")},
                                               {"_cc", Value(7)},
                                               {"dropped", Value(platform::Array{Value(1)})}});
  });
  pump();
  const auto events = campaigns();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "_cmp");
  EXPECT_DOUBLE_EQ(events[0].timestamp(), firstOpen);
  EXPECT_EQ(campaignParameters(events[0]),
            (std::map<std::string, Value>{{"gclid", Value("fromQuery")},
                                          {"source", Value("extraSource")},
                                          {"_cc", Value(7)},
                                          {"click_timestamp", Value(1'699'000'000'123LL)}}));
  // campaignParameters() looks only for known names and would pass over this one, so it is checked
  // on the event itself. An array is not carried over as a parameter value.
  EXPECT_EQ(events[0].parameters().count("dropped"), 0u);

  // Not on the worker queue: an opened URL is refused there (a silent
  // monitor line).
  centre().scheduleOnWorkerQueue("test", [](VAZMeasurement& self) {
    self.handleNonFirstOpenEventURL("myapp://x?utm_source=s", 1'800'000'000.0);
  });
  pump();
  EXPECT_EQ(campaigns().size(), 1u);
}

// Covers the order where the launch is announced before any engine exists: the link goes into the
// standard defaults, and the start that follows reads it, reports it and removes it.
TEST_F(DeepLinks, TheLaunchLinkIsKeptReportedOnceAtTheNextStartAndThenForgotten) {
  // Launched with a URL at 10:20 UTC; the engine starts a minute later.
  const double launch = kMidnight + 10 * 3600 + 20 * 60;
  clock->setNow(launch);
  platform::Notification notification{
      VAZApplicationDidFinishLaunchingNotification(), nullptr,
      Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsURLKey, Value("myapp://launch?utm_source=mail")}})};
  VAZMeasurement::handleStoredURLAfterAppLaunchWithNotification(notification, *standardDefaults, clock->now());
  EXPECT_TRUE(VAZAttributionCacheExists(*standardDefaults));
  clock->advance(60);
  start();

  auto events = campaigns();
  ASSERT_EQ(events.size(), 1u);
  const auto firstOpenMillis = persisted->firstOpenTimestampMilliseconds();
  EXPECT_EQ(events[0].name(), "_cmp");
  // "_cc" is the launch time rounded down to the hour, less one hour: 10:20 becomes 10:00 and then
  // 09:00, in milliseconds. click_timestamp is one millisecond before the first open, which places
  // the click ahead of it.
  EXPECT_EQ(campaignParameters(events[0]),
            (std::map<std::string, Value>{{"source", Value("mail")},
                                          {"_cc", Value(static_cast<long long>((kMidnight + 9 * 3600) * 1000))},
                                          {"click_timestamp", Value(static_cast<long long>(firstOpenMillis - 1))}}));
  // Launched before the first open: dated at it.
  EXPECT_DOUBLE_EQ(events[0].timestamp(), static_cast<double>(firstOpenMillis) / 1000.0);
  // Both keys must be gone. A leftover link or time would stay in the defaults for later starts to
  // find.
  EXPECT_FALSE(standardDefaults->objectForKey(VAZAttributionCacheDeepLinkKey));
  EXPECT_FALSE(standardDefaults->objectForKey(VAZAttributionCacheTimestampKey));

  // The next start has nothing left to report.
  restart();
  EXPECT_EQ(campaigns().size(), 1u);
}

// Covers the opposite order to the test before: the engine is already running, so keeping the link
// is not enough and the announcement itself must lead to the report.
TEST_F(DeepLinks, ALaunchLinkKeptAfterTheStartUpLookedIsReportedAtOnceAndOnce) {
  // The application announces its launch after its delegate started the
  // engine; the start-up has already looked for a kept link.
  const double launch = kMidnight + 10 * 3600 + 20 * 60;
  clock->setNow(launch);
  start();
  ASSERT_TRUE(campaigns().empty());
  clock->advance(5);
  VAZMeasurement::handleAppDidFinishLaunching(platform::Notification{
      VAZApplicationDidFinishLaunchingNotification(), nullptr,
      Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsURLKey,
                        Value("myapp://launch?utm_source=cli&utm_medium=shell&utm_campaign=launch")}})});
  pump();

  auto events = campaigns();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "_cmp");
  EXPECT_EQ(events[0].origin(), "auto");
  std::map<std::string, Value> parameters;
  // Takes all parameters without the filter of campaignParameters(). This shows that "_o" is set
  // and that nothing else slipped in, click_timestamp included: the launch here does not come
  // before the first open.
  for (const auto& [name, value] : events[0].parameters()) parameters.emplace(name, value.object());
  EXPECT_EQ(parameters, (std::map<std::string, Value>{{"source", Value("cli")},
                                                      {"medium", Value("shell")},
                                                      {"campaign", Value("launch")},
                                                      {"_cc", Value(static_cast<long long>((kMidnight + 9 * 3600) * 1000))},
                                                      {"_o", Value("auto")}}));
  // Dated at the announcement, five seconds after the start. "_cc" is still 09:00, since 10:20:05
  // lies in the same hour.
  EXPECT_DOUBLE_EQ(events[0].timestamp(), launch + 5);
  EXPECT_FALSE(VAZAttributionCacheExists(*standardDefaults));

  // Announced again (or by the next start), nothing is left to report.
  VAZMeasurement::handleAppDidFinishLaunching(
      platform::Notification{VAZApplicationDidFinishLaunchingNotification(), nullptr, Value(Dictionary{})});
  pump();
  restart();
  EXPECT_EQ(campaigns().size(), 1u);
}

// With collection off the link must be neither reported nor thrown away. It stays in the defaults
// under its key, where a later start can find it.
TEST_F(DeepLinks, WhileCollectionIsOffALaunchLinkIsKeptForAStartThatMayReportIt) {
  start();
  centre().setEnabled(false);
  pump();
  VAZMeasurement::handleAppDidFinishLaunching(platform::Notification{
      VAZApplicationDidFinishLaunchingNotification(), nullptr,
      Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsURLKey, Value("myapp://launch?utm_source=mail")}})});
  pump();
  EXPECT_TRUE(campaigns().empty());
  EXPECT_EQ(standardDefaults->stringForKey(VAZAttributionCacheDeepLinkKey), "myapp://launch?utm_source=mail");
}

// An expired link still leaves a trace, but under "_cmpx" and with "(not set)" for source and
// medium, so the old "stale" source never reaches an event.
TEST_F(DeepLinks, AnExpiredLaunchLinkIsReportedAsNotSetAndDisablingDropsOnlyExpiredOnes) {
  start();
  // 604801 seconds is seven days and one second. The link is written after start() has already
  // looked, so it takes the restart() below to have it noticed.
  VAZSetAttributionCache(*standardDefaults, "myapp://old?utm_source=stale", clock->now() - 604801);
  restart();
  auto events = campaigns();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "_cmpx");
  EXPECT_EQ(campaignParameters(events[0]), (std::map<std::string, Value>{{"source", Value("(not set)")},
                                                                         {"medium", Value("(not set)")},
                                                                         {"_cc", Value(1)}}));
  EXPECT_FALSE(VAZAttributionCacheExists(*standardDefaults));

  // Switching collection off forgets an expired link, keeps a fresh one.
  VAZSetAttributionCache(*standardDefaults, "myapp://fresh?utm_source=s", clock->now() - 10);
  centre().setEnabled(false);
  pump();
  EXPECT_TRUE(VAZAttributionCacheExists(*standardDefaults));
  VAZSetAttributionCache(*standardDefaults, "myapp://old?utm_source=s", clock->now() - 604801);
  // Collection is already off at this point. The call must drop the expired link all the same, so
  // the clean-up may not depend on the switch really changing.
  centre().setEnabled(false);
  pump();
  EXPECT_FALSE(VAZAttributionCacheExists(*standardDefaults));
}

// The stored time is only a number in the defaults and may be anything. NaN compares false with
// every number, and the huge values do not fit a 64-bit count of milliseconds, so each needs to be
// caught before it is compared or converted.
TEST_F(DeepLinks, ADamagedLaunchTimeIsReportedAsExpiredAndDatedNow) {
  start();
  for (double damaged : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
                         -1e300}) {
    SCOPED_TRACE(damaged);
    // Writes the two keys by hand, so that the damaged time is what the next start reads, whatever
    // VAZSetAttributionCache() might do with such a value.
    standardDefaults->setObject(Value("myapp://x?utm_source=s"), VAZAttributionCacheDeepLinkKey);
    standardDefaults->setObject(Value(damaged), VAZAttributionCacheTimestampKey);
    const std::size_t before = campaigns().size();
    restart();
    const auto events = campaigns();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name(), "_cmpx");
    EXPECT_TRUE(std::isfinite(events.back().timestamp()));
    EXPECT_LE(events.back().timestamp(), clock->now());
    // The damaged entry must be cleared too, or each later start would report it again.
    EXPECT_FALSE(VAZAttributionCacheExists(*standardDefaults));
  }
}

// Opens the same URL with collection off and then on. The second half proves that this URL does
// give a campaign and a "_gbraid" attribute, so their absence in the first half comes from the
// switch. The URL refused earlier is not made up for later: only one campaign is stored.
TEST_F(DeepLinks, WhileCollectionIsOffNothingOfACampaignIsStored) {
  support->status = 3;
  start();
  centre().setEnabled(false);
  pump();
  openURL("myapp://x?gbraid=B&utm_source=s");
  EXPECT_TRUE(campaigns().empty());
  EXPECT_FALSE(userAttribute("_gbraid"));
  centre().setEnabled(true);
  pump();
  openURL("myapp://x?gbraid=B&utm_source=s");
  EXPECT_EQ(campaigns().size(), 1u);
  EXPECT_TRUE(userAttribute("_gbraid"));
}

// Tests the cache functions alone, on a store in memory, with the current time passed in; no
// engine or clock is involved.
TEST(AttributionCache, ExpiryAndTheHourBefore) {
  MemoryConfigStore defaults;
  EXPECT_FALSE(VAZAttributionCacheExists(defaults));
  EXPECT_FALSE(VAZIsAttributionCacheExpired(defaults, 100, 1000));  // nothing stored
  VAZSetAttributionCache(defaults, "myapp://x", 1000);
  EXPECT_TRUE(VAZAttributionCacheExists(defaults));
  struct Case {
    double now;
    bool expired;
  };
  // The link is stored at 1000 and may be 100 seconds away in either direction. 1100 is exactly at
  // the limit and still good, 1100.5 is over it. A clock set back counts the same way: 900 is 100
  // off and good, 899 is 101 off and expired.
  for (const Case& c : {Case{1000, false}, Case{1100, false}, Case{1100.5, true}, Case{900, false}, Case{899, true}}) {
    EXPECT_EQ(VAZIsAttributionCacheExpired(defaults, 100, c.now), c.expired) << c.now;
  }
  // A link without a usable time does not count as a cache, though its key is still there.
  // Clearing must therefore remove the key without first asking whether a cache exists.
  defaults.setObject(Value("not a time"), VAZAttributionCacheTimestampKey);
  EXPECT_FALSE(VAZAttributionCacheExists(defaults));
  VAZClearAttributionCache(defaults);
  EXPECT_FALSE(defaults.objectForKey(VAZAttributionCacheDeepLinkKey));

  // Rounds down to the full hour and then takes one hour off. The last millisecond of the first
  // hour, 3'599'999, goes to 0 and then to -3'600'000, while 3'600'000 is already a full hour and
  // gives 0. Results below zero are allowed.
  const std::pair<std::int64_t, std::int64_t> hours[] = {
      {0, -3'600'000},
      {3'599'999, -3'600'000},
      {3'600'000, 0},
      {static_cast<std::int64_t>((kMidnight + 10 * 3600 + 20 * 60) * 1000),
       static_cast<std::int64_t>((kMidnight + 9 * 3600) * 1000)},
  };
  for (const auto& [millis, expected] : hours) {
    EXPECT_EQ(VAZAttributionTimestampMillisRoundedToPreviousHour(millis), expected) << millis;
  }
}

TEST_F(DeepLinks, LaunchOptionsKeepAWebPageOrAURLAndNothingElse) {
  const UserActivity web{platform::uikit::NSUserActivityTypeBrowsingWeb, "https://example.com/a?utm_source=web", {}};
  const UserActivity other{"com.example.handoff", std::nullopt, {}};
  auto activityOptions = [](const UserActivity& activity) {
    return Dictionary{{platform::uikit::UIApplicationLaunchOptionsUserActivityDictionaryKey,
                       Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsUserActivityKey,
                                         activity.dictionaryRepresentation()}})},
                      {platform::uikit::UIApplicationLaunchOptionsURLKey, Value("myapp://ignored")}};
  };
  struct Case {
    const char* label;
    Value userInfo;
    std::optional<std::string> kept;
    std::optional<std::int64_t> code;
  };
  // Where nothing is kept, a code is expected only for an activity without a page and for text
  // that is no URL. For a number in place of the URL, or no options at all, the test asks only
  // that nothing is stored.
  const Case cases[] = {
      {"a URL", Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsURLKey, Value("myapp://x?gclid=1")}}),
       "myapp://x?gclid=1", std::nullopt},
      {"a web page wins over the URL", Value(activityOptions(web)), "https://example.com/a?utm_source=web",
       std::nullopt},
      {"an activity without a web page", Value(activityOptions(other)), std::nullopt, 23006},
      {"text that is no URL", Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsURLKey, Value("a b")}}),
       std::nullopt, 23002},
      {"a URL that is no text", Value(Dictionary{{platform::uikit::UIApplicationLaunchOptionsURLKey, Value(5)}}),
       std::nullopt, std::nullopt},
      {"no options", Value(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rec.clear();
    // Empties the cache for each case, or the link kept by an earlier case would pass for a result
    // of one that keeps nothing.
    VAZClearAttributionCache(*standardDefaults);
    VAZMeasurement::handleStoredURLAfterAppLaunchWithNotification(
        platform::Notification{VAZApplicationDidFinishLaunchingNotification(), nullptr, c.userInfo}, *standardDefaults,
        1'700'000'000.0);
    auto kept = standardDefaults->stringForKey(VAZAttributionCacheDeepLinkKey);
    EXPECT_EQ(kept, c.kept);
    if (c.kept) {
      // The time stored is the one passed in, in seconds. The expiry check and the hour in "_cc"
      // are both worked out from it later.
      EXPECT_EQ(standardDefaults->doubleForKey(VAZAttributionCacheTimestampKey), 1'700'000'000.0);
    }
    if (c.code) {
      EXPECT_TRUE(rec.hasCode(*c.code));
    }
  }
}

// Follows links from the application object through the interceptor that start() adds, then by the
// facade. Three events build up in one engine, so each step checks the newest by its index.
TEST_F(DeepLinks, URLsAndWebPagesHandedToTheApplicationReachTheEngine) {
  auto delegate = std::make_shared<OpeningDelegate>();
  application.setDelegate(delegate);
  start();
  ASSERT_EQ(application.delegateInterceptors().size(), 1u);
  std::vector<std::string> heard;
  VAZAnalytics::setOpenURLListener([&heard](const std::string& url) { heard.push_back(url); });
  pump();

  EXPECT_TRUE(application.openURLInApplication("myapp://promo?utm_source=news&utm_medium=email"));
  pump();
  auto events = campaigns();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(campaignParameters(events[0]),
            (std::map<std::string, Value>{{"source", Value("news")}, {"medium", Value("email")}}));
  // The delegate still handled it; the listener heard of it afterwards.
  ASSERT_EQ(delegate->opened.size(), 1u);
  EXPECT_EQ(heard, (std::vector<std::string>{"myapp://promo?utm_source=news&utm_medium=email"}));

  // OpeningDelegate has no method for activities, so the application answers false. The campaign
  // must be stored regardless: reporting does not hang on anyone having handled the page.
  EXPECT_FALSE(application.continueUserActivity(
      UserActivity{platform::uikit::NSUserActivityTypeBrowsingWeb, "https://example.com/p?utm_campaign=web", {}}));
  pump();
  events = campaigns();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(campaignParameters(events[1]), (std::map<std::string, Value>{{"campaign", Value("web")}}));

  rec.clear();
  application.continueUserActivity(UserActivity{"com.example.handoff", std::nullopt, {}});
  pump();
  EXPECT_TRUE(rec.hasCode(23006));
  EXPECT_EQ(campaigns().size(), 2u);

  // The facade's own way in: a web page, without the listener.
  VOVAnalytics::handleUserActivity(
      UserActivity{platform::uikit::NSUserActivityTypeBrowsingWeb, "https://example.com/q?utm_id=42", {}});
  pump();
  events = campaigns();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(campaignParameters(events[2]), (std::map<std::string, Value>{{"campaign_id", Value("42")}}));
  EXPECT_EQ(heard.size(), 2u);  // the interceptor's web page went through handleOpenURL

  // A later start joins the application once only.
  restart();
  // The list of interceptors belongs to the application and outlives the engine. A second entry
  // would have each opened URL reported twice.
  EXPECT_EQ(application.delegateInterceptors().size(), 1u);
}

// The first case shows the request being made; each of the others takes away one condition and
// expects no request. The codes tell which condition stopped it, so a case cannot pass for the
// wrong reason where a code is given.
TEST_F(DeepLinks, TheDeferredDeepLinkIsAskedForOnlyWhenEverythingAllowsIt) {
  struct Case {
    const char* label;
    std::function<void()> prepare;
    bool requested;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {"allowed", [this] { enableDeferredDeepLinkInPlist(); }, true, 23197},
      {"no Info.plist switch", [] {}, false, std::nullopt},
      {"switched off by the server",
       [this] {
         enableDeferredDeepLinkInPlist();
         // Takes effect at the restart() in the loop, when the factory builds the settings and
         // applies `tune` to them.
         tune = [](DeferredSettings& s) { s.deferredEnabled = false; };
       },
       false, std::nullopt},  // a silent line
      {"already retrieved",
       [this] {
         enableDeferredDeepLinkInPlist();
         // A marker of 0 is enough to stop the request: what counts is that one is stored.
         persisted->setDeferredDeepLinkRetrievalComplete(Value(0));
       },
       false, 23194},
      {"ad storage denied",
       [this] {
         enableDeferredDeepLinkInPlist();
         VAZConsentSettingsUtil::setConsentSettings(Dictionary{{"ad_storage", Value("denied")}});
       },
       false, 23252},
      {"limited ad tracking",
       [this] {
         enableDeferredDeepLinkInPlist();
         support->limited = true;
       },
       false, 23196},
      {"tracking state unknown",
       [this] {
         enableDeferredDeepLinkInPlist();
         support->hasManager = false;
       },
       false, 23196},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh client brings the request count back to zero, so deferredRequests() speaks for this
    // case alone.
    http = std::make_shared<platform::network::ScriptedHttpClient>();
    // From here to writeInfoPlist(false), everything an earlier case may have changed is put back.
    // Add a reset here for any new state a case alters, or the result will depend on the order of
    // the cases. The Info.plist starts without the switch, so each case has to turn it on itself.
    persisted->setDeferredDeepLinkRetrievalComplete(std::nullopt);
    VAZConsentSettingsUtil::clearAllSettings();
    support->limited = false;
    support->hasManager = true;
    tune = nullptr;
    writeInfoPlist(false);
    c.prepare();
    rec.clear();
    restart();
    EXPECT_EQ(deferredRequests(), c.requested ? 1u : 0u);
    if (c.code) {
      EXPECT_TRUE(rec.hasCode(*c.code));
    }
  }
}

// The first start finds the limit reached, sends nothing and stores the failure marker. The second
// start is then stopped by the marker, which is why the code changes from 23195 to 23194.
TEST_F(DeepLinks, TheRetryLimitEndsTheDeferredDeepLinkForGood) {
  enableDeferredDeepLinkInPlist();
  // Must be written before start(), because the decision whether to ask falls during the start-up.
  persisted->setDeferredDeepLinkRetryCount(5);  // five failed attempts, the default limit
  start();
  EXPECT_EQ(deferredRequests(), 0u);
  EXPECT_TRUE(rec.hasCode(23195));
  auto marker = persisted->deferredDeepLinkRetrievalComplete();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->integerValue(), VAZDeferredDeepLinkRetrievalFailed);
  rec.clear();
  restart();
  EXPECT_EQ(deferredRequests(), 0u);
  EXPECT_TRUE(rec.hasCode(23194));
}

TEST_F(DeepLinks, ADeferredRequestThatCannotStartCountsAsAFailedAttempt) {
  enableDeferredDeepLinkInPlist();
  // The client turns the request down at once, so no answer will ever arrive. The engine has to
  // count the attempt and clear its pending state on this path as well.
  http->setRefuseRequests(true);
  start();
  EXPECT_TRUE(rec.hasCode(23199));
  EXPECT_EQ(persisted->deferredDeepLinkRetryCount(), 1);
  // One failure is below the limit of five, so no final marker is stored and a later start may try
  // again.
  EXPECT_FALSE(persisted->deferredDeepLinkRetrievalComplete());
  // Nothing stays pending to hold up the uploads.
  EXPECT_FALSE(centre().isNetworkRequestPending());
}

TEST_F(DeepLinks, ADeferredAnswerLongerThanADocumentIsAFailedAttempt) {
  enableDeferredDeepLinkInPlist();
  // A deep link behind megabytes of blanks: no deep link is that long.
  const std::string body = std::string(5 * 1024 * 1024, ' ') + R"({"deeplink": "https://example.com/x"})";
  http->setDefault({200, {{"Content-Type", "application/json"}}, platform::Data(body.begin(), body.end()), std::nullopt, 0});
  start();
  // Unlike the refused request, this one did go out. It must still end the same way: code 23199,
  // one failed attempt, no final marker and nothing pending.
  EXPECT_EQ(deferredRequests(), 1u);
  EXPECT_TRUE(rec.hasCode(23199));
  EXPECT_FALSE(rec.hasCode(23200));
  EXPECT_EQ(persisted->deferredDeepLinkRetryCount(), 1);
  EXPECT_FALSE(persisted->deferredDeepLinkRetrievalComplete());
  EXPECT_FALSE(centre().isNetworkRequestPending());
}

}  // namespace
}  // namespace measurement::test
