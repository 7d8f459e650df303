/*
 * Checks the monitor that prints log messages and keeps one sampled problem for a later health
 * report, along with its text encoding, error helpers and the gzip functions. A message passes the
 * level gates, may go to the console, and if its level is monitored enters a reservoir sample
 * stored in a defaults suite. When a sample period has passed, the sample is turned into a short
 * string and removed. The fixture runs the monitor's queue and clock by hand, so a test must drain
 * the queue before it looks at stored data. The final tests repeat the restart with real suite
 * files.
 */
#include <gtest/gtest.h>

#include <climits>

#include "measurement/storage/tests/support/TestSupport.h"
#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/testing/LogCapture.h"

using namespace measurement;
using platform::Value;
using platform::dispatch::FakeClock;
using platform::dispatch::ManualExecutor;
using platform::testing::LogCapture;

namespace {

// Appears in every sample key built by a monitor here, as in 1E_101700:msg.
constexpr std::int64_t kVersion = 101700;

class MonitorTest : public ::testing::Test {
 protected:
  // The logger level is process-wide and debug mode can raise it, so it is set on both sides of
  // each test.
  void SetUp() override { VULSetLoggerLevel(VULLoggerLevelNotice); }
  void TearDown() override { VULSetLoggerLevel(VULLoggerLevelNotice); }

  // A second call in one test shares the same stores, clock and queue, and so acts as a restart of
  // the app.
  std::shared_ptr<VAZMonitor> makeMonitor(VAZMonitorEnvironment environment = {},
                                          std::function<std::uint32_t(std::uint32_t)> uniform = {}) {
    VAZMonitor::Dependencies deps;
    deps.standardDefaults = standard;
    deps.monitorDefaults = suite;
    deps.queue = executor;
    deps.clock = clock;
    deps.environment = std::move(environment);
    // A draw of 1 never replaces the sample, so by default the first monitored message stays. Only
    // a draw of 0 replaces it.
    deps.uniformRandom = uniform ? uniform : [](std::uint32_t) { return 1u; };
    auto monitor = VAZMonitor::create(kVersion, std::move(deps));
    // Finishes the work queued at creation, so that a test starts from a settled monitor.
    executor->runUntilIdle();
    return monitor;
  }

  // The executor and the monitor share this clock, and advancing it is how a test lets a sample
  // period pass.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000.0);
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>(clock, "VAZMonitorQueue");
  std::shared_ptr<test::MemoryConfigStore> standard = std::make_shared<test::MemoryConfigStore>();
  std::shared_ptr<test::MemoryConfigStore> suite = std::make_shared<test::MemoryConfigStore>();
};

// Printing and sampling are separate outcomes: a silent level is sampled without a console line,
// and a plain warning is printed without being sampled.
struct GateCase {
  VAZMonitorLevel level;
  bool verbose;
  bool printed;
  bool sampled;
};

TEST_F(MonitorTest, LevelGating) {
  // The logger threshold allows debug output throughout, so the table shows
  // the monitor's own gates: silent levels, monitorable levels, verbose.
  const GateCase cases[] = {
      {VAZMonitorLevel::Error, false, true, false},
      {VAZMonitorLevel::ErrorMonitored, false, true, true},
      {VAZMonitorLevel::ErrorSilent, false, false, true},
      {VAZMonitorLevel::Warning, false, true, false},
      {VAZMonitorLevel::WarningMonitored, false, true, true},
      {VAZMonitorLevel::WarningSilent, false, false, true},
      {VAZMonitorLevel::Notice, false, true, false},
      {VAZMonitorLevel::Debug, false, true, false},
      {VAZMonitorLevel::Verbose, false, false, false},
      {VAZMonitorLevel::Verbose, true, true, false},
      {static_cast<VAZMonitorLevel>(9), false, false, false},
      {static_cast<VAZMonitorLevel>(9), true, false, true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << VAZMonitorLevelValue(c.level) << " verbose " << c.verbose);
    // The suite is shared by all rounds, so a sample from an earlier row would make a row that
    // expects none fail.
    suite->removeObjectForKey(VAZUserDefaultsHealthMonitorKey);
    auto monitor = makeMonitor();
    if (c.verbose) monitor->setVerboseLoggingEnabled(true);
    VULSetLoggerLevel(VULLoggerLevelDebug);
    // Drained before the capture begins, so that only the message under test can appear in it.
    executor->runUntilIdle();
    LogCapture capture;
    monitor->logWithLevel(c.level, 12345, "gate message");
    executor->runUntilIdle();
    EXPECT_EQ(capture.contains("gate message"), c.printed);
    EXPECT_EQ(suite->objectForKey(VAZUserDefaultsHealthMonitorKey).has_value(), c.sampled);
    monitor->setVerboseLoggingEnabled(false);
    executor->runUntilIdle();
  }
}

TEST_F(MonitorTest, ConsoleLinesCarryTagCodeAndText) {
  auto monitor = makeMonitor();
  LogCapture capture;
  // The percent sign shows that the message is not treated as a format string. Contexts follow the
  // text after a colon, and a null one is printed as (nil).
  monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23016, "Upload failed at 100%", VAZLogContexts{"abc", 42, nullptr});
  monitor->setLogTag("<Custom>");
  monitor->logWithLevel(VAZMonitorLevel::Notice, 7, "Notice");
  monitor->logWithLevel(VAZMonitorLevel::Debug, 8, "Debug below threshold");
  executor->runUntilIdle();
  auto lines = capture.lines();
  // Two lines, because the debug message lies below the notice threshold. Codes are padded to six
  // digits, so 7 becomes I-ACS000007.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("<DazErezuzirure>[I-ACS023016] Upload failed at 100%: abc, 42, (nil)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("<Custom>[I-ACS000007] Notice"), std::string::npos) << lines[1];
  EXPECT_EQ(VULMessageCode(23147), "I-ACS023147");
}

