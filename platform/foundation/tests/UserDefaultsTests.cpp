/*
 * Exercises a store of user settings that keeps each suite in its own property list file inside a
 * sandbox. A test gets a suite, changes it in memory, has it written by synchronize or by the
 * release of its last reference, and then compares the file or a reopened suite with what it set.
 * Suites are shared within the process, so reading the file afresh requires forgetting the shared
 * objects first. Later tests cover failed writes, damaged files, killed writers and several
 * processes or threads working on one suite.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempSandbox;

// Gives each test its own folder and sandbox, so suite names can repeat between tests without
// their files meeting.
class UserDefaultsTest : public ::testing::Test {
 protected:
  // This runs before the members are destroyed, so suites released here can still write their
  // pending changes into the folder. It also keeps the next test from being handed an object of
  // this one.
  void TearDown() override { UserDefaults::resetSharedSuites(); }

  fs::path fileOf(std::string_view name) const { return sandbox_.preferences() / (std::string(name) + ".plist"); }

  // What a fresh process would see: the shared objects forgotten and the
  // file read again.
  std::shared_ptr<UserDefaults> reopen(std::string_view name) {
    // This drops only the references held for sharing. An object the test still holds lives on
    // with its pending changes unwritten, so tests with unsaved changes let go of their own
    // pointer first.
    UserDefaults::resetSharedSuites();
    return UserDefaults::suite(sandbox_, name);
  }

  // Declared before sandbox_, which is built from its path; members are initialized in this order.
  TempSandbox temp_;
  Sandbox sandbox_{temp_.path()};
};

TEST_F(UserDefaultsTest, StoresEveryPropertyListKind) {
  auto defaults = UserDefaults::suite(sandbox_, "com.example.kinds");
  // One value for each kind, among them an unsigned number too large for a signed 64-bit integer,
  // a date with half a second and an empty nested array.
  const Dictionary values{
      {"string", "text"},
      {"int", -7},
      {"uint", 18446744073709551615ull},
      {"double", 0.25},
      {"bool", true},
      {"date", Date{1700000000.5}},
      {"data", Data{0, 1, 254}},
      {"array", Array{1, "two", Array{}}},
      {"dict", Dictionary{{"nested", Dictionary{{"x", false}}}}},
  };
  for (const auto& [key, value] : values) EXPECT_TRUE(defaults->setObject(value, key)) << key;
  ASSERT_TRUE(defaults->synchronize());
  defaults.reset();

  auto reopened = reopen("com.example.kinds");
  EXPECT_EQ(reopened->dictionaryRepresentation(), values);
  for (const auto& [key, value] : values) {
    auto read = reopened->objectForKey(key);
    ASSERT_TRUE(read.has_value()) << key;
    // The type is compared besides the value, so a number or flag that comes back as another kind
    // is noticed.
    EXPECT_EQ(read->type(), value.type()) << key;
  }
  EXPECT_EQ(reopened->path(), fileOf("com.example.kinds"));
  EXPECT_TRUE(plist::readFile(fileOf("com.example.kinds")).ok());
}

TEST_F(UserDefaultsTest, TypedReadsFollowTheReadingRules) {
  auto defaults = UserDefaults::suite(sandbox_, "typed");
  defaults->setObject(Value("7abc"), "numeric text");
  defaults->setObject(Value(" +0y"), "yes text");
  defaults->setObject(Value(3.9), "real");
  defaults->setObject(Value(true), "flag");
  defaults->setObject(Value(Array{1}), "array");
  defaults->setObject(Value(42), "int");
  const struct {
    const char* key;
    std::optional<std::string> string;
    bool boolean;
    std::int64_t integer;
    double real;
  } cases[] = {
      {"numeric text", "7abc", true, 7, 7.0},
      {"yes text", " +0y", true, 0, 0.0},
      {"real", "3.9", true, 3, 3.9},
      {"flag", "1", true, 1, 1.0},
      {"array", std::nullopt, false, 0, 0.0},
      {"int", "42", true, 42, 42.0},
      {"absent", std::nullopt, false, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults->stringForKey(c.key), c.string);
    EXPECT_EQ(defaults->boolForKey(c.key), c.boolean);
    EXPECT_EQ(defaults->integerForKey(c.key), c.integer);
    EXPECT_DOUBLE_EQ(defaults->doubleForKey(c.key), c.real);
  }
}

TEST_F(UserDefaultsTest, NilAndRemoveDeleteTheKey) {
  auto defaults = UserDefaults::suite(sandbox_, "removal");
  defaults->setObject(Value("a"), "first");
  defaults->setObject(Value("b"), "second");
  // Setting no value removes the key and counts as success, unlike a null Value, which is refused.
  EXPECT_TRUE(defaults->setObject(std::nullopt, "first"));
  defaults->removeObjectForKey("second");
  // Removing an absent key must do nothing, and the later synchronize must still succeed.
  defaults->removeObjectForKey("never there");
  EXPECT_FALSE(defaults->objectForKey("first"));
  EXPECT_FALSE(defaults->objectForKey("second"));
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_TRUE(reopen("removal")->dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, RemovingTheDomainEmptiesTheSuiteAndItsFile) {
  auto defaults = UserDefaults::suite(sandbox_, "domain");
  defaults->setObject(Value(1), "saved");
  ASSERT_TRUE(defaults->synchronize());
  // This change is never synchronized, so the removal has to discard it along with the saved one.
  defaults->setObject(Value(2), "pending");
  defaults->removePersistentDomain();
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  EXPECT_FALSE(fs::exists(fileOf("domain")));
  defaults.reset();
  // Reopening lets go of the last reference, the moment when pending changes would be written and
  // bring the file back.
  EXPECT_TRUE(reopen("domain")->dictionaryRepresentation().empty());
  EXPECT_FALSE(fs::exists(fileOf("domain"))) << "nothing pending is written after the removal";
}

TEST_F(UserDefaultsTest, RefusesEmptyKeysAndUnsupportedValues) {
  auto defaults = UserDefaults::suite(sandbox_, "refusals");
  defaults->setObject(Value("old"), "key");
  const struct {
    const char* label;
    std::optional<Value> value;
    const char* key;
  } cases[] = {
      {"empty key", Value("x"), ""},
      {"empty key removing", std::nullopt, ""},
      {"null", Value(), "key"},
      {"array holding null", Value(Array{1, nullptr}), "key"},
      {"dictionary holding null deep down", Value(Dictionary{{"a", Array{Dictionary{{"b", nullptr}}}}}), "key"},
      {"not a number", Value(std::nan("")), "key"},
      {"invalid UTF-8", Value("\xC0\xAF"), "key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new capture for each case starts the count at zero, so exactly one message per refusal is
    // checked.
    LogCapture log;
    EXPECT_FALSE(defaults->setObject(c.value, c.key));
    EXPECT_EQ(log.count("UserDefaults: cannot"), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(defaults->objectForKey("key"), Value("old"));
  }
  // One key in total means that the empty key was not stored either.
  EXPECT_EQ(defaults->dictionaryRepresentation().size(), 1u);
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(reopen("refusals")->objectForKey("key"), Value("old"));
}

// Page-given text keeps every character, in memory, in the file and after a
// restart; a value still refused is logged whole, a NUL in it included.
TEST_F(UserDefaultsTest, KeepsTextWithControlCharactersAndLogsRefusalsWhole) {
  using namespace std::string_literals;
  // Bell, NUL, escape and U+FFFF cannot be written in XML 1.0, so these texts test that the file
  // has its own way of carrying them. They stand in a key, in a value and inside an array.
  const Value kept(Dictionary{{"bell\x07"s, "a\0b\x01\\"s}, {"list", Array{"\x1b[1m"s, "\xEF\xBF\xBF"s}}});
  {
    auto defaults = UserDefaults::suite(sandbox_, "texts");
    // The key has a NUL too; the s suffix gives it its full length, where a plain literal would
    // end at "config".
    EXPECT_TRUE(defaults->setObject(kept, "config\0x"s));
    EXPECT_EQ(defaults->objectForKey("config\0x"s), kept);
    ASSERT_TRUE(defaults->synchronize());
  }
  UserDefaults::resetSharedSuites();
  auto again = reopen("texts");
  EXPECT_EQ(again->dictionaryRepresentation(), (Dictionary{{"config\0x"s, kept}}));

  LogCapture log;
  EXPECT_FALSE(again->setObject(Value(Dictionary{{"a\0b"s, nullptr}}), "k\0ey"s));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("a\\u0000b"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("for key \"k\\u0000ey\": a property list cannot hold it"), std::string::npos) << lines[0];
}

TEST_F(UserDefaultsTest, OneSharedObjectPerRootAndName) {
  auto a = UserDefaults::suite(sandbox_, "shared");
  // This path leads back to the same root through "." and "..", so sharing must depend on the
  // folder meant and not on the spelling of its path.
  auto b = UserDefaults::suite(Sandbox(temp_.path() / "." / "Library" / ".."), "shared");
  auto other = UserDefaults::suite(sandbox_, "other");
  TempSandbox elsewhere;
  auto otherRoot = UserDefaults::suite(Sandbox(elsewhere.path()), "shared");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_NE(a, otherRoot);
  a->setObject(Value(1), "k");
  // No synchronize is needed for b to see the change, since a and b are one object.
  EXPECT_EQ(b->objectForKey("k"), Value(1));
  EXPECT_FALSE(otherRoot->objectForKey("k"));
}

TEST_F(UserDefaultsTest, PendingChangesAreWrittenWhenTheLastReferenceGoes) {
  auto defaults = UserDefaults::suite(sandbox_, "unsynchronized");
  defaults->setObject(Value("kept"), "k");
  UserDefaults::resetSharedSuites();
  EXPECT_FALSE(fs::exists(fileOf("unsynchronized"))) << "nothing is written while a reference lives";
  // The shared reference is already gone, so this drops the last one and causes the write.
  defaults.reset();
  EXPECT_EQ(UserDefaults::suite(sandbox_, "unsynchronized")->objectForKey("k"), Value("kept"));
}

TEST_F(UserDefaultsTest, PendingChangesAreWrittenWhenTheProcessExits) {
  const fs::path file = fileOf("at-exit");
  // The block runs in a child process. The shared reference keeps the suite alive after the
  // statement, so its change is still pending at exit. std::exit runs the exit handlers and static
  // destructors, which gives the suite its chance to write, but it does not destroy the fixture,
  // so the folder stays for the parent to read.
  EXPECT_EXIT(
      {
        UserDefaults::suite(sandbox_, "at-exit")->setObject(Value("from the child"), "k");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  auto read = plist::readFile(file);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, Value(Dictionary{{"k", "from the child"}}));
  // The parent opens this suite here for the first time, so the value can only come from the
  // child's file.
  EXPECT_EQ(UserDefaults::suite(sandbox_, "at-exit")->stringForKey("k"), "from the child");
}

TEST_F(UserDefaultsTest, AFailedSynchronizeKeepsTheChangesPending) {
  auto defaults = UserDefaults::suite(sandbox_, "retry");
  defaults->setObject(Value(1), "k");
  // Preferences becomes a plain file: the suite's file cannot be written.
  fs::remove_all(sandbox_.preferences());
  ASSERT_TRUE(writeFileAtomically(sandbox_.preferences(), "not a folder").ok());
  {
    LogCapture log;
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_TRUE(log.contains("UserDefaults: cannot synchronize suite \"retry\""));
  }
  fs::remove(sandbox_.preferences());
  // Nothing was set since the failure, so the value read at the end of the test proves that the
  // change was still pending.
  EXPECT_TRUE(defaults->synchronize()) << "the folder is made again and the change written";

  // A sandbox removed as a whole is not brought back.
  auto orphan = UserDefaults::suite(Sandbox(temp_.path() / "gone"), "orphan");
  orphan->setObject(Value(1), "k");
  fs::remove_all(temp_.path() / "gone");
  {
    LogCapture log;
    // A missing Preferences folder is made again, but a missing sandbox root makes synchronize
    // fail.
    EXPECT_FALSE(orphan->synchronize());
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "gone"));
  // Discards the change that could not be saved, so nothing is left to write when the orphan is
  // released.
  orphan->removePersistentDomain();
  defaults.reset();
  EXPECT_EQ(reopen("retry")->objectForKey("k"), Value(1));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
  const struct {
    const char* label;
    std::string contents;
  } cases[] = {
      {"malformed", "<plist><dict><key>half"},
      {"not a dictionary", "<plist><array><integer>1</integer></array></plist>"},
      {"binary junk", std::string("\0\xFF\x01", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case left a shared object behind. Forgetting it makes the suite read the
    // damaged file anew, and clearing the folder also removes the file moved aside before.
    UserDefaults::resetSharedSuites();
    for (const auto& entry : fs::directory_iterator(sandbox_.preferences())) fs::remove_all(entry.path());
    ASSERT_TRUE(writeFileAtomically(fileOf("damaged"), c.contents).ok());

    // The capture starts before the suite is opened, so it also catches a message logged while
    // opening.
    LogCapture log;
    auto defaults = UserDefaults::suite(sandbox_, "damaged");
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_TRUE(log.contains("moved it to"));
    defaults->setObject(Value("fresh"), "k");
    ASSERT_TRUE(defaults->synchronize());
    defaults.reset();

    fs::path aside = fileOf("damaged");
    // Using += appends to the file name, giving "damaged.plist.unreadable"; the / operator would
    // add a path component.
    aside += ".unreadable";
    EXPECT_EQ(*readFile(aside), c.contents);
    EXPECT_EQ(reopen("damaged")->objectForKey("k"), Value("fresh"));
  }
}

TEST_F(UserDefaultsTest, TwoProcessesWritingOneSuiteLoseNoKey) {
  // The two processes start writing at the same moment (the child waits for
  // the parent's byte on a pipe), so their synchronizes overlap from the
  // first: a few hundred of them show a lost key, while each file they
  // rewrite stays small.
  constexpr int kWrites = 200;
  ASSERT_TRUE(UserDefaults::suite(sandbox_, "shared")->setObject(Value("before"), "common"));
  ASSERT_TRUE(UserDefaults::suite(sandbox_, "shared")->synchronize());
  // The suite is forgotten before the fork, so each process opens its own object instead of
  // starting from a copy of the same one.
  UserDefaults::resetSharedSuites();
  // Each process sets its own keys and synchronizes after every one; the
  // child reports a failed synchronize through its exit status.
  auto writeKeys = [&](const std::string& prefix) {
    auto defaults = UserDefaults::suite(sandbox_, "shared");
    bool ok = true;
    for (int i = 0; i < kWrites; ++i) {
      defaults->setObject(Value(i), prefix + std::to_string(i));
      // The call stands on the left of &&, so a synchronize still happens after an earlier one has
      // failed.
      ok = defaults->synchronize() && ok;
    }
    return ok;
  };
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With its own write end open, the child would wait forever if the parent went away; closed,
    // the read ends and the child exits with 2.
    close(start[1]);
    char go = 0;
    if (read(start[0], &go, 1) != 1) _exit(2);
    // _exit skips the exit handlers and static destructors copied from the parent, so the child
    // neither continues the test program nor saves anything beyond its own synchronizes.
    _exit(writeKeys("child-") ? 0 : 1);
  }
  close(start[0]);
  // Sending the byte releases the child just as the parent begins its own writes.
  ASSERT_EQ(write(start[1], "x", 1), 1);
  close(start[1]);
  const bool parentOk = writeKeys("parent-");
  int status = 0;
  // The child must have ended before the file is read, or its last keys could be missing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(parentOk);

  auto read = plist::readFile(fileOf("shared"));
  ASSERT_TRUE(read.ok());
  const Dictionary& onDisk = *read->asDictionary();
  // 200 keys from each process and the "common" key set beforehand make 401.
  EXPECT_EQ(onDisk.size(), 2u * kWrites + 1);
  for (int i = 0; i < kWrites; ++i) {
    for (const char* prefix : {"child-", "parent-"}) {
      auto it = onDisk.find(prefix + std::to_string(i));
      ASSERT_NE(it, onDisk.end()) << prefix << i;
      EXPECT_EQ(it->second, Value(i));
    }
  }
}

TEST_F(UserDefaultsTest, ALaterWriteKeepsWhatAnotherObjectWroteAndItsOwnRemovals) {
  // Two objects on one file stand for two processes.
  auto first = std::make_shared<UserDefaults>(fileOf("pair"), "pair");
  auto second = std::make_shared<UserDefaults>(fileOf("pair"), "pair");
  first->setObject(Value(1), "a");
  first->setObject(Value(1), "gone");
  ASSERT_TRUE(first->synchronize());
  second->setObject(Value(2), "b");
  ASSERT_TRUE(second->synchronize());
  EXPECT_EQ(second->objectForKey("a"), Value(1)) << "taken in on synchronize";
  first->removeObjectForKey("gone");
  first->setObject(Value(3), "a");
  // The file now holds a = 1, gone = 1 and b = 2. Only the changes of first are applied to it:
  // "gone" goes, a becomes 3, and b, which first never set, stays.
  ASSERT_TRUE(first->synchronize());
  EXPECT_EQ(*plist::readFile(fileOf("pair")), Value(Dictionary{{"a", 3}, {"b", 2}}));
  EXPECT_EQ(first->objectForKey("b"), Value(2));
}

TEST_F(UserDefaultsTest, AKilledWriterLeavesNoTemporaryFileAfterTheNextOpen) {
  // The value is 4 MiB, so that a write takes long enough to be interrupted.
  const std::string big(4 << 20, 'x');
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sandbox_.preferences())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp.") != std::string::npos) names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted for the comparison below.
    std::sort(names.begin(), names.end());
    return names;
  };
  UserDefaults::suite(sandbox_, "killed")->setObject(Value(big + "first"), "k");
  ASSERT_TRUE(UserDefaults::suite(sandbox_, "killed")->synchronize());
  // Kill a writer in the middle of a write, until one leaves its
  // temporary file behind.
  bool leftOne = false;
  for (int attempt = 0; attempt < 20 && !leftOne; ++attempt) {
    UserDefaults::resetSharedSuites();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto defaults = UserDefaults::suite(sandbox_, "killed");
      // The loop has no end: the child never gets back into the test and stops only when it is
      // killed.
      for (int i = 0;; ++i) {
        defaults->setObject(Value(big + std::to_string(i)), "k");
        defaults->synchronize();
      }
    }
    // Polling ends at the first temporary file seen, or after 100000 tries so that the test cannot
    // hang.
    for (int polls = 0; polls < 100000 && temporaries().empty(); ++polls) {
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The folder is read again once the child is gone, because the write may have finished between
    // the last poll and the kill. In that case another attempt is made.
    leftOne = !temporaries().empty();
  }
  ASSERT_TRUE(leftOne);
  // A file of another suite, and one that only looks similar, are not this suite's.
  ASSERT_TRUE(writeFileAtomically(sandbox_.preferences() / "other.plist.tmp.Ab12Cd", "x").ok());
  ASSERT_TRUE(writeFileAtomically(sandbox_.preferences() / "killed.plist.tmp.longer-name", "x").ok());

  auto defaults = reopen("killed");
  // Both planted files must survive: one carries another suite's name, the other this suite's name
  // with a longer ending. What the killed writer left must be gone.
  EXPECT_EQ(temporaries(), (std::vector<std::string>{"killed.plist.tmp.longer-name", "other.plist.tmp.Ab12Cd"}));
  // The suite holds a whole value, whichever write came last.
  auto value = defaults->stringForKey("k");
  ASSERT_TRUE(value.has_value());
  // Only the common start is compared, since the ending is "first" or a number depending on how
  // far the writers got.
  EXPECT_EQ(value->substr(0, big.size()), big);
}

TEST_F(UserDefaultsTest, InvalidSuiteNamesNeverReachAFile) {
  for (const char* name : {"", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    auto defaults = UserDefaults::suite(sandbox_, name);
    ASSERT_NE(defaults, nullptr);
    EXPECT_TRUE(log.contains("invalid suite name"));
    // A suite with an invalid name still works in memory, so callers get a usable object; only
    // saving fails.
    EXPECT_TRUE(defaults->setObject(Value(1), "k"));
    EXPECT_EQ(defaults->objectForKey("k"), Value(1));
    EXPECT_FALSE(defaults->synchronize());
  }
  // Releasing the suites comes first, because that is when pending changes are written; the checks
  // after it would then find a stray file.
  UserDefaults::resetSharedSuites();
  // "../escape" taken as a path from the Preferences folder would end up here.
  EXPECT_FALSE(fs::exists(sandbox_.library() / "escape.plist"));
  EXPECT_TRUE(fs::is_empty(sandbox_.preferences()));
}

TEST_F(UserDefaultsTest, StandardIsNamedAfterTheMainBundle) {
  TempSandbox bundleFolder;
  testing::ScopedEnvironment env;
  env.setSandbox(sandbox_);
  env.setMainBundle(Bundle(bundleFolder.path()));
  // The bundle folder is still empty, so there is no identifier and the fallback name "standard"
  // is used.
  EXPECT_EQ(UserDefaults::standard()->path(), fileOf("standard"));

  ASSERT_TRUE(plist::writeFile(Value(Dictionary{{"CFBundleIdentifier", "com.example.app"}}),
                               bundleFolder.path() / "Info.plist")
                  .ok());
  // The bundle is set again so that the next lookup uses a Bundle made after Info.plist was
  // written.
  env.setMainBundle(Bundle(bundleFolder.path()));
  auto standard = UserDefaults::standard();
  EXPECT_EQ(standard->path(), fileOf("com.example.app"));
  // Equal pointers show that the standard suite is shared under its name like the others, so
  // changes made through either are one state.
  EXPECT_EQ(standard, UserDefaults::suite(sandbox_, "com.example.app"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersAndSynchronize) {
  auto defaults = UserDefaults::suite(sandbox_, "concurrent");
  constexpr int kThreads = 6;
  constexpr int kKeys = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is copied because the loop changes it while threads run. The rest is captured by
    // reference, which holds because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        defaults->setObject(Value(i), "t" + std::to_string(t) + "-" + std::to_string(i));
        // Each thread synchronizes at 0, 50, 100 and 150, so saving overlaps with the writes and
        // reads of the others.
        if (i % 50 == 0) defaults->synchronize();
        (void)defaults->dictionaryRepresentation();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(defaults->synchronize());
  defaults.reset();
  auto reopened = reopen("concurrent");
  // The threads use separate keys, so none overwrites another and all 6 times 200, or 1200, must
  // be there.
  EXPECT_EQ(reopened->dictionaryRepresentation().size(), static_cast<std::size_t>(kThreads * kKeys));
  // This key is set after its own thread's last synchronize at 150, so losing changes made late
  // would show here.
  EXPECT_EQ(reopened->integerForKey("t5-199"), 199);
}

}  // namespace
}  // namespace platform
