/*
 * Checks how an app's identifiers are created, kept, changed and withheld as consent, the
 * advertising identifier, time and restarts vary. The fixture joins a VAZIdentity to a persisted
 * configuration in a temporary sandbox, a scripted advertising framework and a clock moved by
 * hand. Tests change one of these inputs and then ask the identity again. The last tests take
 * VAZDefaultIdentitySupport alone, with no platform adapter and with one that answers late.
 * Consent settings, host facts and the registered adapter are process-wide, so tests set them
 * before use and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/identity/VAZDefaultIdentitySupport.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Dictionary;
using platform::Value;

namespace {

// A scripted advertising framework.
struct FakeSupport : VAZIdentitySupport {
  // The has flags say whether the framework offers a feature at all, apart from the value it would
  // report. A test can thus present an old system that lacks the call.
  bool hasStatus = true;
  std::uint64_t status = 3;
  bool hasManager = true;
  bool limited = false;
  // Left empty, the framework has no identifier to give, which is the starting point of each test.
  std::optional<std::string> idfa;
  bool hasAppDataConsentStatus() const override { return hasStatus; }
  std::uint64_t appDataConsentStatus() const override { return status; }
  bool hasLimitedAdTracking() const override { return hasManager; }
  bool limitedAdTracking() const override { return limited; }
  std::optional<std::string> resettableDeviceID() const override { return idfa; }
};

struct GateOn : VAZRemoteConfig {
  bool gateIDFAOnATTMASEnabled() const override { return true; }
  // With no caching time, a new value in the fake shows at the next question instead of after a
  // delay.
  double adIDCacheTime() const override { return 0; }
};
struct NoCache : VAZRemoteConfig {
  double adIDCacheTime() const override { return 0; }
};

class Identity : public ::testing::Test {
 protected:
  // The settings cleared here are static and could still hold what another test left behind.
  Identity() {
    VAZConsentSettingsUtil::clearAllSettings();
    VAZHostFacts::setCurrent({});
    persisted = makePersisted();
  }
  ~Identity() override {
    VAZConsentSettingsUtil::clearAllSettings();
    VAZHostFacts::setCurrent({});
    // The identity goes first because it works on persisted and calls back into this fixture. The
    // configuration is then written out, and the shared suites are dropped last so that the next
    // test does not meet this one's values.
    identity.reset();
    if (persisted) persisted->synchronizeToDisk();
    platform::UserDefaults::resetSharedSuites();
  }
  // Each call opens the same suite in the same sandbox, so a second call after the shared suites
  // were reset finds what the first one stored.
  std::shared_ptr<VAZPersistedConfig> makePersisted() {
    VAZPersistedConfig::Dependencies deps;
    deps.sandbox = temp.sandbox();
    deps.queue = queue;
    deps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
    return VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, deps);
  }
  std::shared_ptr<VAZIdentity> make() {
    VAZIdentity::Dependencies deps;
    deps.identitySupport = support;
    // Reads the member at the time of the call rather than copying it now. It captures the
    // fixture, so the identity must not outlive it.
    deps.remoteConfig = [this] { return settings; };
    // The identity shares the queue's clock, so advancing that clock is what ages a token.
    deps.clock = queue->clock();
    deps.queue = queue;
    deps.monitor = rec.monitor;
    deps.bundle = platform::Bundle(bundleRoot.path());
    deps.sandbox = temp.sandbox();
    return VAZIdentity::initWithPersistedConfig(persisted, deps);
  }
  // Returns void because ASSERT_TRUE can only be used in such a function. Tests call it before
  // make(), so that the new identity sees the file.
  void writeInfo(const Dictionary& info) {
    ASSERT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
  }

  // Both folders are declared before the objects that use them, and members are destroyed in
  // reverse order, so the files outlast their users. One folder holds the stored settings and the
  // other plays the app bundle.
  platform::testing::TempSandbox temp;
  platform::testing::TempSandbox bundleRoot;
  test::LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::ManualExecutor> queue = std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<FakeSupport> support = std::make_shared<FakeSupport>();
  std::shared_ptr<const VAZRemoteConfig> settings = std::make_shared<NoCache>();
  std::shared_ptr<VAZPersistedConfig> persisted;
  std::shared_ptr<VAZIdentity> identity;
};

// The app instance id is 32 characters long with upper-case hex digits. The cast matters because
// isdigit is undefined for negative char values.
bool isUpperHex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
  return true;
}

TEST_F(Identity, AppInstanceIDSurvivesARestart) {
  identity = make();
  ASSERT_TRUE(identity);
  const auto first = identity->appInstanceID();
  ASSERT_TRUE(first);
  EXPECT_TRUE(isUpperHex32(*first));
  // A restart is played in this order: release the identity, write the suite to disk, forget the
  // shared suites, open everything again. Without the reset the second run could be answered from
  // memory and the file would go untested.
  identity.reset();
  persisted->synchronizeToDisk();
  platform::UserDefaults::resetSharedSuites();
  persisted = makePersisted();
  identity = make();
  EXPECT_EQ(identity->appInstanceID(), first);
  // Without a persisted configuration no identity is created.
  EXPECT_FALSE(
      VAZIdentity::initWithPersistedConfig(nullptr, {nullptr, nullptr, nullptr, nullptr, rec.monitor, {}, {}}));
}

TEST_F(Identity, AnalyticsStorageGate) {
  identity = make();
  const auto first = identity->appInstanceID();
  // Denying analytics storage withholds the identifiers, and it also discards the app instance id.
  // Granting it again therefore leads to a new id and not to the old one.
  VAZConsentSettingsUtil::setConsentSettings(Dictionary{{"analytics_storage", Value("denied")}});
  EXPECT_FALSE(identity->appInstanceID());
  EXPECT_FALSE(identity->identifierForVendor());
  EXPECT_FALSE(identity->sessionStitchingTokenWithSessionNumber(1, false, false));
  VAZConsentSettingsUtil::setConsentSettings(Dictionary{{"analytics_storage", Value("granted")}});
  const auto next = identity->appInstanceID();
  ASSERT_TRUE(next);
  EXPECT_NE(next, first);
}

TEST_F(Identity, AdvertisingIdentifierChanges) {
  identity = make();
  // Asked for while the framework has no identifier, so id0 predates the first one seen.
  const auto id0 = identity->appInstanceID();
  // First seen: its hash is stored, the app instance id stays.
  support->idfa = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  EXPECT_EQ(identity->resettableDeviceID(), support->idfa);
  EXPECT_EQ(identity->hashedResettableDeviceID(), vaz_MD5String(*support->idfa));
  EXPECT_EQ(identity->appInstanceID(), id0);
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  // Changed: a new app instance id and the reset flag.
  support->idfa = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
  // Asking for the app instance id is enough to notice the change; nothing has read the new
  // advertising identifier before this.
  const auto id1 = identity->appInstanceID();
  EXPECT_NE(id1, id0);
  EXPECT_TRUE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  // All zeros: no identifier; hash and app instance id stay.
  support->idfa = VAZZeroResettableDeviceID;
  EXPECT_FALSE(identity->resettableDeviceID());
  EXPECT_EQ(identity->appInstanceID(), id1);
  EXPECT_EQ(identity->hashedResettableDeviceID(), vaz_MD5String("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"));
  // Ad storage denied: the hash goes, the identifier is not read.
  VAZConsentSettingsUtil::setConsentSettings(Dictionary{{"ad_storage", Value("denied")}});
  support->idfa = "CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC";
  // The stored hash of the B identifier is gone, and no hash of the new C identifier takes its
  // place.
  EXPECT_FALSE(identity->hashedResettableDeviceID());
  EXPECT_FALSE(identity->resettableDeviceID());
}

TEST_F(Identity, TrackingStatusAndGate) {
  // Replaced before make(), so the identity works with the gate on from its first read.
  settings = std::make_shared<GateOn>();
  identity = make();
  support->idfa = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  // The framework's status 0 is reported as 4, and 1, 2 and 3 pass unchanged. An unknown value
  // such as 9, or a framework without a status, gives 5. Without a manager, or below version 14,
  // the result is 6. With the gate on, from version 14 the identifier is read only for status 3.
  struct Case {
    std::string version;
    bool hasManager, hasStatus;
    std::uint64_t att;
    std::uint64_t expectedStatus;
    bool idfaRead;
  } cases[] = {
      {"13.7", true, true, 0, 6, true},  // below 14: never gated
      {"17.4", true, true, 0, 4, false},  {"17.4", true, true, 1, 1, false}, {"17.4", true, true, 2, 2, false},
      {"17.4", true, true, 3, 3, true},   {"17.4", true, true, 9, 5, false}, {"17.4", true, false, 3, 5, false},
      {"17.4", false, true, 3, 6, false},
  };
  for (const Case& c : cases) {
    VAZHostFacts facts;
    facts.platformVersion = c.version;
    VAZHostFacts::setCurrent(facts);
    support->hasManager = c.hasManager;
    support->hasStatus = c.hasStatus;
    support->status = c.att;
    // Work queued by the previous case is finished first, so that it cannot disturb the hash
    // cleared next.
    queue->runUntilIdle();
    // A stored hash outlives a refused read. Left in place, the one from the 13.7 case would make
    // every later case look as if the identifier had been read.
    persisted->setHashedResettableDeviceID(std::nullopt);
    EXPECT_EQ(identity->appleConsentStatus(), c.expectedStatus) << c.version << " " << c.att;
    EXPECT_EQ(identity->hashedResettableDeviceID().has_value(), c.idfaRead) << c.version << " " << c.att;
  }
}

TEST_F(Identity, VendorIdentifier) {
  identity = make();
  const auto vendor = identity->identifierForVendor();
  ASSERT_TRUE(vendor);
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(vendor->size(), 36u);
  identity.reset();
  identity = make();
  EXPECT_EQ(identity->identifierForVendor(), vendor);  // the same in the next run
  support->idfa = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  identity->updateIdentifiersAndWait();
  EXPECT_FALSE(identity->identifierForVendor());  // only offered without an advertising identifier

  writeInfo({{"VEVUZO_ANALYTICS_IDFV_COLLECTION_ENABLED", Value(false)}});
  // The advertising identifier is removed again, so that the Info.plist switch is the only reason
  // left for the missing vendor identifier.
  support->idfa.reset();
  auto switchedOff = make();
  EXPECT_FALSE(switchedOff->identifierForVendor());
}

TEST_F(Identity, SessionStitchingToken) {
  identity = make();
  // The arguments are the session number, whether that session has expired, and whether there is a
  // user id. The token depends on how they differ from the previous call, so the order of the
  // calls in this test matters.
  auto token = identity->sessionStitchingTokenWithSessionNumber(1, false, false);
  ASSERT_TRUE(token);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(1, false, false), token);
  // The same session turning expired is a change: a new token.
  const auto expiredToken = identity->sessionStitchingTokenWithSessionNumber(1, true, false);
  EXPECT_NE(expiredToken, token);
  // After an expired session, the next one keeps the token.
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(2, false, false), expiredToken);
  // A jump clears it.
  EXPECT_NE(identity->sessionStitchingTokenWithSessionNumber(5, false, false), expiredToken);
  // Without a user id it lapses after a day; with one it has no expiry.
  const auto lapsing = identity->sessionStitchingTokenWithSessionNumber(5, false, false);
  // 86400 seconds are one full day, at which the token has already lapsed.
  queue->clock()->advance(86400);
  EXPECT_NE(identity->sessionStitchingTokenWithSessionNumber(5, false, false), lapsing);
  // Drops the token made without a user id, so that the next one is created under the rule for
  // users.
  identity->resetSessionStitchingToken();
  const auto kept = identity->sessionStitchingTokenWithSessionNumber(5, false, true);
  queue->clock()->advance(3 * 86400);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(5, false, true), kept);
}

TEST_F(Identity, SmallIdentifiers) {
  writeInfo({{"CFBundleVersion", Value("2.10b.3")},
             {"CFBundleShortVersionString", Value("2.10")},
             {"CFBundleIdentifier", Value("com.example.app")}});
  identity = make();
  // The string 2.10b.3 gives 2, 10 and 3, with the letter dropped. The 3 can only come from
  // CFBundleVersion, as the short version has two fields.
  EXPECT_EQ(identity->appVersionMajor(), 2);
  EXPECT_EQ(identity->appVersionMinor(), 10);
  EXPECT_EQ(identity->appVersionRelease(), 3);
  EXPECT_EQ(identity->appID(), "com.example.app");
  // The empty field between two points is skipped and not read as 0.
  EXPECT_EQ(VAZIdentity::numericFieldsFromAppVersionNumeric("1..2"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(VAZIdentity::dazErezuzirureLibraryVersion(), 101700);

  // The stored key has four characters and is replaced by a new one of five, which later calls
  // then return.
  persisted->setDiversionKey(std::string("ABCD"));
  const std::string key = identity->diversionKey();
  EXPECT_EQ(key.size(), 5u);
  EXPECT_NE(key, "ABCD");
  EXPECT_EQ(identity->diversionKey(), key);

  // The first value set is kept; a second call does not overwrite it.
  identity->setAppIDFromRUD("1:1:ios:a");
  identity->setAppIDFromRUD("1:2:ios:b");
  EXPECT_EQ(identity->appIDFromRUD(), "1:1:ios:a");

  const std::string ephemeral = identity->ephemeralAppInstanceID();
  EXPECT_EQ(identity->ephemeralAppInstanceID(), ephemeral);
  identity->resetEphemeralAppInstanceID();
  EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);
}

// A framework that answers late.
struct SlowSupport : FakeSupport {
  // A latch opens once and stays open, so the first count_down releases this read and all later
  // ones.
  std::shared_ptr<std::latch> release = std::make_shared<std::latch>(1);
  std::optional<std::string> resettableDeviceID() const override {
    release->wait();
    return idfa;
  }
};

TEST(AdvertisingIdentitySupport, AbsentByDefault) {
  test::RecordingMonitor rec;
  // Registration is process-wide, so an adapter left by another test must be removed before the
  // broker is created.
  VAZDefaultIdentitySupport::registerPlatformIdentitySupport(nullptr);
  auto broker = VAZDefaultIdentitySupport::create(rec.monitor);
  EXPECT_TRUE(rec.hasCode(44003));
  EXPECT_FALSE(broker->platformIdentitySupport());
  EXPECT_FALSE(broker->hasAppDataConsentStatus());
  // The largest 64-bit value stands for a status that could not be asked for.
  EXPECT_EQ(broker->appDataConsentStatus(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(broker->hasLimitedAdTracking());
  EXPECT_FALSE(broker->resettableDeviceID());
  EXPECT_TRUE(broker->limitedAdTracking());  // 14 or later without an identifier
}

TEST(AdvertisingIdentitySupport, SlowAdapterAnswersLater) {
  test::RecordingMonitor rec;
  auto slow = std::make_shared<SlowSupport>();
  slow->idfa = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  // Without a manager, limited tracking has to be inferred from whether an identifier is known,
  // which the last check relies on.
  slow->hasManager = false;
  VAZDefaultIdentitySupport::registerPlatformIdentitySupport([slow] { return slow; });
  auto queue = platform::dispatch::SerialQueue::create("support");
  auto broker = VAZDefaultIdentitySupport::create(rec.monitor, queue);
  // The adapter is needed only while the broker is created. Removing it here keeps it from other
  // tests, while the broker goes on using the one it got.
  VAZDefaultIdentitySupport::registerPlatformIdentitySupport(nullptr);
  EXPECT_TRUE(rec.hasCode(44002));
  EXPECT_FALSE(broker->resettableDeviceID());  // not answered within the bound
  // Must come before the sync below, which would otherwise wait for ever behind the blocked read.
  slow->release->count_down();
  ASSERT_TRUE(queue->sync([] {}));  // the late answer is stored
  EXPECT_EQ(broker->resettableDeviceID(), slow->idfa);
  EXPECT_FALSE(broker->limitedAdTracking());
}

}  // namespace
