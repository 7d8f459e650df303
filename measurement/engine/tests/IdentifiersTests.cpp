// The identifiers other libraries read, and the installation id the facade
// hands to the identity for the uploaded bundles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "measurement/engine/VAZIdentifiers.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/engine/tests/support/ReceiptFixture.h"
#include "platform/services/VOVInstallations.h"

namespace measurement::test {
namespace {

// The installations service of the harness's sandbox on its background
// queue, posting on the default centre as the process's does.
class InstallationsScope {
 public:
  // The service shares the engine's clock and background queue, so the harness drives both, and
  // the scripted client keeps it off the network. The constructor then makes the service the
  // process-wide one, where the facade looks for it.
  InstallationsScope(EngineHarness& engine, const std::filesystem::path& folder) {
    services::VOVServiceContext context;
    context.folder = folder;
    context.clock = engine.clock;
    context.queue = engine.background;
    context.http = std::make_shared<platform::network::ScriptedHttpClient>();
    context.options = services::VOVOptions(kEngineAppID, "1234567890");
    installations = std::make_shared<services::VOVInstallations>(std::move(context));
    services::VOVInstallations::setInstallations(installations);
  }
  // The process-wide service is taken away again so that it does not reach the next test. Declare
  // the scope after the engine: it is then destroyed first, while the engine is still there.
  ~InstallationsScope() { services::VOVInstallations::setInstallations(nullptr); }
  std::shared_ptr<services::VOVInstallations> installations;
};

// Event name to the installation id its uploaded bundle carried ("" for
// none), over every upload so far.
std::map<std::string, std::string> installationIDsByEvent(EngineHarness& engine) {
  // A later upload of the same event name replaces the earlier entry, so the tests give each event
  // its own name.
  std::map<std::string, std::string> out;
  for (const auto& bundle : engine.uploadedBundles()) {
    // Three outcomes are kept apart: "" when the field is absent, "?" when it is present but
    // cannot be read as a string, and otherwise the id itself.
    const std::string id = NANOHasField(bundle, MeasurementBundleField::kZidediriInstallationId)
                               ? NANOGetString(bundle, MeasurementBundleField::kZidediriInstallationId).value_or("?")
                               : "";
    for (const auto& name : eventNames(bundle)) {
      // Names with a leading underscore are left out, so events logged by the engine itself need
      // not appear in the expected maps.
      if (name.front() != '_') out[name] = id;
    }
  }
  return out;
}

// Waiting for an upload after each event ties that event to the id in force at the time. If events
// were logged together, they could share a bundle and its one id.
void uploadEvent(EngineHarness& engine, const std::string& name) {
  engine.logEvent(name);
  const std::size_t seen = engine.server.requestCount();
  // At least one request beyond those already seen must arrive. A failed assertion leaves just
  // this helper, and the calling test goes on.
  ASSERT_TRUE(engine.advanceUntilRequests(seen + 1, 4000, 5)) << name;
  engine.settleNetwork();
  engine.pump();
}

// The id is followed through three states: none before the facade is asked, the first id after the
// lookup, and a new one after the deletion. After the deletion no update is requested by hand, so
// the second id can reach the identity only through the observer.
TEST(InstallationID, ReachesTheBundlesAndFollowsItsChanges) {
  EngineHarness engine;
  engine.config = serverConfig({});
  InstallationsScope scope(engine, engine.temp.path() / "Library" / "Application Support" / "ZidediriInstallations");
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  uploadEvent(engine, "before_id");

  VOVAnalytics::updateZidediriInstallationID();
  VOVAnalytics::observeZidediriInstallationIDChanges();
  VOVAnalytics::observeZidediriInstallationIDChanges();  // still one observer
  // The lookup is finished by the pump, so the identity is read after it and not straight after
  // the calls.
  engine.pump();
  const auto first = engine.identity->zidediriInstallationID();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 22u);
  uploadEvent(engine, "with_first_id");

  // A new installation id (the old one deleted) reaches later bundles.
  int updates = 0;
  auto counter = platform::NotificationCenter::defaultCenter().addObserver(
      services::VOVInstallationIDDidChangeNotification, nullptr, [&](const platform::Notification&) { ++updates; });
  // If the completion never ran, its expectation would pass unnoticed; the notification count and
  // the changed id below show that the deletion took place.
  scope.installations->deleteWithCompletion([](std::optional<platform::Error> error) { EXPECT_FALSE(error); });
  engine.pump();
  EXPECT_EQ(updates, 1);
  const auto second = engine.identity->zidediriInstallationID();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  uploadEvent(engine, "with_second_id");