TEST(MonitorEncoding, ContextObjects) {
  // Encoding keeps user text out of the report: strings become a dash and numbers of three digits
  // or more only show their size. For example, 150 falls in 100...999 and 2.5e3 in 1000...9999.
  // LLONG_MIN is included because its absolute value does not fit the type, and 1e300 because it
  // exceeds every range and takes the last one.
  const struct {
    VAZLogContext context;
    const char* encoded;
  } cases[] = {
      {VAZLogContext("user text"), "-"},
      {VAZLogContext(nullptr), ""},
      {VAZLogContext(42), "42"},
      {VAZLogContext(-99), "-99"},
      {VAZLogContext(100), "100...999"},
      {VAZLogContext(150), "100...999"},
      {VAZLogContext(-150), "-999...-100"},
      {VAZLogContext(999), "100...999"},
      {VAZLogContext(1000), "1000...9999"},
      {VAZLogContext(2.5e3), "1000...9999"},
      {VAZLogContext(1000000000000000000LL), "1000000000000000000...9999999999999999999"},
      {VAZLogContext(LLONG_MAX), "1000000000000000000...9999999999999999999"},
      {VAZLogContext(LLONG_MIN), "-9999999999999999999...-1000000000000000000"},
      {VAZLogContext(-1000000000000000000LL), "-9999999999999999999...-1000000000000000000"},
      {VAZLogContext(1e300), "1000000000000000000...9999999999999999999"},
      {VAZLogContext(platform::Error{"SomeDomain", 5, "x", {}}), "SomeDomain"},
      {VAZLogContext(platform::Error{"", 5, "x", {}}), "-"},
      {VAZLogContext::other("an object"), "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VAZMonitor::encodedStringWithContextObject(c.context), c.encoded) << c.context.text();
  }
  // The null context encodes to nothing, so the result ends with its separator. The flag chooses
  // whether a space follows each comma.
  EXPECT_EQ(VAZMonitor::encodedStringWithContextArray({"a", 150, nullptr}, true), "-, 100...999, ");
  EXPECT_EQ(VAZMonitor::encodedStringWithContextArray({"a", 150, nullptr}, false), "-,100...999,");
  // The message itself stays readable; only the contexts are encoded.
  EXPECT_EQ(VAZMonitor::stringWithLogMessage("m", VAZMonitorLevel::ErrorMonitored, {"a", 150}, true), "m: -, 100...999");
  EXPECT_EQ(VAZMonitor::stringWithLogMessage("", VAZMonitorLevel::ErrorMonitored, {}, false), "(Message was empty)");
}

TEST(MonitorEncoding, ExceptionSymbol) {
  VAZExceptionInfo exception{"NSRangeException", "index 3 beyond bounds", {
      "0   CoreFoundation   0x1 __exceptionPreprocess + 164",
      "1   libobjc.A.dylib  0x2 objc_exception_throw + 60",
      "2   App              0x3 helper + 12",
      "3   App              0x4 -[VAZDatabase queryAppMetadata:] + 40",
      "4   App              0x5 VAZOther + 4",
  }};
  // Frames are searched from the innermost outwards, so frame 3 is taken before frame 4, which
  // also matches. The image name, the address and the offset + 40 are cut off.
  EXPECT_EQ(VAZMonitor::lastVAZSymbolFromException(&exception), "-[VAZDatabase queryAppMetadata:]");
  // Keeps frames 0 to 2, none of which has a matching symbol, so the exception name is used
  // instead.
  exception.callStackSymbols.resize(3);
  EXPECT_EQ(VAZMonitor::lastVAZSymbolFromException(&exception), "NSRangeException");
  EXPECT_EQ(VAZMonitor::lastVAZSymbolFromException(nullptr), std::nullopt);
  EXPECT_EQ(VAZMonitor::encodedStringWithContextObject(VAZLogContext(exception)), "NSRangeException");
}

TEST(MonitorEncoding, LevelTablesAndKeys) {
  // The key consists of 1, a letter for the severity, the library version and the message. Silent
  // and monitored levels share the letters E and W, and an unknown level gets a question mark.
  EXPECT_EQ(VAZMonitor::monitoringDataKeyWithMessage("msg", VAZMonitorLevel::WarningMonitored, kVersion), "1W_101700:msg");
  EXPECT_EQ(VAZMonitor::monitoringDataKeyWithMessage("msg", VAZMonitorLevel::ErrorSilent, kVersion), "1E_101700:msg");
  EXPECT_EQ(VAZMonitor::monitoringDataKeyWithMessage("msg", static_cast<VAZMonitorLevel>(9), kVersion), "1?_101700:msg");
  EXPECT_EQ(VAZMonitor::logLevelDescriptionFromLogLevel(VAZMonitorLevel::Notice), "NOTICE");
  EXPECT_EQ(VAZMonitor::logLevelDescriptionFromLogLevel(VAZMonitorLevel::Verbose), std::nullopt);
  EXPECT_EQ(VAZASLLogger::VULLoggerLevelFromLogLevel(static_cast<VAZMonitorLevel>(9)), VULLoggerLevelWarning);
}

TEST(MonitorErrors, ContextStringJoinsMeasurementContextsOnly) {
  std::vector<platform::Error> errors = {
      vaz_errorWithCode(3, "d", "a"),
      platform::Error{"Other", 1, "d", "b"},
      vaz_errorWithCode(3, "d", ""),
      vaz_errorWithCode(3, "d", "c"),
  };
  // The error from the other domain and the one with an empty context are both skipped, without
  // leaving a stray comma.
  EXPECT_EQ(VAZMonitorContextString(errors), "a,c");
  EXPECT_EQ(VAZMonitorContextString({}), "");
  platform::Error out;
  // A failed check returns false and fills in the error. The caller may pass null when it does not
  // want the details.
  EXPECT_FALSE(VAZAssertNotZero(0, &out, 1, "zero"));
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.domain, VAZErrorDomain);
  EXPECT_TRUE(VAZAssertTrue(true, nullptr, 1, "fine"));
  EXPECT_FALSE(VAZAssertNotNull(nullptr, nullptr, 1, "no out-pointer"));
}

