// The plugin's shared machinery: flags from the service plist and the
// user defaults, text that reaches page scripts, failure reporting, the
// notification categories of the action file.

#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/foundation/UserDefaults.h"

using namespace zidediri_test;

namespace {

class PluginCoreTest : public ZidediriTest {};

// The default applies just when the key is missing. A value that is present but not understood
// reads as false even if the default is true, as the text "YES" and the array show.
TEST_F(PluginCoreTest, PlistFlagsReadTheirValuesOrTheDefault) {
  Dictionary plist = demoOptions();
  plist["yes"] = true;
  plist["no"] = false;
  plist["zero"] = 0;
  plist["one"] = 1;
  plist["textTrue"] = "true";
  plist["textFalse"] = "false";
  plist["textYes"] = "YES";
  plist["array"] = platform::Array{Value(1)};
  writePlist(plist);
  auto p = start();
  struct Row {
    const char* key;
    bool defaultValue;
    bool expected;
  } rows[] = {
      {"yes", false, true},       {"no", true, false},       {"zero", true, false},  {"one", false, true},
      {"textTrue", false, true},  {"textFalse", true, false}, {"textYes", true, false}, {"array", true, false},
      {"missing", true, true},    {"missing", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(p->getVevuzoPlistFlagWithDefaultValue(row.key, row.defaultValue), row.expected) << row.key;
  }
  EXPECT_FALSE(p->getPreferenceFlag("never written"));
  p->setPreferenceFlag("written", true);
  // Dropping the shared suites discards the copy in memory, so the flag below can be true only if
  // it was really written.
  platform::UserDefaults::resetSharedSuites();  // read back from the file
  EXPECT_TRUE(p->getPreferenceFlag("written"));
}

TEST_F(PluginCoreTest, WithoutThePlistEveryFlagTakesItsDefaultAndAllSwitchesAreOn) {
  auto p = start();
  EXPECT_TRUE(p->getVevuzoPlistFlagWithDefaultValue("anything", true));
  EXPECT_FALSE(p->getVevuzoPlistFlagWithDefaultValue("anything", false));
  EXPECT_TRUE(p->isZCMEnabled());
  // These three read true although the test never sets them, while an ordinary key that was never
  // written reads false. Starting without a plist is what leaves them on.
  for (const char* key : {kZidediriCrashReportingCollectionEnabled, kZidediriAnalyticsCollectionEnabled,
                          kZidediriPerformanceCollectionEnabled}) {
    EXPECT_TRUE(p->getPreferenceFlag(key)) << key;
  }
}

TEST_F(PluginCoreTest, TheMessagingSwitchOffIsLoggedToThePage) {
  Dictionary plist = demoOptions();
  plist["ZIDEDIRIX_IOS_ZCM_ENABLED"] = false;
  writePlist(plist);
  auto p = start();
  EXPECT_FALSE(p->isZCMEnabled());
  // The whole list is compared, so this line must be the one script that starting the plugin
  // pushes here.
  EXPECT_EQ(runPageScripts(),
            (std::vector<std::string>{"info ZidediriPlugin[native]: Zidediri Cloud Messaging is disabled, see "
                                      "IOS_ZCM_ENABLED variable of the plugin"}));
}

TEST_F(PluginCoreTest, HostileTextReachesTheConsoleAsTextAndRunsNothing) {
  auto p = start();
  // The entry with a zero byte gives its length of 10 explicitly, since a string made from the
  // literal alone would stop after "nul ". The last entry is not valid UTF-8.
  const std::vector<std::string> payloads = {
      "plain",
      "quote \" inside",
      "escaped \\\" quote",
      "trailing backslash \\",
      "line\nbreak",
      "carriage\rreturn",
      "\"); pwned = true; (\"",
      "\\\"); pwned = true; //",
      "</script><script>pwned=true</script>",
      "separators \u2028 and \u2029",
      std::string("nul \0 byte", 10),
      "\xff\xfe invalid",
  };
  platform::testing::LogCapture log;
  for (const auto& payload : payloads) p->_logMessage(payload);
  p->_logError("error \" line");
  p->_logInfo("info \\");
  auto seen = runPageScripts();
  // Twelve payloads and the two calls after them make 14 lines. Stopping here on any other count
  // keeps the indexing below within bounds and in step with the payloads.
  ASSERT_EQ(seen.size(), payloads.size() + 2) << ::testing::PrintToString(seen);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::string expected = "log ZidediriPlugin[native]: " + payloads[i];
    // Each of the two invalid bytes arrives as its own U+FFFD replacement character, encoded as ef
    // bf bd. The other payloads must arrive unchanged.
    if (payloads[i].find('\xff') != std::string::npos) expected = "log ZidediriPlugin[native]: \xef\xbf\xbd\xef\xbf\xbd invalid";
    EXPECT_EQ(seen[i], expected) << i;
  }
  EXPECT_EQ(seen[payloads.size()], "error ZidediriPlugin[native]: error \" line");
  EXPECT_EQ(seen[payloads.size() + 1], "info ZidediriPlugin[native]: info \\");
  // The system log keeps the text as it was, tagged.
  EXPECT_TRUE(log.contains("ZidediriPlugin[native] LOG: quote \" inside"));
  EXPECT_TRUE(log.contains("ZidediriPlugin[native] ERROR: error \" line"));

  // The escaping helper makes text fit between double quotes.
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"a\"b", "a\\\"b"}, {"a\\\"b", "a\\\\\\\"b"}, {"a\nb", "a\\nb"}, {"a\\b", "a\\\\b"}, {"end\\", "end\\\\"},
  };
  for (const auto& row : rows) EXPECT_EQ(ZidediriPlugin::escapeJavascriptString(row.in), row.out) << row.in;
}

