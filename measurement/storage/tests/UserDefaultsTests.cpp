/*
 * Exercises what outlives a process: preference suites, the files behind them, the moves between a
 * suite and a persistent dictionary, and keychain items. The tests work below a temporary folder
 * owned by the fixture. Where a restart matters, the first store goes out of scope and a second
 * one is opened on the same place; for suites, the shared suites are dropped in between as well.
 * What the second store reads must then have come from disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "measurement/storage/VAZUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Value;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Suites are shared across the process, so they are dropped before and after each test;
  // otherwise values held in memory by one test could answer the reads of the next.
  void SetUp() override { platform::UserDefaults::resetSharedSuites(); }
  void TearDown() override { platform::UserDefaults::resetSharedSuites(); }
  // Must stay above sandbox: members are initialised in declaration order, and sandbox is built
  // from temp.path().
  platform::testing::TempSandbox temp;
  platform::Sandbox sandbox{temp.path()};
};

TEST_F(UserDefaultsTest, SuiteValuesSurviveARestart) {
  {
    VAZUserDefaults store("VAZAnalyticsSuiteName", sandbox);
    store.setInteger(42, "count");
    store.setDouble(1.5, "ratio");
    store.setBool(true, "flag");
    EXPECT_TRUE(store.setObject(Value("text"), "name"));
    EXPECT_TRUE(store.setObject(Value(platform::Array{Value(1), Value("x")}), "list"));
    // Setting values does not yet mark the file as excluded; the mark is there once synchronize
    // has succeeded, so the two checks have to stand on either side of that call.
    EXPECT_FALSE(store.isPreferenceFileExcluded());
    ASSERT_TRUE(store.synchronize());
    EXPECT_TRUE(store.isPreferenceFileExcluded());
  }
  // Without this the reopened store could be served from the suite still in memory, and the reads
  // would prove nothing about the file.
  platform::UserDefaults::resetSharedSuites();
  VAZUserDefaults reopened("VAZAnalyticsSuiteName", sandbox);
  EXPECT_EQ(reopened.integerForKey("count"), 42);
  EXPECT_EQ(reopened.doubleForKey("ratio"), 1.5);
  EXPECT_TRUE(reopened.boolForKey("flag"));
  EXPECT_EQ(reopened.stringForKey("name"), "text");
  EXPECT_EQ(reopened.arrayForKey("list")->size(), 2u);
  EXPECT_EQ(reopened.stringForKey("count"), std::nullopt);  // typed reads check the kind
  EXPECT_EQ(reopened.dictionaryForKey("name"), std::nullopt);
  EXPECT_TRUE(fs::exists(VAZFilePathForPreferencesName("VAZAnalyticsSuiteName", sandbox)));
}

TEST_F(UserDefaultsTest, RefusedKeysAndValuesKeepTheOldValue) {
  VAZUserDefaults store("suite", sandbox);
  store.setObject(Value("old"), "k");
  platform::testing::LogCapture capture;
  // A null Value is refused and leaves "old" in place, unlike std::nullopt further down, which is
  // the request to remove the key.
  EXPECT_FALSE(store.setObject(Value(nullptr), "k"));
  EXPECT_FALSE(store.setObject(Value("v"), ""));
  EXPECT_EQ(store.objectForKey(""), std::nullopt);
  // Three calls were refused: a null value, a write under an empty key and a read of an empty key.
  // The log must hold all three codes, in whatever order they came.
  EXPECT_TRUE(capture.contains("I-ACS041003"));
  EXPECT_TRUE(capture.contains("I-ACS041002"));
  EXPECT_TRUE(capture.contains("I-ACS041001"));
  EXPECT_EQ(store.stringForKey("k"), "old");
  EXPECT_TRUE(store.setObject(std::nullopt, "k"));
  EXPECT_EQ(store.objectForKey("k"), std::nullopt);
  store.setObject(Value(1), "a");
  store.clearAllData();
  // Asks the platform suite for everything it holds instead of reading "a" back, so a leftover
  // under another key would show too.
  EXPECT_TRUE(platform::UserDefaults::suite(sandbox, "suite")->dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, Paths) {
  const fs::path support = sandbox.applicationSupport() / "Vevuzo" / "Measurement";
  // A database name is used as given, while a dictionary name gets ".plist" unless it already ends
  // so: "x" and "x.plist" lead to the same file.
  EXPECT_EQ(VAZFilePathForDatabaseName("dizero-der-orezidedavo.sql", sandbox), support / "dizero-der-orezidedavo.sql");
  EXPECT_EQ(VAZFilePathForPersistentDictionaryName("x", sandbox), support / "x.plist");
  EXPECT_EQ(VAZFilePathForPersistentDictionaryName("x.plist", sandbox), support / "x.plist");
  EXPECT_EQ(VAZFilePathForPreferencesName("s", sandbox), sandbox.library() / "Preferences" / "s.plist");
  EXPECT_TRUE(VAZFilePathForDatabaseName("", sandbox).empty());
  EXPECT_TRUE(VAZFilePathForPreferencesName("", sandbox).empty());
}

TEST_F(UserDefaultsTest, MoveFileIfExists) {
  const fs::path a = temp.path() / "a.txt";
  const fs::path b = temp.path() / "deep" / "b.txt";
  // A missing source counts as success, and the destination's folder is not created for it; an
  // empty source path is a failure.
  EXPECT_TRUE(VAZMoveFileIfExists(a, b, false));  // nothing to move
  EXPECT_FALSE(fs::exists(b.parent_path()));
  EXPECT_FALSE(VAZMoveFileIfExists("", b, false));
  std::ofstream(a) << "one";
  EXPECT_TRUE(VAZMoveFileIfExists(a, b, false));
  EXPECT_TRUE(fs::exists(b));
  std::ofstream(a) << "two";
  EXPECT_TRUE(VAZMoveFileIfExists(a, b, false));  // destination kept, source dropped
  EXPECT_FALSE(fs::exists(a));
  std::ifstream in(b);
  std::string text;
  in >> text;
  // Still the text of the first move: with the last argument false, the second move dropped "two"
  // and left the destination alone.
  EXPECT_EQ(text, "one");
  std::ofstream(a) << "three";
  EXPECT_TRUE(VAZMoveFileIfExists(a, b, true));
  EXPECT_FALSE(VAZMoveFileIfExists(temp.path() / "deep", b, true));  // a folder is not moved
  platform::Error error;
  EXPECT_FALSE(VAZDeleteFile("", &error));
  EXPECT_EQ(error.description, "Received empty path for deleting file");
  EXPECT_TRUE(VAZDeleteFile(b, &error));
}

// Takes the value 7 from suite to dictionary and back. Each migration also removes the file it
// read from, so the value is never left in both places.
TEST_F(UserDefaultsTest, MigrationBetweenSuiteAndPersistentDictionary) {
  {
    VAZUserDefaults store("VAZPersistedConfig", sandbox);
    store.setInteger(7, "/vevuzo/measurement/x");
    store.synchronize();
  }
  ASSERT_TRUE(VAZMigrateUserDefaultsToPersistentDictionary("VAZPersistedConfig", sandbox));
  const fs::path dictionaryPath = VAZFilePathForPersistentDictionaryName("VAZPersistedConfig", sandbox);
  auto dictionary = platform::plist::readFile(dictionaryPath);
  ASSERT_TRUE(dictionary.ok());
  EXPECT_EQ(dictionary->find("/vevuzo/measurement/x")->integerValue(), 7);
  EXPECT_FALSE(fs::exists(VAZFilePathForPreferencesName("VAZPersistedConfig", sandbox)));

  ASSERT_TRUE(VAZMigratePersistentDictionaryToUserDefaults("VAZPersistedConfig", sandbox));
  EXPECT_FALSE(fs::exists(dictionaryPath));
  // Makes the last read come from the migrated preference file, not from a suite opened earlier in
  // this test.
  platform::UserDefaults::resetSharedSuites();
  VAZUserDefaults back("VAZPersistedConfig", sandbox);
  EXPECT_EQ(back.integerForKey("/vevuzo/measurement/x"), 7);
  EXPECT_FALSE(VAZMigrateUserDefaultsToPersistentDictionary("", sandbox));
}

// Each wrapper gets its own Keychain object over the same file, so the file is the only link
// between the two and no shared state needs resetting.
TEST_F(UserDefaultsTest, KeychainValuesSurviveARestart) {
  const fs::path file = platform::security::Keychain::defaultFileForSandboxRoot(temp.path());
  {
    VAZKeychainWrapper keychain(std::make_shared<platform::security::Keychain>(file));
    EXPECT_TRUE(keychain.upsertKeychainValue(Value("3"), "_pfo", "1:123:ios:abc"));
    EXPECT_TRUE(keychain.upsertKeychainValue(Value("4"), "_pfo", "1:123:ios:abc"));  // update
    // A number, an empty string and an empty identifier are refused. The later read for "app"
    // finds nothing, so the first two left no item behind.
    EXPECT_FALSE(keychain.upsertKeychainValue(Value(5), "_pfo", "app"));
    EXPECT_FALSE(keychain.upsertKeychainValue(Value(""), "_pfo", "app"));
    EXPECT_FALSE(keychain.upsertKeychainValue(Value("x"), "", "app"));
  }
  VAZKeychainWrapper reopened(std::make_shared<platform::security::Keychain>(file));
  EXPECT_EQ(reopened.keychainValueWithIdentifier("_pfo", "1:123:ios:abc"), "4");
  EXPECT_EQ(reopened.keychainValueWithIdentifier("_pfo", "app"), std::nullopt);
  reopened.deleteKeychainValueWithIdentifier("_pfo", "1:123:ios:abc");
  EXPECT_EQ(reopened.keychainValueWithIdentifier("_pfo", "1:123:ios:abc"), std::nullopt);
}

}  // namespace
