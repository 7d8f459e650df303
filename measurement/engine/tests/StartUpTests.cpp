// Start of the engine: the centre's creation from the start options, the
// first open, later launches, data wipes and the held calls of the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/engine/tests/support/ReceiptWriter.h"
#include "measurement/storage/VAZRuntimeClasses.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

// These tests start the engine under different stored values, start options, app ids and store
// receipts, and check the events, user attributes and switches that result. A later launch is
// played by resetting the entry, pumping, dropping centreRef and starting again; the stored data
// survives this unless the app id has changed. Files, registered classes and persisted states are
// put in place before start(), as the engine reads them while starting. Tests that loop over a
// table share one fixture between rows, so each row sets the state it depends on.
bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class StartUp : public EngineFixture {};

TEST_F(StartUp, FirstLaunchStoresFirstOpenSessionStartAndEngagement) {
  start();
  ASSERT_TRUE(centreRef);
  EXPECT_TRUE(centre().isEnabled());
  EXPECT_TRUE(centre().didInitializeComponents());
  const auto names = rawEventNames();
  // Guards the three index reads below; more events may follow them.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "_f");
  EXPECT_EQ(names[1], "_s");
  EXPECT_EQ(names[2], "_e");

  const auto events = rawEvents();
  const VAZEvent& firstOpen = events[0].rawEvent();
  EXPECT_DOUBLE_EQ(firstOpen.timestamp(), clock->now());
  // A device install without a store receipt cannot show that this build is
  // the one first installed: the open counts as one after an update.
  EXPECT_EQ(firstOpen.parameters().at("_uwa").int64Value(), 1);
  EXPECT_EQ(firstOpen.parameters().at("_pfo").int64Value(), 0);
  EXPECT_EQ(firstOpen.origin(), "auto");

  // First-open properties, checked after writing.
  auto fot = userAttribute("_fot");
  ASSERT_TRUE(fot);
  // The first open time is stored coarsely, as the next full hour in milliseconds, while the event
  // above keeps the exact time.
  EXPECT_EQ(fot->value().int64Value(),
            VAZMeasurement::timestampMillisRoundedUpToNextHour(static_cast<std::int64_t>(clock->now() * 1000)));
  ASSERT_TRUE(userAttribute("_fi"));
  EXPECT_EQ(userAttribute("_sno")->value().int64Value(), 1);
  EXPECT_EQ(userAttribute("_sid")->value().int64Value(), static_cast<std::int64_t>(clock->now()));
  // The previous first-open count is kept outside the database.
  EXPECT_EQ(centre().previousFirstOpenCount(), "1");
  // The load time was used and cleared.
  EXPECT_FALSE(persisted->loadTimestampValue());
}

// What the first open reports of the install, by the store receipt the
// bundle carries and the kind of device.
struct FirstOpenCase {
  const char* label;
  bool simulator;
  // Receipt file name under StoreKit/ and its bytes; no file when empty.
  const char* receiptName;
  std::function<platform::Data()> receipt;
  std::int64_t installedFresh;  // "_fi"; "_uwa" is its opposite
};

// Writes the Info.plist before the engine starts. The receipt's version is held against
// CFBundleVersion, here "42", and not against the short version "1.2.3".
class FirstOpenReceipt : public EngineFixture, public ::testing::WithParamInterface<FirstOpenCase> {
 protected:
  FirstOpenReceipt() {
    Dictionary info{{"CFBundleIdentifier", Value("com.example.measured")},
                    {"CFBundleShortVersionString", Value("1.2.3")},
                    {"CFBundleVersion", Value("42")}};
    // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
  }
};

// Bundle id and vendor hash match the fixture, so the version is the only thing that varies
// between receipts built here.
platform::Data receiptOfVersion(const std::string& version) {
  return ReceiptWriter().bundleIdentifier("com.example.measured").originalVersion(version).hashFor(kFixtureVendorID).build();
}