TEST_F(MonitorTest, HealthSampleAndDispatch) {
  auto monitor = makeMonitor();
  const double period = 3600;
  // Nothing is stored, and a start time of 0 means that no earlier period is known, so there is
  // nothing to report even though the clock is far beyond 3600.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, 0), std::nullopt);
  monitor->logWithLevel(VAZMonitorLevel::WarningMonitored, 1, "first", VAZLogContexts{150, vaz_errorWithCode(3, "x", "prepare statement,1")});
  // The default draw of 1 keeps the first message as the sample, but this one still raises the
  // count to 2.
  monitor->logWithLevel(VAZMonitorLevel::WarningSilent, 2, "second");
  executor->runUntilIdle();
  // At 3599 seconds the sample is not due. The next step brings its age to 3601.
  clock->advance(period - 1);
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, 0), std::nullopt);
  clock->advance(2);
  // The parts are the count, the sample key and the encoded contexts. The error contributes its
  // domain and its own context text.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, 0),
            "2:1W_101700:first:100...999,VAZErrorDomain,prepare statement,1");
  // Handing out the sample also removes it, so the same problem is not reported twice.
  EXPECT_FALSE(suite->objectForKey(VAZUserDefaultsHealthMonitorKey).has_value());
  // Nothing sampled: an empty period is reported only when one has passed.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, clock->now() - 10), std::nullopt);
  // With no sample, the second argument is the start of the period. Ten seconds ago is too recent,
  // while 3601 seconds ago gives an empty report with the count 0.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(period, clock->now() - period - 1), "0:");
}

