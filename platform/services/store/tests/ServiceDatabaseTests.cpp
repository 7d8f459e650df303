/*
 * Runs the database against real files in a temporary folder. The first test follows one file
 * through two failed units of work, a committed one and a reopening, then sends values of
 * different kinds through it; its steps build on each other. The second opens a file with foreign
 * content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/services/store/ServiceDatabase.h"
#include "platform/testing/TempSandbox.h"

namespace services {
namespace {

using platform::Value;

TEST(ServiceDatabase, AUnitOfWorkThatFailsOrThrowsLeavesNothingAndLaterWorkCommits) {
  platform::testing::TempSandbox sandbox;
  auto path = sandbox.path() / "nested" / "db.sqlite";
  // The folder "nested" does not exist yet, so open() has to create it. Column `v` has no declared
  // type, so SQLite stores values as bound, without converting them.
  auto db = ServiceDatabase::open(path, "CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, v);", nullptr);
  ASSERT_TRUE(db);
  auto count = [&] { return db->rows("SELECT COUNT(*) FROM t")[0][0].integerValue(); };

  platform::Error error;
  EXPECT_FALSE(db->transaction([&] {
    db->execute("INSERT INTO t VALUES (?, ?)", {"a", 1});
    return false;
  }));
  EXPECT_FALSE(db->transaction(
      [&]() -> bool {
        db->execute("INSERT INTO t VALUES (?, ?)", {"b", 2});
        throw std::runtime_error("boom");
      },
      &error));
  EXPECT_NE(error.description.find("boom"), std::string::npos);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(db->transaction([&] { return db->execute("INSERT INTO t VALUES (?, ?)", {"c", 3}); }));
  db.reset();

  // What committed is there after reopening; every kind binds and reads back.
  db = ServiceDatabase::open(path, "", nullptr);
  ASSERT_TRUE(db);
  EXPECT_EQ(count(), 1);
  struct Case {
    Value in;
    Value out;
  };
  // `true` comes back as the integer 1, since SQLite has no boolean type. The zero byte in the
  // data shows that blobs are read by length.
  const Case cases[] = {
      {true, 1}, {7, 7}, {2.5, 2.5}, {"text", "text"}, {platform::Data{0, 9}, platform::Data{0, 9}}, {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db->execute("INSERT OR REPLACE INTO t VALUES ('x', ?)", {c.in}));
    auto row = db->rows("SELECT v FROM t WHERE k = 'x'")[0];
    EXPECT_EQ(row[0].type(), c.out.type()) << c.in.description();
    EXPECT_EQ(row[0], c.out);
  }
  EXPECT_FALSE(db->execute("SELECT * FROM missing_table", {}, {}, &error));
  EXPECT_FALSE(error.description.empty());
}

TEST(ServiceDatabase, AFileThatIsNoDatabaseIsNotOpenedAndNotTouched) {
  platform::testing::TempSandbox sandbox;
  auto path = sandbox.path() / "junk.sqlite";
  { std::ofstream(path) << std::string(2048, 'j'); }
  platform::Error error;
  // 2048 letters carry no SQLite header, so the script in open() fails at its first access to the
  // file; the unchanged size shows that nothing was appended or cut.
  EXPECT_FALSE(ServiceDatabase::open(path, "CREATE TABLE t (k);", &error));
  EXPECT_FALSE(error.description.empty());
  EXPECT_EQ(std::filesystem::file_size(path), 2048u);
}

}  // namespace
}  // namespace services
