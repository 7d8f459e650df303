/*
 * Tests what listeners receive and when. Callbacks turn snapshots and errors into short strings in
 * one shared list, and a test compares that list after running the fixture's executor, which is
 * what delivers them. Registrations are removed before a test ends, because the callbacks point
 * back into the fixture. The last test uses a real serial queue instead and has to wait for its
 * deliveries.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "platform/dispatch/SerialQueue.h"
#include "platform/services/docstore/tests/support/DocstoreFixture.h"

namespace services::testing {
namespace {

using platform::Dictionary;
using platform::Value;

class DocstoreListeners : public DocstoreFixture {
 protected:
  // What a document listener saw: "absent", the data's description, or
  // "error: <description>".
  std::vector<std::string> seen;
  VOVDocumentSnapshotBlock recordDocument() {
    // Captures the fixture by pointer, so the callback must not run after the fixture is gone. The
    // snapshot is touched only once an error has been ruled out.
    return [this](std::shared_ptr<VOVDocumentSnapshot> snapshot, std::optional<platform::Error> error) {
      if (error) {
        seen.push_back("error: " + error->description);
      } else {
        seen.push_back(snapshot->exists() ? Value(*snapshot->data()).description() : "absent");
      }
    };
  }
  // What a query listener saw: per snapshot, "<count>:" and one entry per
  // change ("+id", "~id", "-id").
  VOVQuerySnapshotBlock recordQuery() {
    return [this](std::shared_ptr<VOVQuerySnapshot> snapshot, std::optional<platform::Error> error) {
      if (error) {
        seen.push_back("error: " + error->description);
        return;
      }
      // The count is the size of the whole result, not the number of changes: a second document
      // joining a result of one gives "2: +cid".
      std::string line = std::to_string(snapshot->count()) + ":";
      for (const auto& change : snapshot->documentChanges()) {
        const char* mark = change.type == VOVDocumentChangeType::Added      ? "+"
                           : change.type == VOVDocumentChangeType::Modified ? "~"
                                                                            : "-";
        line += std::string(" ") + mark + change.document->documentID();
      }
      seen.push_back(line);
    };
  }
  // Passes no completion and does not run the executor, so several writes can be lined up before
  // anything is delivered.
  void write(const std::string& path, Dictionary data) {
    document(path)->setData(std::move(data), {});
  }
};

TEST_F(DocstoreListeners, ADocumentListenerGetsItsFirstSnapshotAfterRegistrationThenOnePerChange) {
  auto registration = document("c/d")->addSnapshotListener(recordDocument());
  EXPECT_TRUE(seen.empty()) << "delivered inside the registration";
  executor->runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"absent"}));

  write("c/d", {{"a", 1}});
  write("c/other", {{"a", 1}});            // another document: nothing
  document("c/d")->updateData({{"b", 2}}, {});
  write("c/d", {{"a", 1}, {"b", 2}});      // the same data again: nothing
  document("c/d")->deleteDocumentWithCompletion({});
  executor->runUntilIdle();
  // The four entries are absent, a = 1, a = 1 with b = 2, and absent again. The write to c/other
  // and the repeated data add none.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), "absent");
  EXPECT_EQ(seen[2], Value(Dictionary{{"a", 1}, {"b", 2}}).description());

  // Removal stops deliveries already queued; a second removal does nothing.
  write("c/d", {{"a", 9}});
  registration->remove();
  registration->remove();
  executor->runUntilIdle();
  EXPECT_EQ(seen.size(), 4u);
  // The document changed just before the removal, yet nothing was added to the list, and removing
  // twice leaves the count at zero.
  EXPECT_EQ(docstore->listenerCount(), 0u);
}

TEST_F(DocstoreListeners, AQueryListenerReportsAddedModifiedAndRemovedDocumentsInOrder) {
  write("people/ann", {{"age", 30}});
  write("people/bob", {{"age", 12}});
  executor->runUntilIdle();
  auto registration = collection("people")
                          ->queryWhereFieldIsGreaterThanOrEqualTo("age", 18)
                          ->queryOrderedByField("age")
                          ->addSnapshotListenerWithIncludeMetadataChanges(true, recordQuery());
  executor->runUntilIdle();
  write("people/cid", {{"age", 20}});           // added
  write("people/ann", {{"age", 31}});           // modified
  write("people/bob", {{"age", 13}});           // still outside: nothing
  write("other/ann", {{"age", 50}});            // another collection: nothing
  write("people/ann", {{"age", 3}});            // leaves the result: removed
  document("people/cid")->deleteDocumentWithCompletion({});
  executor->runUntilIdle();
  // Bob is 12, so the first result holds only ann. Cid joins at 20, ann changes at 31, and bob at
  // 13 stays below 18. Ann at 3 no longer matches and is reported as removed although her document
  // still exists; deleting cid then empties the result.
  EXPECT_EQ(seen, (std::vector<std::string>{"1: +ann", "2: +cid", "2: ~ann", "1: -ann", "0: -cid"}));
  registration->remove();
}

TEST_F(DocstoreListeners, ALimitedQueryListenerSeesDocumentsMoveInAndOutOfItsWindow) {
  for (int i = 0; i < 3; ++i) write("n/" + std::to_string(i), {{"v", i}});
  executor->runUntilIdle();
  auto registration =
      collection("n")->queryOrderedByField("v")->queryLimitedTo(2)->addSnapshotListener(recordQuery());
  // Deleted before the executor has run, yet the first snapshot still shows 0 and 1, the result at
  // registration. The second reports 0 leaving and 2 moving up into the free place, with the
  // removal listed first.
  document("n/0")->deleteDocumentWithCompletion({});
  executor->runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"2: +0 +1", "2: -0 +2"}));
  registration->remove();
}

TEST_F(DocstoreListeners, AnErrorEndsTheSeriesAndTheListenerStaysUntilRemoved) {
  // The injected failure is used up by the document listener, which registers first. The query
  // listener fails for its own reason, a limit of 0.
  docstore->injectFailure("listen", {kVOVDocstoreErrorDomain, kVOVDocstoreErrorUnavailable, "offline", {}});
  auto failing = document("c/d")->addSnapshotListener(recordDocument());
  auto invalid = collection("c")->queryLimitedTo(0)->addSnapshotListener(recordQuery());
  // This would be a change for the first listener, but its series has ended with the error, so the
  // list stays at two entries.
  write("c/d", {{"a", 1}});
  executor->runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "error: offline");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the wording of the message open.
  EXPECT_EQ(seen[1].rfind("error: ", 0), 0u) << seen[1];
  EXPECT_EQ(docstore->listenerCount(), 2u);
  failing->remove();
  invalid->remove();
  EXPECT_EQ(docstore->listenerCount(), 0u);
}

TEST_F(DocstoreListeners, ListenersOnOtherThreadsGetEveryChangeOnce) {
  // Writers on three threads, one listener: every write is seen once.
  auto registration = collection("t")->addSnapshotListener(recordQuery());
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // run. It is part of each path, so no two writes meet on the same document.
    writers.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) write("t/" + std::to_string(t) + "-" + std::to_string(i), {{"i", i}});
    });
  }
  for (auto& w : writers) w.join();
  executor->runUntilIdle();
  std::size_t added = 0;
  for (const auto& line : seen) added += static_cast<std::size_t>(std::count(line.begin(), line.end(), '+'));
  // Three writers with 20 documents each give 60 additions. The ids contain no plus sign, so
  // counting the character counts the additions.
  EXPECT_EQ(added, 60u);
  // One snapshot per write, plus the first one, which was taken while the collection was empty.
  EXPECT_EQ(seen.size(), 61u);
  // The first five characters are cut off and put back as "60: +", so the comparison holds only if
  // the last line really starts that way.
  EXPECT_EQ(seen.back(), "60: +" + seen.back().substr(5));
  registration->remove();
}

}  // namespace
}  // namespace services::testing

namespace services::testing {
namespace {

TEST(DocstoreOnItsQueue, SnapshotsAndCompletionsRunOnTheStoresOwnQueue) {
  platform::testing::TempSandbox sandbox;
  auto queue = platform::dispatch::SerialQueue::create("docstore-test");
  auto docstore = VOVDocstore::create({sandbox.path() / "docstore.sqlite", nullptr, queue});
  std::promise<std::vector<std::string>> seen;
  std::vector<std::string> events;  // touched on the queue only
  // The promise can be fulfilled only once, hence the test for exactly two events. Only the queue
  // touches the list; the test thread gets a copy through the promise.
  auto registration = docstore->documentWithPath("c/d")->addSnapshotListener([&](auto snapshot, auto) {
    EXPECT_TRUE(queue->isCurrent());
    events.push_back(snapshot->exists() ? "exists" : "absent");
    if (events.size() == 2) seen.set_value(events);
  });
  // Written after the registration, so the listener first reports the document as absent and then
  // as existing.
  docstore->documentWithPath("c/d")->setData({{"a", 1}}, [&](auto error) {
    EXPECT_TRUE(queue->isCurrent());
    EXPECT_FALSE(error);
  });
  auto future = seen.get_future();
  // The limit turns a delivery that never comes into a failed test instead of one that hangs.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"absent", "exists"}));
  registration->remove();
  // The callbacks refer to locals of this test, so work still on the queue has to be finished
  // before those are destroyed.
  queue->sync([] {});
}

}  // namespace
}  // namespace services::testing
