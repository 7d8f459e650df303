/*
 * Tests documents from two sides: through a store with a database file, and directly on the byte
 * encoding. The store tests share a fixture whose clock and executor they drive by hand; where a
 * test passes its own completion, it makes the call, runs the executor until idle and then looks
 * at what arrived. The encoding tests need no store and feed complete, shortened and altered bytes
 * to the decoders. The last test joins both sides by damaging a stored row and reading it back
 * through the store.
 */
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>

#include "platform/security/Digest.h"
#include "platform/services/docstore/DocstoreValues.h"
#include "platform/services/docstore/tests/support/DocstoreFixture.h"
#include "platform/testing/ScopedEnvironment.h"

namespace services::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

class DocstoreDocuments : public DocstoreFixture {};

TEST_F(DocstoreDocuments, PathsNameCollectionsByOddAndDocumentsByEvenSegmentCounts) {
  struct Case {
    const char* path;
    bool collection;
    bool document;
  };
  // One and three segments name collections, two and four name documents. An empty path or an
  // empty segment, whether leading, trailing or in the middle, names neither, so both lookups give
  // null.
  const Case cases[] = {
      {"users", true, false},       {"users/ada", false, true},  {"users/ada/posts", true, false},
      {"users/ada/posts/1", false, true}, {"", false, false},    {"/users", false, false},
      {"users/", false, false},     {"users//ada", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(docstore->collectionWithPath(c.path) != nullptr, c.collection) << c.path;
    EXPECT_EQ(docstore->documentWithPath(c.path) != nullptr, c.document) << c.path;
  }
  auto users = collection("users");
  EXPECT_EQ(users->collectionID(), "users");
  // The path is relative to the collection: one segment plus three makes four, which is even and
  // so a document. Below, "ada/posts" makes three in all and is refused.
  auto post = users->documentWithPath("ada/posts/first");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->path(), "users/ada/posts/first");
  EXPECT_EQ(post->documentID(), "first");
  EXPECT_EQ(post->parent()->path(), "users/ada/posts");
  EXPECT_FALSE(users->documentWithPath("ada/posts"));
  EXPECT_FALSE(users->documentWithPath(""));
}

TEST_F(DocstoreDocuments, AddWritesUnderAFreshTwentyCharacterIdWithTimesFromTheClock) {
  auto users = collection("users");
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    // The outer optional tells whether the completion ran at all, the inner one whether it brought
    // an error. Success is therefore a filled outer and an empty inner optional.
    std::optional<std::optional<platform::Error>> answer;
    auto reference = users->addDocumentWithData({{"n", i}}, [&](auto error) { answer = error; });
    ASSERT_TRUE(reference);
    EXPECT_FALSE(answer) << "the completion ran inside the call";
    executor->runUntilIdle();
    ASSERT_TRUE(answer && !*answer);
    const auto& id = reference->documentID();
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos)
        << id;
    ids.insert(id);
  }
  // The set drops duplicates, so a size of 20 after 20 additions shows that no id was given twice.
  EXPECT_EQ(ids.size(), 20u);

  // Moves the clock so that the expected time, 5 seconds past 1'700'000'000.5, can only come from
  // the clock at this write and not from the earlier ones.
  clock->advance(5);
  auto reference = users->addDocumentWithData({{"name", "Ada"}}, {});
  executor->runUntilIdle();
  auto snapshot = get(reference->path());
  ASSERT_TRUE(snapshot->exists());
  EXPECT_EQ(Value(*snapshot->data()), Value(Dictionary{{"name", "Ada"}}));
  EXPECT_EQ(snapshot->createTime(), VOVTimestamp(1'700'000'005, 500'000'000));
  EXPECT_EQ(snapshot->updateTime(), snapshot->createTime());
}

TEST_F(DocstoreDocuments, AddWithoutRandomnessFailsAndWritesNothing) {
  std::optional<platform::Error> error;
  std::shared_ptr<VOVDocumentReference> reference;
  {
    // The failure lasts only for this block, since the environment is restored when env goes out
    // of scope. The completion is run after that and must still report the failure met during the
    // call.
    platform::testing::ScopedEnvironment env;
    env.setRandomFails(true);
    reference = collection("users")->addDocumentWithData({{"a", 1}}, [&](auto e) { error = e; });
  }
  EXPECT_FALSE(reference);
  executor->runUntilIdle();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kVOVDocstoreErrorAborted);
  // A null reference alone would not show that nothing was stored, so the collection is listed as
  // well.
  EXPECT_TRUE(ids(collection("users")).empty());
}