TEST_F(MonitorTest, ReservoirReplacesWhenTheDrawIsZero) {
  std::uint32_t lastBound = 0;
  // The bound is the number of messages seen so far. Replacing on a draw of 0 out of n gives each
  // message the same chance of being kept, whatever its position.
  auto monitor = makeMonitor({}, [&](std::uint32_t bound) {
    lastBound = bound;
    return 0u;
  });
  monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 1, "a");
  monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 1, "b");
  monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 1, "c");
  executor->runUntilIdle();
  EXPECT_EQ(lastBound, 3u);
  auto stored = suite->objectForKey(VAZUserDefaultsHealthMonitorKey);
  // Asserted first because the lines below index into the array and would be meaningless with
  // another shape.
  ASSERT_TRUE(VAZMonitoringSampledData::isValidUserDefaultsArrayEntry(stored));
  // The stored entry holds the count at index 1, the key at 2 and the time of sampling at 3.
  EXPECT_EQ(stored->at(1)->integerValue(), 3);
  EXPECT_EQ(stored->at(2)->stringValue(), "1E_101700:c");
  EXPECT_EQ(stored->at(3)->asDate()->secondsSince1970, clock->now());
}

TEST_F(MonitorTest, SampleSurvivesARestartAndBadShapesAreIgnored) {
  {
    auto monitor = makeMonitor();
    monitor->logWithLevel(VAZMonitorLevel::ErrorSilent, 1, "persisted");
    // Brings the sample into the suite before the monitor is destroyed.
    executor->runUntilIdle();
  }
  clock->advance(10);
  auto restarted = makeMonitor();
  // The sample is 10 seconds old and the period is 5, so it is due at once after the restart.
  EXPECT_EQ(restarted->monitoringDataForDispatchWithSamplePeriod(5, 0), "1:1E_101700:persisted");

  // An entry of the wrong length and types must be treated as no sample and not read by index.
  suite->setObject(Value(platform::Array{Value("x"), Value(1)}), VAZUserDefaultsHealthMonitorKey);
  auto fresh = makeMonitor();
  EXPECT_EQ(fresh->monitoringDataForDispatchWithSamplePeriod(5, 0), std::nullopt);
}

TEST_F(MonitorTest, MigrationMovesTheSampleFromStandardDefaults) {
  // Seven messages, sampled 100 seconds ago and stored where the entry is looked for before
  // migration.
  platform::Array old = VAZMonitoringSampledData::sampledDataEntryWithKey("1W_1:old", clock->now() - 100, "", 7);
  standard->setObject(Value(old), VAZUserDefaultsHealthMonitorKey);
  auto monitor = makeMonitor();
  EXPECT_FALSE(standard->objectForKey(VAZUserDefaultsHealthMonitorKey).has_value());
  EXPECT_EQ(suite->integerForKey(VAZUserDefaultsMonitorMigrationStateKey), 2);
  // The time moves along with the entry: 100 seconds exceed the period of 50, so the sample is
  // due. Empty contexts add no trailing colon.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(50, 0), "7:1W_1:old");
}