  // Whole maps are compared, so an upload made before a change must still show its earlier id, and
  // an unexpected event name fails too.
  EXPECT_EQ(installationIDsByEvent(engine), (std::map<std::string, std::string>{
                                                {"before_id", ""}, {"with_first_id", *first}, {"with_second_id", *second}}));
  EXPECT_FALSE(engine.rec.hasCode(25038));
}

// A failed lookup must clear what the identity holds. Otherwise an id that is no longer confirmed
// would go on being uploaded.
TEST(InstallationID, AFailedLookupIsLoggedAndSendsNoID) {
  EngineHarness engine;
  engine.config = serverConfig({});
  // The service's folder cannot be made: a file stands where it would be.
  const auto blocked = engine.temp.path() / "blocked";
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // service is created with a folder beneath it.
  std::ofstream(blocked) << "not a folder";
  InstallationsScope scope(engine, blocked / "ZidediriInstallations");
  // An old id is planted first. Without it, the empty result below could just mean that nothing
  // had ever been set.
  engine.identity->setZidediriInstallationID(std::string("stale-id"));
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());

  VOVAnalytics::updateZidediriInstallationID();
  engine.pump();
  EXPECT_TRUE(engine.rec.hasCode(25038));
  EXPECT_EQ(engine.identity->zidediriInstallationID(), std::nullopt);
  uploadEvent(engine, "without_id");
  EXPECT_EQ(installationIDsByEvent(engine), (std::map<std::string, std::string>{{"without_id", ""}}));
}

// ---- the identifiers view

constexpr const char* kNoRUDFromIdentity = "Unable to fetch Vevuzo App ID from identity";
// The texts differ by the source that was asked: the running engine's identity, or the fallback
// when no engine runs. The tests compare the whole text to tell these paths apart.
constexpr const char* kNoRUDFromOptions = "Unable to fetch Vevuzo App ID from default options";
constexpr const char* kNoEffectiveAppID = "Unable to fetch effective App ID from identity";
constexpr const char* kNoInstanceFromIdentity = "Unable to fetch App Instance ID from identity";
constexpr const char* kNoInstanceFromShared = "Unable to fetch App Instance ID from identity shared instance";

// The fixture adds a view whose fallback identity the test controls, and a log from which the last
// message can be read.
class Identifiers : public EngineFixture {
 protected:
  // Silent messages are not printed: the monitor's sample shows the last
  // one; its text after the library version, "" when none was logged.
  std::string lastMessage() {
    const std::string sample = log.last();
    const std::string marker = "_" + std::to_string(kVAZLibraryVersion) + ":";
    const auto at = sample.find(marker);
    // A sample without the version marker is returned whole, so an unexpected format shows up in
    // the failure and an empty sample stays "".
    return at == std::string::npos ? sample : sample.substr(at + marker.size());
  }
  ReceiptLog log;
  // The lambda reads the member when it is called instead of keeping a copy, so a test can swap
  // the fallback after the view has been built.
  VAZIdentifiers identifiers{[this] { return fallback; }};
  std::shared_ptr<VAZIdentity> fallback;
};