TEST_F(DocstoreDocuments, SetReplacesOrMergesAndUpdateChangesFieldPathsOfExistingDocumentsOnly) {
  const Dictionary stored{{"a", 1}, {"m", Dictionary{{"x", 1}, {"y", 2}}}};
  struct Case {
    const char* name;
    std::function<std::optional<platform::Error>()> write;
    Dictionary expected;
  };
  // All cases start from a = 1 and m = {x: 1, y: 2}. A plain set drops a and m.y, while a merge
  // goes into the map and keeps both. An update reads "m.x" as a path and so keeps m.y, creates
  // the map n for "n.deep", but replaces the whole of m when the path is just "m".
  const Case cases[] = {
      {"set", [&] { return set("c/d", {{"m", Dictionary{{"x", 5}}}}); }, {{"m", Dictionary{{"x", 5}}}}},
      {"merge", [&] { return set("c/d", {{"m", Dictionary{{"x", 5}}}, {"b", true}}, true); },
       {{"a", 1}, {"b", true}, {"m", Dictionary{{"x", 5}, {"y", 2}}}}},
      {"update", [&] { return update("c/d", {{"m.x", 5}, {"n.deep", "new"}}); },
       {{"a", 1}, {"m", Dictionary{{"x", 5}, {"y", 2}}}, {"n", Dictionary{{"deep", "new"}}}}},
      {"update replaces a map", [&] { return update("c/d", {{"m", "flat"}}); }, {{"a", 1}, {"m", "flat"}}},
  };
  for (const auto& c : cases) {
    // Puts the starting data back, so that no case sees what the previous one left.
    ASSERT_FALSE(set("c/d", stored)) << c.name;
    clock->advance(1);
    auto error = c.write();
    // The description is streamed only when the expectation fails, which is when error holds a
    // value; on success the empty optional is not dereferenced.
    EXPECT_FALSE(error) << c.name << ": " << error->description;
    auto snapshot = get("c/d");
    EXPECT_EQ(Value(*snapshot->data()), Value(c.expected)) << c.name;
    // Creation time survives even a full replacement. With the clock one second further on, it
    // must lie before the update time in whole seconds.
    EXPECT_LT(snapshot->createTime()->seconds(), snapshot->updateTime()->seconds()) << c.name;
  }

  // Unlike a set, an update needs an existing document; the read afterwards shows that the failed
  // call did not create one.
  auto missing = update("c/missing", {{"a", 1}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->domain, kVOVDocstoreErrorDomain);
  EXPECT_EQ(missing->code, kVOVDocstoreErrorNotFound);
  EXPECT_FALSE(get("c/missing")->exists());

  // The document exists here, so the error comes from the path itself, which has an empty segment
  // between its two dots.
  auto badPath = update("c/d", {{"a..b", 1}});
  ASSERT_TRUE(badPath);
  EXPECT_EQ(badPath->code, kVOVDocstoreErrorInvalidArgument);
  // A merge into a missing document creates it.
  EXPECT_FALSE(set("c/new", {{"a", 1}}, true));
  EXPECT_TRUE(get("c/new")->exists());
}

TEST_F(DocstoreDocuments, DeleteRemovesTheDocumentAndSucceedsForMissingOnes) {
  ASSERT_FALSE(set("c/d", {{"a", 1}}));
  EXPECT_FALSE(remove("c/d"));
  EXPECT_FALSE(get("c/d")->exists());
  EXPECT_FALSE(get("c/d")->data());
  // Deleting again, or deleting what was never written, counts as success, so a caller need not
  // check for existence first.
  EXPECT_FALSE(remove("c/d"));
  EXPECT_FALSE(remove("c/never"));
}

TEST_F(DocstoreDocuments, EveryValueKindSurvivesStorageAndARestart) {
  // Some values are here for their type as much as their content: 7 and 7.0 must come back as Int
  // and Double, and the largest unsigned 64-bit number does not fit a signed one.
  const Dictionary fields{
      {"int", 7},
      {"double", 7.0},
      {"negative", -3.25},
      {"big", std::numeric_limits<std::uint64_t>::max()},
      {"bool", false},
      {"null", nullptr},
      {"text", "héllo \"quoted\""},
      {"date", platform::Date{1'700'000'000.25}},
      {"bytes", platform::Data{0, 1, 255}},
      {"nan", std::nan("")},
      {"inf", std::numeric_limits<double>::infinity()},
      {"list", Array{1, "two", Array{3.5, nullptr}, Dictionary{{"k", true}}}},
      {"map", Dictionary{{"inner", Dictionary{{"deep", Array{}}}}}},
  };
  ASSERT_FALSE(set("kinds/all", fields));
  // Opens the store anew, so the values compared below come from the database file and not from
  // memory.
  reopen();
  auto data = *get("kinds/all")->data();
  EXPECT_EQ(data.size(), fields.size());
  EXPECT_EQ(data["int"].type(), Value::Type::Int);
  EXPECT_EQ(data["double"].type(), Value::Type::Double);
  EXPECT_EQ(data["bool"].type(), Value::Type::Bool);
  EXPECT_EQ(data["date"].type(), Value::Type::Date);
  EXPECT_TRUE(std::isnan(*data["nan"].asDouble()));
  // NaN is unequal even to itself and would make the whole comparison fail. It is checked on its
  // own above and then taken out of both sides.
  data.erase("nan");
  auto expected = fields;
  expected.erase("nan");
  EXPECT_EQ(Value(data), Value(expected));
}

TEST_F(DocstoreDocuments, DataNestedTooDeeplyIsRefusedAndNothingIsWritten) {
  Value deep = 1;
  // Wraps the number in kMaximumDepth + 1 arrays, which is beyond the limit before the surrounding
  // document is even counted.
  for (int i = 0; i < docstore::kMaximumDepth + 1; ++i) deep = Value(Array{deep});
  auto error = set("c/deep", {{"v", deep}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kVOVDocstoreErrorInvalidArgument);
  EXPECT_FALSE(get("c/deep")->exists());
}

TEST_F(DocstoreDocuments, InjectedFailuresReachTheCallerOnceAndAnUnopenableFileFailsEveryCall) {
  ASSERT_FALSE(set("c/d", {{"a", 1}}));
  // An injected failure is used up by one call of the named operation: the next set fails and
  // leaves a = 1 in place, and the set after it succeeds.
  docstore->injectFailure("write", {kVOVDocstoreErrorDomain, kVOVDocstoreErrorInternal, "disk full", {}});
  auto error = set("c/d", {{"a", 2}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "disk full");
  EXPECT_EQ(Value(*get("c/d")->data()), Value(Dictionary{{"a", 1}}));
  EXPECT_FALSE(set("c/d", {{"a", 3}}));

  docstore->injectFailure("get", {kVOVDocstoreErrorDomain, kVOVDocstoreErrorUnavailable, "offline", {}});
  std::optional<platform::Error> getError;
  // The callback writes to a local by reference, so the executor has to run before the test leaves
  // this scope.
  document("c/d")->getDocumentWithCompletion([&](auto snapshot, auto e) {
    EXPECT_FALSE(snapshot);
    getError = e;
  });
  executor->runUntilIdle();
  ASSERT_TRUE(getError);
  EXPECT_EQ(getError->description, "offline");

  // A file in the place of the folder: the store cannot open and says so.
  std::ofstream(sandbox.path() / "blocked") << "x";
  // The parent of the database path is a regular file, so no database can be created below it.
  // Creation still returns a store object; the failure shows in isAvailable and in the error each
  // completion receives.
  auto broken = VOVDocstore::create({sandbox.path() / "blocked" / "docstore.sqlite", clock, executor});
  EXPECT_FALSE(broken->isAvailable());
  std::optional<platform::Error> brokenError;
  broken->documentWithPath("c/d")->setData({{"a", 1}}, [&](auto e) { brokenError = e; });
  executor->runUntilIdle();
  ASSERT_TRUE(brokenError);
  EXPECT_EQ(brokenError->code, kVOVDocstoreErrorUnavailable);
}

TEST_F(DocstoreDocuments, TheDefaultStoreLivesInTheCurrentSandboxUntilReplaced) {
  EXPECT_EQ(VOVDocstore::defaultDatabasePath(sandbox.sandbox()),
            sandbox.path() / "Library" / "Application Support" / "Zidediri" / "Docstore.sqlite");
  VOVDocstore::setDocstore(docstore);
  EXPECT_EQ(VOVDocstore::docstore(), docstore);
  // The store is set through a static function and would outlast this test, so it is taken back
  // out before the fixture goes away.
  VOVDocstore::setDocstore(nullptr);
}

TEST(DocstoreValues, EveryTruncationAndByteFlipOfAnEncodedDocumentIsRefusedOrReadSafely) {
  const Dictionary fields{{"a", Array{1, 2.5, "x", Dictionary{{"b", platform::Data{1, 2}}}}},
                          {"t", platform::Date{12.5}}, {"n", nullptr}};
  auto bytes = docstore::encodeDocument(fields);
  auto decoded = docstore::decodeDocument(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Value(*decoded), Value(fields));
  // Covers each proper prefix, from no bytes at all to all but the last one. None of them may pass
  // for a shorter valid document.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    platform::Data prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(docstore::decodeDocument(prefix)) << length;
  }
  // A changed byte may still give a valid document, for instance with another number in it, so the
  // result is left open here, unlike for the prefixes.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
      auto damaged = bytes;
      damaged[i] ^= flip;
      (void)docstore::decodeDocument(damaged);  // must not crash or over-read
    }
  }
  // A count far beyond the bytes left is damage, not an allocation.
  EXPECT_FALSE(docstore::decodeDocument(platform::Data{1, 'm', 0xff, 0xff, 0xff, 0xff, 0x0f}));
}

// Reading only some fields of a stored document refuses exactly the bytes
// that reading all of it refuses, and gives those fields as a whole read
// gives them.
TEST(DocstoreValues, ReadingSomeFieldsRefusesWhatReadingAllRefusesAndAgreesOnTheFields) {
  // Puts depth arrays around the number 1. The document's own map takes one level too, so
  // kMaximumDepth - 1 below a field is still accepted while kMaximumDepth is refused.
  auto nested = [](int depth) {
    Value value = 1;
    for (int i = 0; i < depth; ++i) value = Array{value};
    return value;
  };
  const Dictionary fields{{"a", Array{1, 2.5, "x", Dictionary{{"b", platform::Data{1, 2}}}}},
                          {"age", 42},
                          {"t", platform::Date{12.5}},
                          {"n", nullptr},
                          {"u", std::uint64_t{7}},
                          {"deep", nested(docstore::kMaximumDepth - 1)},
                          {"m", Dictionary{{"k", "v"}, {"l", Array{true, false}}}}};
  // Two names exist and "missing" does not; a name without a field is simply left out of the
  // result and is no error. The other fields have to be skipped by the partial read.
  const std::set<std::string, std::less<>> names{"age", "m", "missing"};
  // Runs both readers on the same bytes and requires that they accept or refuse together. When
  // both accept, the partial result must equal the whole one reduced to the wanted names. It says
  // nothing about which bytes ought to be refused.
  auto check = [&](const platform::Data& bytes, const std::string& what) {
    auto whole = docstore::decodeDocument(bytes);
    auto some = docstore::decodeDocumentFields(bytes.data(), bytes.size(), names);
    ASSERT_EQ(some.has_value(), whole.has_value()) << what;
    if (!whole) return;
    Dictionary expected;
    for (const auto& [key, value] : *whole) {
      if (names.count(key)) expected.emplace(key, value);
    }
    EXPECT_EQ(Value(*some), Value(expected)) << what;
  };
  const auto bytes = docstore::encodeDocument(fields);
  check(bytes, "whole");
  {
    // The expected fields are written out here instead of being taken from the whole read, so a
    // mistake common to both readers would show.
    auto some = docstore::decodeDocumentFields(bytes.data(), bytes.size(), names);
    ASSERT_TRUE(some);
    EXPECT_EQ(Value(*some), Value(Dictionary{{"age", 42}, {"m", fields.at("m")}}));
  }
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    check(platform::Data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)),
          "prefix " + std::to_string(length));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x02, 0x10, 0x80, 0xff}) {
      auto damaged = bytes;
      damaged[i] ^= flip;
      check(damaged, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
    }
  }
  // Hand-made bytes for conditions that flips and prefixes may not reach, such as a key that
  // occurs twice or damage inside a field that is not asked for.
  const struct {
    const char* what;
    platform::Data bytes;
  } crafted[] = {
      {"empty", {}},
      {"wrong version", {2, 'm', 0}},
      {"not a map", {1, 'a', 0}},
      {"trailing byte", {1, 'm', 0, 'n'}},
      {"count beyond the bytes", {1, 'm', 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"later duplicate wins", {1, 'm', 2, 3, 'a', 'g', 'e', 't', 3, 'a', 'g', 'e', 'f'}},
      {"unknown tag in a skipped field", {1, 'm', 1, 1, 'z', 'q'}},
      {"truncated key", {1, 'm', 1, 5, 'a', 'g'}},
  };
  for (const auto& c : crafted) check(c.bytes, c.what);
  // Too deep in a field that is skipped is as damaged as in one that is read.
  for (const char* key : {"deep", "age"}) {
    // Of the two keys, "deep" is not among the wanted names and is skipped, while "age" is read.
    // Encoding does not enforce the depth limit, so such bytes can be produced here and must be
    // refused on decoding.
    Dictionary tooDeep = fields;
    tooDeep[key] = nested(docstore::kMaximumDepth);
    auto encoded = docstore::encodeDocument(tooDeep);
    EXPECT_FALSE(docstore::decodeDocument(encoded)) << key;
    check(encoded, std::string("too deep under ") + key);
  }
}

}  // namespace
}  // namespace services::testing