TEST_F(MonitorTest, DebugAndVerboseSwitches) {
  standard->setObject(Value(true), VAZPersistedConfigDebugModeKey);
  {
    // The environment lists whether this is an App Store install, the launch arguments, and
    // whether logging is left to the other logger. The disabling argument also deletes the debug
    // key stored by an earlier run.
    auto monitor = makeMonitor({false, {"-VOVDebugDisabled"}, false});
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    EXPECT_FALSE(standard->objectForKey(VAZPersistedConfigDebugModeKey).has_value());
  }
  {
    auto monitor = makeMonitor({false, {"-VAZAnalyticsDebugEnabled"}, false});
    EXPECT_TRUE(monitor->isDebugModeEnabled());
    // The switch is stored, so it would still hold in a later run without the argument.
    EXPECT_TRUE(standard->boolForKey(VAZPersistedConfigDebugModeKey));
    EXPECT_EQ(VULLoggerLevelValue(), VULLoggerLevelDebug);
  }
  {
    // An App Store install refuses both switches.
    auto monitor = makeMonitor({true, {"-VAZAnalyticsDebugEnabled", "-VAZAnalyticsVerboseLoggingEnabled"}, false});
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    EXPECT_FALSE(monitor->isVerboseLoggingEnabled());
    // The refusal is not limited to launch arguments: a direct call is ignored too, and nothing is
    // stored.
    monitor->setDebugModeEnabled(true);
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    EXPECT_FALSE(standard->objectForKey(VAZPersistedConfigDebugModeKey).has_value());
  }
  {
    // An earlier block raised the level to debug. It is lowered here so that the last check can
    // tell whether this monitor changed it.
    VULSetLoggerLevel(VULLoggerLevelNotice);
    auto monitor = makeMonitor({false, {"-VOVDebugEnabled"}, true});
    EXPECT_TRUE(monitor->deferToVOVLogger());
    EXPECT_TRUE(monitor->isDebugModeEnabled());
    // Debug mode is on, yet the level is left alone because the other logger is in charge of it.
    EXPECT_EQ(VULLoggerLevelValue(), VULLoggerLevelNotice);
  }
}

TEST_F(MonitorTest, ClearRemovesStoredSampleAndDebugKey) {
  auto monitor = makeMonitor();
  // Set after the monitor was created, so it is the clearing and not the start-up that has to
  // remove it.
  standard->setObject(Value(true), VAZPersistedConfigDebugModeKey);
  monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 1, "x");
  executor->runUntilIdle();
  monitor->clearMonitoringData();
  EXPECT_FALSE(suite->objectForKey(VAZUserDefaultsHealthMonitorKey).has_value());
  EXPECT_FALSE(standard->objectForKey(VAZPersistedConfigDebugModeKey).has_value());
  // Far more than the period of 1 second passes, so a sample still held in memory would show up
  // now.
  clock->advance(100000);
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(1, 0), std::nullopt);
}

TEST(Gzip, RoundTripAndDamagedInput) {
  platform::Data input(5000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 7);
  auto zipped = gul_dataByGzippingData(input);
  ASSERT_TRUE(zipped.ok());
  // The bytes 1f 8b open every gzip stream.
  EXPECT_EQ((*zipped)[0], 0x1f);
  EXPECT_EQ((*zipped)[1], 0x8b);
  auto back = gul_dataByInflatingGzippedData(*zipped);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, input);
  // Half a stream starts with a valid header but lacks its end, so inflating must fail and not
  // return the part it could read.
  platform::Data truncated(zipped->begin(), zipped->begin() + zipped->size() / 2);
  EXPECT_FALSE(gul_dataByInflatingGzippedData(truncated).ok());
  EXPECT_FALSE(gul_dataByInflatingGzippedData(platform::Data{1, 2, 3}).ok());
  EXPECT_FALSE(gul_dataByInflatingGzippedData({}).ok());
}