TEST_P(FirstOpenReceipt, FirstOpenTellsAFreshInstallFromAnUpdate) {
  const FirstOpenCase& c = GetParam();
  VAZHostFacts facts;
  facts.simulator = c.simulator;
  VAZHostFacts::setCurrent(facts);
  // An empty function means that no file is written at all. That differs from the EmptyReceipt
  // case, which writes a file of zero bytes.
  if (c.receipt) {
    std::filesystem::create_directories(bundleRoot.path() / "StoreKit");
    const platform::Data bytes = c.receipt();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the engine looks for it.
    std::ofstream(bundleRoot.path() / "StoreKit" / c.receiptName, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  start();
  ASSERT_TRUE(centreRef);
  const auto events = rawEvents();
  ASSERT_FALSE(events.empty());
  const VAZEvent& firstOpen = events[0].rawEvent();
  EXPECT_EQ(firstOpen.name(), "_f");
  EXPECT_EQ(firstOpen.origin(), "auto");
  EXPECT_DOUBLE_EQ(firstOpen.timestamp(), clock->now());
  // The whole stored event: its conversion mark and origin, the previous
  // first-open count and whether it follows an update.
  std::map<std::string, std::string> stored;
  // Turned into text so that the whole set can be compared at once; a parameter too many fails the
  // test just as a missing one does.
  for (const auto& [name, value] : firstOpen.parameters()) stored[name] = value.description();
  // "_uwa" is 1 minus the fresh flag: a fresh install (1) gives 0, an update (0) gives 1.
  const std::map<std::string, std::string> expected{{"_c", VAZValue(std::int64_t{1}).description()},
                                                    {"_o", VAZValue(std::string("auto")).description()},
                                                    {"_pfo", VAZValue(std::int64_t{0}).description()},
                                                    {"_uwa", VAZValue(1 - c.installedFresh).description()}};
  EXPECT_EQ(stored, expected);
  auto fi = userAttribute("_fi");
  ASSERT_TRUE(fi);
  EXPECT_EQ(fi->origin(), "auto");
  EXPECT_EQ(fi->value(), VAZValue(c.installedFresh));
  EXPECT_DOUBLE_EQ(fi->lastSetTimestamp(), clock->now());
}

// Without a receipt the simulator counts as a fresh install and a device does not. The sandbox
// receipt names version 7 while 42 is running and still counts as fresh, so its file name decides,
// not its version. A receipt that cannot be read through to the version falls back to "not fresh".
INSTANTIATE_TEST_SUITE_P(
    Receipts, FirstOpenReceipt,
    ::testing::Values(
        FirstOpenCase{"SimulatorWithoutReceipt", true, "", nullptr, 1},
        FirstOpenCase{"DeviceWithoutReceipt", false, "", nullptr, 0},
        FirstOpenCase{"ReceiptOfTheRunningBuild", false, "receipt", [] { return receiptOfVersion("42"); }, 1},
        FirstOpenCase{"ReceiptOfAnEarlierBuild", false, "receipt", [] { return receiptOfVersion("41"); }, 0},
        FirstOpenCase{"SandboxReceipt", false, "sandboxReceipt", [] { return receiptOfVersion("7"); }, 1},
        FirstOpenCase{"EmptyReceipt", false, "receipt", [] { return platform::Data{}; }, 0},
        FirstOpenCase{"TruncatedReceipt", false, "receipt",
                      [] {
                        platform::Data bytes = receiptOfVersion("42");
                        bytes.resize(bytes.size() - 6);  // cut inside the version attribute
                        return bytes;
                      },
                      0},
        FirstOpenCase{"ForgedVersionLongerThanTheFile", false, "receipt",
                      [] {
                        // The version attribute's length byte claims more
                        // than the file holds.
                        platform::Data bytes = ReceiptWriter::attribute(19, ReceiptWriter::text(0x0C, "42"));
                        // Counted from the end, the last four bytes are the text's tag, its length
                        // and the two digits. The fifth from the end is the length byte of what
                        // encloses them, raised here from 4 to 127.
                        bytes[bytes.size() - 5] = 0x7F;
                        return bytes;
                      },
                      0},
        FirstOpenCase{"VersionWithAWrongInnerLength", false, "receipt",
                      [] {
                        // Only logged: the text after the two header bytes
                        // still names the running build.
                        platform::Data bytes = ReceiptWriter::attribute(19, ReceiptWriter::text(0x0C, "42"));
                        // The third byte from the end is the text's own length, right before the
                        // two digits. It now says 127 instead of 2, but the enclosing length is
                        // still right, so the digits can be read.
                        bytes[bytes.size() - 3] = 0x7F;
                        return bytes;
                      },
                      1}),
    [](const ::testing::TestParamInfo<FirstOpenCase>& info) { return std::string(info.param.label); });

TEST_F(StartUp, EnablingTellsHowToLogScreenViewsWhileScreenReportingIsOn) {
  const std::string hint =
      "Analytics screen reporting is enabled. Call Analytics.logEvent(AnalyticsEventScreenView, parameters: [...]) "
      "to log a screen view event. To disable automatic screen reporting, set the flag "
      "ZidediriAutomaticScreenReportingEnabled to NO (boolean) in the Info.plist";
  struct Case {
    const char* label;
    std::optional<bool> automaticReporting;  // the Info.plist flag; absent: on
    bool facadeLinked;                       // the public interface is in the process
    bool logged;
  } cases[] = {
      {"flag absent, facade linked", std::nullopt, true, true},
      {"flag on, facade linked", true, true, true},
      {"flag off, facade linked", false, true, false},
      {"flag absent, no facade", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row ends the engine of the row before, or of none, before it changes the plist and the
    // class registry that the next start reads.
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
    Dictionary info{{"CFBundleIdentifier", Value("com.example.measured")}};
    // The key is written only when the row has a value, since "absent" has to mean a plist without
    // the key.
    if (c.automaticReporting) info["ZidediriAutomaticScreenReportingEnabled"] = Value(*c.automaticReporting);
    ASSERT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
    if (c.facadeLinked) {
      VAZRuntimeClasses::registerClass("VOVAnalytics");
    } else {
      // Needed because a registration made by an earlier row stays in the process-wide registry.
      VAZRuntimeClasses::unregisterClass("VOVAnalytics");
    }
    rec.clear();
    start();
    ASSERT_TRUE(centreRef);
    std::vector<std::string> hints;
    // Log lines pass through the recorder's own queue, so it is drained before they are read.
    rec.queue->runUntilIdle();
    for (const auto& line : rec.logger->lines()) {
      // Level and text are joined into one string, so the comparison below checks both; comparing
      // whole vectors also catches a hint logged twice.
      if (line.code == 23220) hints.push_back(std::to_string(VAZMonitorLevelValue(line.level)) + " " + line.message);
    }
    EXPECT_EQ(hints, c.logged ? std::vector<std::string>{"6 " + hint} : std::vector<std::string>{});
  }
  VAZRuntimeClasses::unregisterClass("VOVAnalytics");
}

TEST_F(StartUp, SecondLaunchStartsASessionButNoFirstOpen) {
  start();
  // The first launch's events stay stored, so their number marks where those of the second launch
  // begin.
  const std::size_t firstLaunch = rawEvents().size();
  VAZAnalytics::resetForTesting();
  pump();
  centreRef.reset();
  advance(3600);  // past the session timeout

  start();
  const auto names = rawEventNames();
  ASSERT_GT(names.size(), firstLaunch);
  // Only the new part is searched for "_f", because the full list still holds the first launch's
  // one.
  std::vector<std::string> added(names.begin() + static_cast<std::ptrdiff_t>(firstLaunch), names.end());
  EXPECT_FALSE(contains(added, "_f"));
  EXPECT_TRUE(contains(added, "_s"));
  EXPECT_EQ(userAttribute("_sno")->value().int64Value(), 2);
}

TEST_F(StartUp, WipeDecisionFollowsTheStoredAndCurrentAppIDs) {
  start();
  struct Case {
    const char* label;
    // The number of resets already tried. Any count from 1 up to the limit asks for a wipe; the
    // rows try 3, which forces it, and 10, which no longer does.
    std::int64_t retries;
    std::optional<std::string> appID, rud, dezid, persistedRUD, persistedDeZid;
    bool wipe;
  };
  const std::optional<std::string> none;
  // When both the stored and the current RUD id exist, they are compared; with no stored RUD id, a
  // stored DeZid takes its place. With neither id given now, the stored DeZid is held against the
  // app id itself: "D" against "A" wipes, "D" against "D" does not. Nothing stored means a first
  // run and nothing to wipe.
  const Case cases[] = {
      {"same RUD id", 0, "A", "A", none, "A", none, false},
      {"changed RUD id", 0, "B", "B", none, "A", none, true},
      {"a reset owed", 3, "A", "A", none, "A", none, true},
      {"ten failed resets stop forcing", 10, "A", "A", none, "A", none, false},
      {"first run", 0, "A", "A", none, none, none, false},
      {"DeZid before, RUD now", 0, "A", "A", none, none, "D", true},
      {"both DeZid, changed", 0, "A", "A", "E", none, "D", true},
      {"both DeZid, same", 0, "A", "A", "D", none, "D", false},
      {"RUD gone, DeZid now", 0, "A", none, "D", "A", none, true},
      {"no RUD, DeZid differs from app id", 0, "A", none, none, none, "D", true},
      {"no RUD, DeZid equals app id", 0, "D", none, none, none, "D", false},
  };
  for (const Case& c : cases) {
    VAZAnalytics::setResetRetryCount(c.retries);
    EXPECT_EQ(centre().shouldWipeDataWithAppID(c.appID, c.rud, c.dezid, c.persistedRUD, c.persistedDeZid), c.wipe)
        << c.label;
  }
  // The count is kept by the entry, so it goes back to 0 and owes the rest of the test no reset.
  VAZAnalytics::setResetRetryCount(0);
  // The start recorded the app id it ran with.
  EXPECT_EQ(persisted->appIDFromRUD(), std::optional<std::string>(kTestAppID));
}

TEST_F(StartUp, ChangedAppIDWipesTheOldAppsDataAndOpensAfresh) {
  start();
  VAZAnalytics::logEventWithName("old_app_event", std::nullopt);
  pump();
  // Makes sure that there is something to wipe; otherwise the checks after the restart would prove
  // nothing.
  ASSERT_FALSE(rawEvents().empty());
  VAZAnalytics::resetForTesting();
  pump();
  centreRef.reset();
  identity.reset();  // the next launch reads its ids afresh
  advance(60);

  start(std::nullopt, "1:999:ios:0000000000000000");
  ASSERT_TRUE(centreRef);
  const auto names = rawEventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "old_app_event"), 0);
  // Exactly one: the old app's first open went with its data, and the new app id logged its own.
  EXPECT_EQ(std::count(names.begin(), names.end(), "_f"), 1);
  // Zero means that the wipe went through and no reset is owed to the next launch.
  EXPECT_EQ(VAZAnalytics::resetRetryCount(), 0);
  EXPECT_EQ(persisted->appIDFromRUD(), std::optional<std::string>("1:999:ios:0000000000000000"));
}

TEST_F(StartUp, RoundsFirstOpenTimeUpToTheNextFullHour) {
  // A time on the full hour moves on as well: 2 h becomes 3 h and 0 becomes 1 h, while 7199999 ms
  // goes up by one to 2 h. The result is later than the input in each case.
  EXPECT_EQ(VAZMeasurement::timestampMillisRoundedUpToNextHour(7200000), 10800000);
  EXPECT_EQ(VAZMeasurement::timestampMillisRoundedUpToNextHour(7199999), 7200000);
  EXPECT_EQ(VAZMeasurement::timestampMillisRoundedUpToNextHour(0), 3600000);
}

TEST_F(StartUp, EmptyAppIDLeavesTheProcessWithoutACentreAndDropsHeldCalls) {
  VAZAnalytics::logEventWithName("held", Dictionary{{"a", Value(1)}});
  start(std::nullopt, "");
  EXPECT_FALSE(VAZMeasurement::hasSharedInstance());
  // Asking for the shared instance does not create one; it stays null.
  EXPECT_FALSE(VAZMeasurement::sharedInstance());
  // A centre refusing the empty id is logged when one is asked for.
  auto refused = VAZMeasurement::initWithAppID("", true, false, std::nullopt, nullptr, centreDependencies());
  EXPECT_FALSE(refused);
  EXPECT_TRUE(rec.hasCode(23170));
}

TEST_F(StartUp, EventsLoggedBeforeStartAreKeptInCallOrderWithTheirOwnTimes) {
  // Sets up the entry without starting it, so the calls below are held and not lost.
  prepareEntry();
  const double first = clock->now();
  VAZAnalytics::logEventWithName("early_one", std::nullopt);
  clock->advance(2);
  VAZAnalytics::logEventWithName("early_two", std::nullopt);
  pump();  // held: nothing reaches a centre before start
  EXPECT_FALSE(VAZMeasurement::hasSharedInstance());

  VAZAnalytics::startWithAppID(kTestAppID, "fa", std::nullopt);
  pump();
  centreRef = VAZMeasurement::sharedInstance();
  const auto events = rawEvents();
  std::vector<std::pair<std::string, double>> app;
  for (const auto& raw : events) {
    // The origin "app" keeps the test's own events and drops the engine's, such as the first open
    // with origin "auto".
    if (raw.rawEvent().origin() == "app") app.emplace_back(raw.rawEvent().name(), raw.rawEvent().timestamp());
  }
  ASSERT_EQ(app.size(), 2u);
  EXPECT_EQ(app[0].first, "early_one");
  // The time is that of the call. By the start the clock stands at first + 2, so an event stamped
  // at replay would fail here.
  EXPECT_DOUBLE_EQ(app[0].second, first);
  EXPECT_EQ(app[1].first, "early_two");
  EXPECT_DOUBLE_EQ(app[1].second, first + 2);
}

TEST_F(StartUp, StartOptionsDecideTheCollectionSwitches) {
  struct Case {
    const char* label;
    Dictionary options;
    // 0 means nothing chosen, 1 switched on, 2 switched off.
    std::int64_t persistedState;
    bool enabled;
  };
  const Case cases[] = {
      {"no options", {}, 0, true},
      {"collection off", {{VAZIsAnalyticsCollectionEnabled, Value(false)}}, 0, false},
      {"persisted on beats the option", {{VAZIsAnalyticsCollectionEnabled, Value(false)}}, 1, true},
      {"persisted off beats the option", {}, 2, false},
      {"deactivated beats everything", {{VAZIsAnalyticsCollectionDeactivated, Value(true)}}, 1, false},
  };
  for (const Case& c : cases) {
    // Written before the start, because a stored choice of 1 or 2 outranks the enabled option.
    // Only deactivation outranks the stored choice, as the last row shows with state 1.
    persisted->setMeasurementEnabledState(c.persistedState);
    start(c.options);
    ASSERT_TRUE(centreRef) << c.label;
    EXPECT_EQ(centre().isEnabled(), c.enabled) << c.label;
    EXPECT_EQ(centre().wasEnabledDuringInitialization(), c.enabled) << c.label;
    EXPECT_EQ(VAZAnalytics::isAnalyticsEnabled(), c.enabled) << c.label;
    // Ends this row's engine, so that the next row starts with its own options and stored state.
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
  }
}

TEST_F(StartUp, DeactivatedCollectionRefusesEnablingButAppliesDisabling) {
  start(Dictionary{{VAZIsAnalyticsCollectionDeactivated, Value(true)}});
  // The refusal has to hold in both places: the entry's own switch and the centre's.
  VAZAnalytics::setAnalyticsEnabled(true);
  pump();
  EXPECT_FALSE(VAZAnalytics::isAnalyticsEnabled());
  EXPECT_FALSE(centre().isEnabled());
  VAZAnalytics::setAnalyticsEnabled(false);
  pump();
  EXPECT_FALSE(VAZAnalytics::isAnalyticsEnabled());
}

TEST_F(StartUp, InvalidSafelistIsDroppedWholeAndStartGoesOn) {
  // The second name holds a space and an exclamation mark. That one bad entry costs the whole
  // list, "ok_name" included, and leaves no safelist instead of a shortened one.
  start(Dictionary{{VAZSafelistedEventsOptionKey, Value(platform::Array{Value("ok_name"), Value("bad name!")})}});
  EXPECT_TRUE(rec.hasCode(25035));
  ASSERT_TRUE(centreRef);
  EXPECT_FALSE(centre().safelistedEvents().has_value());
}

TEST_F(StartUp, DisablingAtRunTimeStopsStoringAndEnablingAgainResumes) {
  start();
  VAZAnalytics::setAnalyticsEnabled(false);
  // The switch is queued work, so it is pumped through before the event is logged; the event then
  // meets the engine already off.
  pump();
  VAZAnalytics::logEventWithName("while_off", std::nullopt);
  pump();
  EXPECT_FALSE(contains(rawEventNames(), "while_off"));
  VAZAnalytics::setAnalyticsEnabled(true);
  pump();
  VAZAnalytics::logEventWithName("while_on", std::nullopt);
  pump();
  EXPECT_TRUE(contains(rawEventNames(), "while_on"));
}

TEST_F(StartUp, TagManagerIsAskedToLoadByNameWhenPresent) {
  int calls = 0;
  start();  // the class is absent: nothing to ask
  EXPECT_EQ(calls, 0);
  VAZAnalytics::resetForTesting();
  pump();
  // Registered before the start, when the engine looks the class up by name. The lambda refers to
  // a local counter, so the registration must not outlive this test.
  VAZRuntimeClasses::registerClassOperation("ZIZErovuvu", "initializeSharedInstance", [&calls] { ++calls; });
  start();
  EXPECT_EQ(calls, 1);
  // Keeps the class and the operation's name but takes away its body. The next start has to notice
  // this and call nothing, so the counter stays at 1.
  VAZRuntimeClasses::registerClassOperation("ZIZErovuvu", "initializeSharedInstance", nullptr);
  VAZAnalytics::resetForTesting();
  pump();
  start();  // the class without the operation's body: nothing is called
  EXPECT_EQ(calls, 1);
  VAZRuntimeClasses::unregisterClass("ZIZErovuvu");
}

}  // namespace
}  // namespace measurement::test
