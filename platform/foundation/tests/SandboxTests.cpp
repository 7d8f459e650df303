/*
 * Tests the file helpers, the Sandbox folder layout and Bundle lookups against real files in
 * temporary folders. The file helpers come first because the later tests use them to prepare their
 * input. Bundle tests share a fixture that builds a small application folder, then look up
 * resources in it or place different Info.plist files there and compare the resulting info
 * dictionary. Sandbox and Bundle each also have a process-wide current object, and references to
 * it must stay readable after it is replaced.
 */
#include "platform/foundation/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempSandbox;

// Returns just the permission bits; the mask drops the file type bits that stat() puts in the same
// field, so the result can be compared with values such as 0644.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Files, WriteThenReadKeepsEveryByte) {
  TempSandbox temp;
  const fs::path path = temp.path() / "bytes";
  // The length is given because the text starts with NUL and would otherwise be empty: three
  // special bytes, four letters and two line-end characters make 9.
  const std::string bytes("\0\x01\xFFtext\n\r", 9);
  ASSERT_TRUE(writeFileAtomically(path, bytes).ok());
  EXPECT_EQ(*readFile(path), bytes);
  // An empty file is a successful read of an empty text, not an error, and nothing of the earlier
  // nine bytes may remain.
  ASSERT_TRUE(writeFileAtomically(path, "").ok());
  EXPECT_EQ(*readFile(path), "");
}

TEST(Files, PermissionsOfNewAndReplacedFiles) {
  TempSandbox temp;
  const fs::path path = temp.path() / "file";
  ASSERT_TRUE(writeFileAtomically(path, "a").ok());
  EXPECT_EQ(modeOf(path), 0644u);
  ::chmod(path.c_str(), 0600);
  // No permissions are passed here, and that must not widen a file that was narrowed to 0600 back
  // to the default of a new one.
  ASSERT_TRUE(writeFileAtomically(path, "b").ok());
  EXPECT_EQ(modeOf(path), 0600u) << "a replaced file keeps its mode";

  const fs::path secret = temp.path() / "secret";
  // Permissions that are passed explicitly apply to a file that does not exist yet.
  ASSERT_TRUE(writeFileAtomically(secret, "s", fs::perms::owner_read | fs::perms::owner_write).ok());
  EXPECT_EQ(modeOf(secret), 0600u);
}

TEST(Files, FailuresNameThePathAndLeaveNothingBehind) {
  TempSandbox temp;
  const fs::path dir = temp.path() / "files";
  fs::create_directories(dir / "folder");
  // Appending an empty path leaves a trailing separator, so the last row names the folder itself
  // and has no file name to write to.
  const struct {
    const char* label;
    fs::path path;
  } cases[] = {
      {"missing parent folder", dir / "missing" / "file"},
      {"target is a folder", dir / "folder"},
      {"no file name", dir / ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto written = writeFileAtomically(c.path, "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().domain, kFileErrorDomain);
    EXPECT_NE(written.error().code, 0);
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // The one entry is "folder". A leftover temporary file, or a parent folder created on the way,
  // would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  for (const fs::path& path : {dir / "missing", dir / "folder"}) {
    auto read = readFile(path);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().description.find(path.string()), std::string::npos) << read.error().description;
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    const fs::path locked = dir / "locked";
    // Mode 0 shuts out the owner as well, so the read has to fail for an ordinary user.
    ASSERT_TRUE(writeFileAtomically(locked, "x", fs::perms::none).ok());
    EXPECT_FALSE(readFile(locked).ok());
  }
}

TEST(Sandbox, CreatesItsFolders) {
  TempSandbox temp;
  // The test does not create "data", so the constructor has to make the root as well as the
  // folders beneath it.
  Sandbox sandbox(temp.path() / "data");
  EXPECT_EQ(sandbox.root(), temp.path() / "data");
  EXPECT_EQ(sandbox.preferences(), temp.path() / "data" / "Library" / "Preferences");
  EXPECT_EQ(sandbox.applicationSupport(), temp.path() / "data" / "Library" / "Application Support");
  for (const fs::path& dir : {sandbox.library(), sandbox.applicationSupport(), sandbox.preferences(),
                              sandbox.caches(), sandbox.documents(), sandbox.tmp()}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
}

TEST(Sandbox, AFolderThatCannotBeMadeIsLogged) {
  TempSandbox temp;
  ASSERT_TRUE(writeFileAtomically(temp.path() / "file", "x").ok());
  LogCapture log;
  // The root is a regular file, so no folder can be created below it. The constructor still
  // finishes, and the log is where the failure shows.
  Sandbox sandbox(temp.path() / "file");
  EXPECT_TRUE(log.contains("Sandbox: cannot create"));
}

TEST(Sandbox, CurrentStaysValidAfterReplacement) {
  TempSandbox first, second;
  Sandbox::setCurrent(Sandbox(first.path()));
  // Keeps the reference across the replacement below. Code that fetched the sandbox earlier must
  // still be able to read the old root through it.
  const Sandbox& before = Sandbox::current();
  Sandbox::setCurrent(Sandbox(second.path()));
  EXPECT_EQ(before.root(), first.path());
  EXPECT_EQ(Sandbox::current().root(), second.path());
}

// Builds a folder "App" with a few one-letter files at different depths, and one file next to it.
// Tests that need an Info.plist add it themselves, so by default there is none.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "App";
    fs::create_directories(root_ / "www" / "js");
    fs::create_directories(root_ / "Beep.bundle");
    write("www/index.html");
    write("www/js/app.js");
    write("config.xml");
    write("README");
    write("Beep.bundle/beep.wav");
    // This file really exists beside the bundle, so a lookup that climbs out is refused because of
    // its path and not for want of a file.
    write("../outside.txt");
  }
  // A failed assertion leaves only this helper, but it counts as fatal, and gtest then skips the
  // test body after SetUp.
  void write(const std::string& relative) { ASSERT_TRUE(writeFileAtomically(root_ / relative, "x").ok()); }

  TempSandbox temp_;
  fs::path root_;
};