TEST_F(PluginCoreTest, AnExceptionIsLoggedOnceAndAnsweredOnceAsAnError) {
  auto p = start();
  platform::testing::LogCapture log;
  // The command carries the callback id E1, which is how the handler knows where to send the
  // error.
  p->handlePluginExceptionWithContext(std::runtime_error("boom \"x\""),
                                      RVDInvokedUrlCommand({}, std::string("E1"), "ZidediriPlugin", "x"));
  EXPECT_EQ(answersTo("E1"), (std::vector<std::string>{callbackFor("E1", 9, "\"boom \\\"x\\\"\"")}));
  EXPECT_EQ(log.count("EXCEPTION: boom"), 1u);

  p->handleEmptyResultWithPotentialError(platform::Error{"dom", 7, "it broke", {}},
                                         RVDInvokedUrlCommand({}, std::string("E2"), "ZidediriPlugin", "x"));
  EXPECT_EQ(answersTo("E2"), (std::vector<std::string>{callbackFor("E2", 9, "\"Error Domain=dom Code=7 \\\"it broke\\\"\"")}));
  // With no error the same kind of helper answers the given value with status 1, where the call
  // before it turned an error into status 9.
  p->handleBoolResultWithPotentialError(std::nullopt, RVDInvokedUrlCommand({}, std::string("E3"), "ZidediriPlugin", "x"),
                                        true);
  EXPECT_EQ(answersTo("E3"), (std::vector<std::string>{callbackFor("E3", 1, "true")}));
}

TEST_F(PluginCoreTest, DeviceTokenBytesBecomeLowerCaseHex) {
  // Each byte gives two digits, so 0x0A keeps its leading zero and becomes "0a". Empty data gives
  // no value at all, not an empty string.
  struct Row {
    platform::Data bytes;
    std::optional<std::string> hex;
  } rows[] = {
      {{0x0A, 0xFF}, "0aff"},
      {{0x00}, "00"},
      {{0xDE, 0xAD, 0xBE, 0xEF, 0x01}, "deadbeef01"},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ZidediriPlugin::hexadecimalStringFromData(row.bytes), row.hex);
}

TEST_F(PluginCoreTest, TheActionFileDeclaresTheNotificationCategories) {
  // The temporary stream is destroyed at the end of this statement, which closes the file, so its
  // text is complete when start() reads it.
  std::ofstream(bundle() / "pn-actions.json") << R"({"PushNotificationActions": [
    {"category": "news", "actions": [
      {"id": "read", "title": "Read", "foreground": "true"},
      {"id": "delete", "title": "Delete", "destructive": true},
      {"id": "both", "title": "Both", "foreground": 1, "destructive": "true"},
      {"id": "plain", "title": "Plain", "foreground": "no"}]},
    {"category": "empty", "actions": []}]})";
  start();
  using notifications::NotificationAction;
  auto categories = center()->notificationCategories();
  // The category without actions still counts: it is registered with an empty list instead of
  // being skipped.
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].identifier, "news");
  // The text "true", the value true and the number 1 all switch an option on, while "no" leaves it
  // off. "both" combines the two options and "plain" ends up with 0.
  EXPECT_EQ(categories[0].actions,
            (std::vector<NotificationAction>{
                {"read", "Read", notifications::NotificationActionOptionForeground},
                {"delete", "Delete", notifications::NotificationActionOptionDestructive},
                {"both", "Both",
                 notifications::NotificationActionOptionForeground | notifications::NotificationActionOptionDestructive},
                {"plain", "Plain", 0}}));
  EXPECT_TRUE(categories[1].actions.empty());

  // Damaged files: not JSON sets none; an entry of the wrong kind sets
  // nothing at all (logged); a missing file leaves what was set.
  struct Row {
    std::optional<std::string> file;
    std::size_t categoriesAfter;
  } rows[] = {{"not json", 0}, {R"({"PushNotificationActions": [{"category": "a"}, 5]})", 0}, {std::nullopt, 0}};
  for (const auto& row : rows) {
    host_.reset();
    // A marker category set before each start. Finding it afterwards means the plugin did not
    // touch the centre's categories, and an empty list means it replaced them with none.
    center()->setNotificationCategories({{"kept", {}, {}, 0}});
    // Removes the previous row's file, so that the row without one really starts with none.
    std::filesystem::remove(bundle() / "pn-actions.json");
    if (row.file) std::ofstream(bundle() / "pn-actions.json") << *row.file;
    start();
    auto after = center()->notificationCategories();
    const bool kept = after.size() == 1 && after[0].identifier == "kept";
    // The text "5]" occurs just in the row whose list holds a number beside a category. That row
    // and the missing file must keep the marker, so the valid entry "a" is not set on its own
    // either, while the row that is not JSON must clear it.
    if (!row.file || row.file->find("5]") != std::string::npos) {
      EXPECT_TRUE(kept) << row.file.value_or("missing");
    } else {
      EXPECT_TRUE(after.empty()) << *row.file;
    }
  }
}

}  // namespace