TEST(Gzip, EveryLevelRoundTripsAndOthersAreRefused) {
  platform::Data input(20000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>((i * 31) % 97);
  const platform::Data byDefault = *gul_dataByGzippingData(input);
  struct Case {
    int level;
    bool ok;
  } cases[] = {{-1, true}, {0, true}, {1, true}, {6, true}, {9, true}, {10, false}, {-2, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    auto zipped = gul_dataByGzippingData(input, c.level);
    ASSERT_EQ(zipped.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(zipped.error().description, "Failed to start gzip compression");
      // A refused level has no data, so the checks below must not dereference the result.
      continue;
    }
    ASSERT_GE(zipped->size(), 2u);
    EXPECT_EQ((*zipped)[0], 0x1f);
    EXPECT_EQ((*zipped)[1], 0x8b);
    auto back = gul_dataByInflatingGzippedData(*zipped);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, input);
    // -1 is zlib's default, level 6.
    if (c.level == -1 || c.level == 6) {
      EXPECT_EQ(*zipped, byDefault);
    }
  }
}

TEST(Gzip, InflationStopsAtItsLimit) {
  // 16 MB of zeros gzip to some 16 KB: a bomb for a reader without a limit.
  const platform::Data zeros(16 * 1024 * 1024, 0);
  auto bomb = gul_dataByGzippingData(zeros);
  ASSERT_TRUE(bomb.ok());
  ASSERT_LT(bomb->size(), 64u * 1024);
  // The limit is inclusive: 16,777,216 lets the whole input through and one byte less refuses it.
  // A limit of 0 means no bytes at all, not unlimited.
  struct Case {
    std::size_t limit;
    bool whole;  // inflated completely
  } cases[] = {{zeros.size(), true}, {zeros.size() - 1, false}, {4 * 1024 * 1024, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto inflated = gul_dataByInflatingGzippedData(*bomb, c.limit);
    if (c.whole) {
      ASSERT_TRUE(inflated.ok());
      EXPECT_EQ(*inflated, zeros);
    } else {
      // Going over the limit is an error and not a shortened result, so a caller cannot mistake a
      // part for the whole.
      ASSERT_FALSE(inflated.ok());
      EXPECT_EQ(inflated.error().code, 5);
      EXPECT_EQ(inflated.error().description, "Inflated data is longer than " + std::to_string(c.limit) + " bytes");
    }
  }
}

}  // namespace

#include "measurement/storage/VAZUserDefaults.h"
#include "platform/testing/TempSandbox.h"

namespace {

TEST(MonitorSuites, HealthSampleSurvivesARestartInItsSuiteFile) {
  // Suites are shared within the process, so any left by another test are dropped before the new
  // sandbox is used.
  platform::UserDefaults::resetSharedSuites();
  platform::testing::TempSandbox temp;
  platform::Sandbox sandbox(temp.path());
  auto clock = std::make_shared<FakeClock>(1'700'000'000.0);
  // Each monitor gets its own executor and newly opened suites on the same sandbox. The only
  // things that pass from one to the next are the files and the clock.
  auto makeMonitor = [&] {
    VAZMonitor::Dependencies deps;
    deps.standardDefaults = std::make_shared<VAZUserDefaults>("standard", sandbox);
    deps.monitorDefaults = std::make_shared<VAZUserDefaults>(VAZMonitorSuiteName, sandbox);
    deps.queue = std::make_shared<ManualExecutor>(clock);
    deps.clock = clock;
    deps.uniformRandom = [](std::uint32_t) { return 1u; };
    auto monitor = VAZMonitor::create(kVersion, std::move(deps));
    return monitor;
  };
  {
    auto monitor = makeMonitor();
    monitor->logWithLevel(VAZMonitorLevel::WarningMonitored, 29001, "Server config rejected", VAZLogContexts{1234});
    // Nothing else runs this executor, so flush has to finish the queued sampling and write the
    // suite before the monitor goes away.
    monitor->flush();
  }
  platform::UserDefaults::resetSharedSuites();  // a new process reads the file
  // Two hours exceed the period of 3600 seconds, so the sample read from the file is due. Its
  // context 1234 appears as the range 1000...9999.
  clock->advance(7200);
  auto restarted = makeMonitor();
  EXPECT_EQ(restarted->monitoringDataForDispatchWithSamplePeriod(3600, 0), "1:1W_101700:Server config rejected:1000...9999");
  platform::UserDefaults::resetSharedSuites();
}

}  // namespace