namespace services::testing {
namespace {

TEST_F(DocstoreDocuments, ADamagedStoredDocumentIsReportedAndSkippedButNeverDeleted) {
  ASSERT_FALSE(set("c/good", {{"a", 1}}));
  ASSERT_FALSE(set("c/bad", {{"a", 2}}));
  // Lets go of the store before the file is changed through a separate connection; it is opened
  // again further down and then reads the altered row.
  docstore.reset();
  {
    // Damage one row behind the store's back, as a crash of a disk might.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((sandbox.path() / "docstore.sqlite").c_str(), &db), SQLITE_OK);
    // Only the row of c/bad is changed, so c/good shows that one damaged document does not spoil a
    // query over the collection.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE documents SET data = x'01736e' WHERE path = 'c/bad'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  open();
  std::optional<platform::Error> error;
  document("c/bad")->getDocumentWithCompletion([&](auto, auto e) { error = e; });
  executor->runUntilIdle();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kVOVDocstoreErrorDataLoss);
  // A query leaves the damaged document out, whereas reading it by its path reports data loss.
  EXPECT_EQ(ids(collection("c")), std::vector<std::string>{"good"});
  // An update builds on the stored fields and cannot go ahead when they are unreadable. A full set
  // does not need them, which is why it succeeds below.
  auto failed = update("c/bad", {{"a", 3}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, kVOVDocstoreErrorDataLoss);
  // Replacing the document makes it whole again.
  EXPECT_FALSE(set("c/bad", {{"a", 4}}));
  EXPECT_EQ(ids(collection("c")), (std::vector<std::string>{"bad", "good"}));
}

}  // namespace
}  // namespace services::testing