TEST_F(BundleTest, FindsResources) {
  Bundle bundle(root_);
  // The type is joined to the name with a dot, and an empty type takes the name as it stands. A
  // name may itself contain folders, and a folder such as www counts as a resource. Subfolders are
  // not searched: index.html is found only when www is given.
  const struct {
    const char* name;
    const char* type;
    const char* directory;
    const char* expected;  // relative to the bundle, or nullptr for none
  } cases[] = {
      {"config", "xml", "", "config.xml"},
      {"config.xml", "", "", "config.xml"},
      {"README", "", "", "README"},
      {"index", "html", "www", "www/index.html"},
      {"app", "js", "www/js", "www/js/app.js"},
      {"js/app", "js", "www", "www/js/app.js"},
      {"Beep.bundle/beep", "wav", "", "Beep.bundle/beep.wav"},
      {"www", "", "", "www"},
      {"missing", "xml", "", nullptr},
      {"config", "json", "", nullptr},
      {"index", "html", "", nullptr},
      {"", "", "", nullptr},
      {"", "xml", "", nullptr},
      {"../outside", "txt", "", nullptr},
      {"outside", "txt", "..", nullptr},
      {"app", "js", "www/../../App/www/js", nullptr},
      {"/etc/passwd", "", "", nullptr},
      {"passwd", "", "/etc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " | " + c.name + " | " + c.type);
    // Absolute paths and paths with ".." give nothing, even when they lead back inside:
    // www/../../App/www/js ends at a real folder of the bundle and is still refused.
    auto found = bundle.pathForResource(c.name, c.type, c.directory);
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, root_ / c.expected);
    } else {
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
}

TEST_F(BundleTest, ReadsInfoPlistOnce) {
  ASSERT_TRUE(plist::writeFile(Value(Dictionary{{"CFBundleIdentifier", "com.example.app"},
                                                {"CFBundleDisplayName", "Example"}}),
                               root_ / "Info.plist")
                  .ok());
  Bundle bundle(root_);
  // The copy is made before any key is asked for and is first queried after the file has been
  // overwritten. It can only give the old identifier if it does not read the file anew for itself.
  Bundle copy = bundle;
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.app");
  // Asserted first because the next line dereferences the pointer; an unknown key gives nullptr.
  ASSERT_NE(bundle.objectForInfoDictionaryKey("CFBundleDisplayName"), nullptr);
  EXPECT_EQ(*bundle.objectForInfoDictionaryKey("CFBundleDisplayName"), Value("Example"));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Missing"), nullptr);

  // Later changes to the file are not seen, by the bundle or its copies.
  ASSERT_TRUE(plist::writeFile(Value(Dictionary{}), root_ / "Info.plist").ok());
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.app");
  EXPECT_EQ(copy.bundleIdentifier(), "com.example.app");
}

TEST_F(BundleTest, AMissingOrBrokenInfoPlistReadsAsEmpty) {
  // Having no Info.plist is normal and stays silent. A file that is there but unusable is logged,
  // and both cases read as an empty dictionary.
  const struct {
    const char* label;
    const char* contents;  // nullptr: no file
    bool logged;
  } cases[] = {
      {"missing", nullptr, false},
      {"malformed", "<plist><dict><key>x</key>", true},
      {"not a dictionary", "<plist><array/></plist>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous row wrote; removing a file that does not exist is not an error.
    fs::remove(root_ / "Info.plist");
    if (c.contents) {
      ASSERT_TRUE(writeFileAtomically(root_ / "Info.plist", c.contents).ok());
    }
    // Set up before the bundle exists, so the line is caught whether the file is read on
    // construction or on first use.
    LogCapture log;
    Bundle bundle(root_);
    EXPECT_TRUE(bundle.infoDictionary().isDictionary());
    EXPECT_EQ(bundle.infoDictionary().size(), 0u);
    EXPECT_EQ(bundle.bundleIdentifier(), "");
    // Compares in both directions: a missing log line fails the broken rows, and a needless one
    // fails the missing row.
    EXPECT_EQ(!log.lines().empty(), c.logged);
  }
}

TEST_F(BundleTest, IdentityComesFromInfoPlistElseFromTheManifest) {
  const BundleManifest manifest{"org.example.manifest", "2.3.4"};
  using S = BundleIdentitySource;
  // Each key falls back to the manifest by itself, and an empty text or a value that is not a text
  // counts as absent. The manifest's version fills both version keys. In the row whose identifier
  // is an integer, the short version 1.0 stays while CFBundleVersion becomes 2.3.4, and
  // versionSource is still InfoPlist, so it follows the short version. Without any version the
  // keys are left out, not set to empty.
  const struct {
    const char* label;
    const char* infoPlist;  // nullptr: no file
    BundleManifest manifest;
    Dictionary expected;  // the whole info dictionary
    S identifierSource;
    S versionSource;
  } cases[] = {
      {"no Info.plist", nullptr, manifest,
       Dictionary{{"CFBundleIdentifier", "org.example.manifest"},
                  {"CFBundleShortVersionString", "2.3.4"},
                  {"CFBundleVersion", "2.3.4"}},
       S::Manifest, S::Manifest},
      {"Info.plist names all three",
       "<plist><dict><key>CFBundleIdentifier</key><string>com.example.plist</string>"
       "<key>CFBundleShortVersionString</key><string>1.0</string>"
       "<key>CFBundleVersion</key><string>7</string></dict></plist>",
       manifest,
       Dictionary{{"CFBundleIdentifier", "com.example.plist"},
                  {"CFBundleShortVersionString", "1.0"},
                  {"CFBundleVersion", "7"}},
       S::InfoPlist, S::InfoPlist},
      {"Info.plist without an identifier, empty version",
       "<plist><dict><key>CFBundleDisplayName</key><string>X</string>"
       "<key>CFBundleShortVersionString</key><string></string></dict></plist>",
       manifest,
       Dictionary{{"CFBundleDisplayName", "X"},
                  {"CFBundleIdentifier", "org.example.manifest"},
                  {"CFBundleShortVersionString", "2.3.4"},
                  {"CFBundleVersion", "2.3.4"}},
       S::Manifest, S::Manifest},
      {"identifier not a text",
       "<plist><dict><key>CFBundleIdentifier</key><integer>5</integer>"
       "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>",
       manifest,
       Dictionary{{"CFBundleIdentifier", "org.example.manifest"},
                  {"CFBundleShortVersionString", "1.0"},
                  {"CFBundleVersion", "2.3.4"}},
       S::Manifest, S::InfoPlist},
      {"malformed Info.plist", "<plist><dict><key>x</key>", manifest,
       Dictionary{{"CFBundleIdentifier", "org.example.manifest"},
                  {"CFBundleShortVersionString", "2.3.4"},
                  {"CFBundleVersion", "2.3.4"}},
       S::Manifest, S::Manifest},
      {"manifest without a version", nullptr, BundleManifest{"org.example.manifest", ""},
       Dictionary{{"CFBundleIdentifier", "org.example.manifest"}}, S::Manifest, S::None},
      {"neither", nullptr, BundleManifest{}, Dictionary{}, S::None, S::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(root_ / "Info.plist");
    if (c.infoPlist) {
      ASSERT_TRUE(writeFileAtomically(root_ / "Info.plist", c.infoPlist).ok());
    }
    LogCapture log;
    Bundle bundle(root_, c.manifest);
    const Bundle copy = bundle;
    // Compares the whole dictionary, so a key that was added or lost shows up too, and does so
    // through a copy, which must carry the merged result.
    EXPECT_EQ(copy.infoDictionary(), Value(c.expected));
    // A key that is absent from the expected dictionary means that the accessor returns an empty
    // string.
    const Value* id = c.expected.count("CFBundleIdentifier") ? &c.expected.at("CFBundleIdentifier") : nullptr;
    EXPECT_EQ(bundle.bundleIdentifier(), id ? *id->asString() : "");
    const Value* version =
        c.expected.count("CFBundleShortVersionString") ? &c.expected.at("CFBundleShortVersionString") : nullptr;
    EXPECT_EQ(bundle.shortVersion(), version ? *version->asString() : "");
    EXPECT_EQ(bundle.identifierSource(), c.identifierSource);
    EXPECT_EQ(bundle.versionSource(), c.versionSource);
  }
  // A bundle made without a manifest knows only its Info.plist.
  fs::remove(root_ / "Info.plist");
  Bundle plain(root_);
  EXPECT_EQ(plain.infoDictionary(), Value(Dictionary{}));
  EXPECT_EQ(plain.identifierSource(), S::None);
}

TEST_F(BundleTest, MainStaysValidAfterReplacement) {
  Bundle::setMain(Bundle(root_));
  // The same promise as for the current sandbox: a reference to the main bundle outlasts its
  // replacement.
  const Bundle& before = Bundle::main();
  Bundle::setMain(Bundle(temp_.path()));
  EXPECT_EQ(before.root(), root_);
  EXPECT_EQ(Bundle::main().root(), temp_.path());
}

}  // namespace
}  // namespace platform