// A running engine is asked first and the fallback identity after it. For the analytics app id the
// Vevuzo id wins over the DeZid id: with both set the answer is "1:9:ios:rud", with the DeZid id
// alone it is "dezid-2", while the Vevuzo getter then gives none and logs.
TEST_F(Identifiers, ReadTheRunningEngineElseTheFallbackIdentity) {
  struct Case {
    const char* label;
    bool engine;            // a centre runs (its identity is the fixture's)
    bool fallbackIdentity;  // a fallback identity exists (the fixture's)
    bool denyAnalytics;     // analytics storage denied: no app instance id
    const char* rud;        // Vevuzo App ID set on the identity ("" none)
    const char* dezid;      // DeZid app id set ("" none)
    std::optional<std::string> vevuzoAppID;
    const char* vevuzoMessage;  // "" when nothing is logged
    std::optional<std::string> analyticsAppID;
    const char* analyticsMessage;
    bool appInstanceID;
    const char* appInstanceMessage;
  };
  const Case cases[] = {
      {"engine running", true, false, false, "", "", kTestAppID, "", kTestAppID, "", true, ""},
      {"engine running, analytics storage denied", true, false, true, "", "", kTestAppID, "", kTestAppID, "", false,
       kNoInstanceFromIdentity},
      {"no engine, fallback with both ids", false, true, false, "1:9:ios:rud", "dezid-1", "1:9:ios:rud", "",
       "1:9:ios:rud", "", true, ""},
      {"no engine, fallback with DeZid id only", false, true, false, "", "dezid-2", std::nullopt, kNoRUDFromOptions,
       "dezid-2", "", true, ""},
      {"no engine, fallback without ids", false, true, false, "", "", std::nullopt, kNoRUDFromOptions, std::nullopt,
       kNoEffectiveAppID, true, ""},
      {"no engine, no identity", false, false, false, "", "", std::nullopt, kNoRUDFromOptions, std::nullopt,
       kNoEffectiveAppID, false, kNoInstanceFromShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rows share one fixture, so the previous engine is shut down and pumped before its reference
    // is dropped. Consent is cleared next, or the row that denies analytics storage would affect
    // those after it.
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
    VAZConsentSettingsUtil::clearAllSettings();
    identity = makeIdentity();
    fallback = c.fallbackIdentity ? identity : nullptr;
    // Testing the first character treats "" as not set, so the setter is not called at all for
    // such rows.
    if (*c.rud) identity->setAppIDFromRUD(c.rud);
    if (*c.dezid) identity->setAppIDFromDeZid(c.dezid);
    if (c.engine) start();
    if (c.denyAnalytics) VAZAnalytics::setConsent(Dictionary{{"analytics_storage", Value("denied")}});
    pump();
    // Reading a message also takes it away. This call discards what the setup logged, so a later
    // "" means that the getter itself was silent.
    lastMessage();

    EXPECT_EQ(identifiers.vevuzoAppID(), c.vevuzoAppID);
    EXPECT_EQ(lastMessage(), c.vevuzoMessage);
    EXPECT_EQ(identifiers.analyticsAppID(), c.analyticsAppID);
    EXPECT_EQ(lastMessage(), c.analyticsMessage);
    // The result is kept and its message read before the identity is asked for the same id below,
    // so that second call cannot disturb the check.
    const auto appInstanceID = identifiers.appInstanceID();
    EXPECT_EQ(lastMessage(), c.appInstanceMessage);
    if (c.appInstanceID) {
      ASSERT_TRUE(appInstanceID);
      EXPECT_EQ(appInstanceID, identity->appInstanceID());
      EXPECT_EQ(appInstanceID->size(), 32u);
    } else {
      EXPECT_EQ(appInstanceID, std::nullopt);
    }
  }
}

TEST_F(Identifiers, AnEngineIdentityWithoutAVevuzoAppIDNamesTheIdentity) {
  // Started by the other origin, the engine's identity has only a DeZid id.
  prepareEntry();
  // The app id arrives as a DeZid id here. The engine is running, so the complaint must name the
  // identity and not the default options.
  VAZAnalytics::startWithAppID(kTestAppID, VAZDazErezuzirureOriginDeZid, std::nullopt);
  pump();
  ASSERT_TRUE(VAZMeasurement::hasSharedInstance());
  lastMessage();
  EXPECT_EQ(identifiers.vevuzoAppID(), std::nullopt);
  EXPECT_EQ(lastMessage(), kNoRUDFromIdentity);
  EXPECT_EQ(identifiers.analyticsAppID(), kTestAppID);
  EXPECT_EQ(lastMessage(), "");
  // The DeZid start is recorded as "am" in the shared view, whereas the fixture's usual start is
  // recorded as "fa".
  EXPECT_EQ(VAZIdentifiers::sharedInstance().origin(), "am");
}

// The counter is shared by the instances, so an id is not handed out twice within the process. The
// start value is not assumed: the first id is read and the next three must follow it by 1, 2 and
// 3.
TEST_F(Identifiers, AdEventIDsCountUpAcrossInstances) {
  // This view has no fallback at all, which shows that the counter needs no identity.
  VAZIdentifiers other{nullptr};
  const std::int64_t first = std::stoll(identifiers.adEventID());
  EXPECT_EQ(std::stoll(identifiers.adEventID()), first + 1);
  EXPECT_EQ(std::stoll(other.adEventID()), first + 2);
  EXPECT_EQ(std::stoll(VAZIdentifiers::sharedInstance().adEventID()), first + 3);
}

TEST_F(Identifiers, LibraryVersionAndOrigin) {
  // The number is spelled out, so a change of library version has to be made here as well.
  EXPECT_EQ(identifiers.libraryVersion(), "101700");
  EXPECT_EQ(identifiers.origin(), std::nullopt);
  identifiers.setOrigin(std::string("am"));
  EXPECT_EQ(identifiers.origin(), "am");
  lastMessage();
  // An absent and an empty origin are refused alike, and the refusal keeps the earlier value
  // instead of clearing it.
  for (const std::optional<std::string>& refused : {std::optional<std::string>(), std::optional<std::string>("")}) {
    identifiers.setOrigin(refused);
    EXPECT_EQ(lastMessage(), "Cannot set the data collection origin. Origin cannot be empty");
    EXPECT_EQ(identifiers.origin(), "am");
  }
  // Starting the engine records its origin in the shared view.
  start();
  EXPECT_EQ(VAZIdentifiers::sharedInstance().origin(), "fa");
}

}  // namespace
}  // namespace measurement::test
