// Where the application's bundle gets its identifier and version, and the
// one line the application logs about it at start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ApplicationIdentity.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

// Runs a table of small bundles through rvdOpenApplicationBundle and compares identifier, version,
// log lines and the decision whether measurement can start. The rows show that the two values are
// looked up separately: Info.plist wins where it has the value, config.xml fills the gap, and what
// neither gives stays empty. A missing version does not stop measurement, a missing or empty
// identifier does.
TEST(ApplicationIdentityTest, TheBundleTakesWhatInfoPlistLacksFromConfigXmlAndSaysWhere) {
  const std::string widget = "<widget id=\"org.example.manifest\" version=\"2.3.4\"><content src=\"index.html\"/></widget>";
  const std::string plistBoth =
      "<plist><dict><key>CFBundleIdentifier</key><string>com.example.plist</string>"
      "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>";
  // Has no version, so identifier and version must come from different files in the row that uses
  // it.
  const std::string plistIdOnly =
      "<plist><dict><key>CFBundleIdentifier</key><string>com.example.plist</string></dict></plist>";
  const struct {
    const char* label;
    std::string configXml;
    // Points into the plist strings above, which therefore have to outlive the table.
    const char* infoPlist;  // nullptr: none
    std::string identifier;
    std::string version;
    bool canStart;
    std::vector<std::string> log;  // every line logged
  } cases[] = {
      {"config.xml alone", widget, nullptr, "org.example.manifest", "2.3.4", true,
       {"Ruvado: bundle identifier \"org.example.manifest\" from config.xml, version \"2.3.4\" from config.xml"}},
      {"Info.plist wins", widget, plistBoth.c_str(), "com.example.plist", "1.0", true,
       {"Ruvado: bundle identifier \"com.example.plist\" from Info.plist, version \"1.0\" from Info.plist"}},
      {"each from its own file", widget, plistIdOnly.c_str(), "com.example.plist", "2.3.4", true,
       {"Ruvado: bundle identifier \"com.example.plist\" from Info.plist, version \"2.3.4\" from config.xml"}},
      {"an identifier without a version", "<widget id=\"a.b\"/>", nullptr, "a.b", "", true,
       {"Ruvado: bundle identifier \"a.b\" from config.xml, version \"\" from nowhere"}},
      {"neither", "<widget version=\"2.3.4\"/>", nullptr, "", "2.3.4", false,
       {"Ruvado: the bundle has no identifier (no CFBundleIdentifier in Info.plist, no id on config.xml's "
        "<widget>); analytics will not start"}},
      {"an empty id", "<widget id=\"\" version=\"1\"/>", nullptr, "", "1", false,
       {"Ruvado: the bundle has no identifier (no CFBundleIdentifier in Info.plist, no id on config.xml's "
        "<widget>); analytics will not start"}},
      {"a malformed config.xml", "<widget id=\"a.b\" version=\"1\"><content", nullptr, "", "", false,
       {"config.xml parse error line 1 col 30 (unclosed token)",
        "Ruvado: the bundle has no identifier (no CFBundleIdentifier in Info.plist, no id on config.xml's "
        "<widget>); analytics will not start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new sandbox for each row keeps an Info.plist written for one row from being found by the
    // next.
    platform::testing::TempSandbox temp;
    const fs::path root = temp.path() / "bundle";
    fs::create_directories(root);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the bundle is opened.
    std::ofstream(root / "config.xml") << c.configXml;
    if (c.infoPlist) std::ofstream(root / "Info.plist") << c.infoPlist;

    platform::testing::LogCapture log;
    const platform::Bundle bundle = rvdOpenApplicationBundle(root);
    // The whole list is compared, so an extra line fails as well as a missing one. In the
    // malformed row the parse error has to come first; the widget tag there takes 29 characters,
    // so the unclosed tag begins at column 30. Although that text holds an id and a version, both
    // are expected to be empty.
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(bundle.root(), root);
    EXPECT_EQ(bundle.bundleIdentifier(), c.identifier);
    EXPECT_EQ(bundle.shortVersion(), c.version);
    EXPECT_EQ(rvdBundleCanStartMeasurement(bundle), c.canStart);
  }
}

}  // namespace
