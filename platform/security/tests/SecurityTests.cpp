/*
 * Checks digests against known answers, random bytes with and without a simulated failure, and the
 * keychain's persistence, refusals and treatment of a damaged file. The keychain tests share a
 * fixture that gives each its own temporary folder and deletes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"
#include "platform/testing/ScopedEnvironment.h"

using namespace platform;
using namespace platform::security;

namespace {

struct DigestCase {
  DigestAlgorithm algorithm;
  const char* input;
  const char* hex;
};

TEST(Digest, KnownAnswers) {
  const DigestCase cases[] = {
      {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
  };
  for (const auto& c : cases) {
    Data d = digest(c.algorithm, std::string_view(c.input));
    EXPECT_EQ(hexString(d), c.hex) << c.input;
    // Ties the separate length query to the size of a real digest.
    EXPECT_EQ(d.size(), digestLength(c.algorithm));
  }
}

TEST(Random, FillsAndReportsFailure) {
  std::uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(randomBytes(a, sizeof a));
  ASSERT_TRUE(randomBytes(b, sizeof b));
  // Both buffers start as zeros, so a call that reported success without filling them would show
  // up here as equality.
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
  // Failure is switched on only now, because the two fills above need a working generator.
  platform::testing::ScopedEnvironment env;
  env.setRandomFails(true);
  EXPECT_FALSE(randomBytes(a, sizeof a));
}

// Each test starts without the Library/Keychains folder under root_, so a first add also exercises
// the folder creation in save.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "keychain-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer rather than
    // a literal.
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path file() const { return Keychain::defaultFileForSandboxRoot(root_); }
  std::filesystem::path root_;
};

TEST_F(KeychainTest, ItemsSurviveARestartInAPrivateFile) {
  {
    // The enclosing block destroys this object before the file is opened again, so what the second
    // one reads can only come from disk.
    Keychain keychain(file());
    ASSERT_TRUE(keychain.add({"app", "_pfo", "_pfo", Data{'4', '2'}}).ok());
    // The same account under another service is a separate item; updating and removing the first
    // must leave it alone, which the last check confirms.
    ASSERT_TRUE(keychain.add({"other", "_pfo", "_pfo", Data{'1'}}).ok());
    ASSERT_TRUE(keychain.updateData("app", "_pfo", Data{'4', '3'}).ok());
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat(file().c_str(), &st));
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Keychain reopened(file());
  auto item = reopened.copyMatching("app", "_pfo");
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->data, (Data{'4', '3'}));
  EXPECT_EQ(item->generic, "_pfo");
  // The test never set this, so the struct's default has made the round trip through the file.
  EXPECT_EQ(item->accessibility, kKeychainAccessibleAlwaysThisDeviceOnly);
  EXPECT_TRUE(reopened.remove("app", "_pfo").ok());
  EXPECT_EQ(reopened.copyMatching("app", "_pfo").error().code, kKeychainItemNotFound);
  EXPECT_TRUE(reopened.copyMatching("other", "_pfo").ok());
}

TEST_F(KeychainTest, RefusalsAreErrors) {
  Keychain keychain(file());
  ASSERT_TRUE(keychain.add({"s", "a", "a", Data{1}}).ok());
  EXPECT_EQ(keychain.add({"s", "a", "a", Data{2}}).error().code, kKeychainDuplicateItem);
  EXPECT_EQ(keychain.add({"", "a", "a", Data{2}}).error().code, kKeychainParam);
  EXPECT_EQ(keychain.updateData("s", "missing", Data{1}).error().code, kKeychainItemNotFound);
  EXPECT_EQ(keychain.remove("s", "missing").error().code, kKeychainItemNotFound);
}

TEST_F(KeychainTest, DamagedFileIsReportedAndNotOverwritten) {
  // The test writes the file itself, so it must also make the folder. The contents are a valid
  // magic and one more byte, short of the four a length needs, so the failure comes from getField
  // and not from the magic check.
  std::filesystem::create_directories(file().parent_path());
  { std::ofstream(file(), std::ios::binary) << "RVKC1\n\x05"; }
  const auto sizeBefore = std::filesystem::file_size(file());
  Keychain keychain(file());
  EXPECT_EQ(keychain.copyMatching("s", "a").error().code, kKeychainDecode);
  EXPECT_EQ(keychain.add({"s", "a", "a", Data{1}}).error().code, kKeychainDecode);
  // add returned the load error before reaching save, so the file still has its 7 bytes.
  EXPECT_EQ(std::filesystem::file_size(file()), sizeBefore);
}

}  // namespace
