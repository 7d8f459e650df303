/*
 * Each helper starts an asynchronous call with a callback that writes to a local variable, drains
 * the executor on the same thread, then reads that variable. A callback that never comes is
 * reported as a test failure or an error instead of hanging the test. The store, executor and
 * clock are shared by all helpers, so draining for one call also runs whatever else is queued.
 */
#pragma once
// A Docstore in a temporary sandbox on a fake clock and a manual executor,
// with blocking helpers that run the executor until the answer is there.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/services/docstore/VOVDocstore.h"
#include "platform/testing/TempSandbox.h"

namespace services::testing {

class DocstoreFixture : public ::testing::Test {
 protected:
  // Runs after the member initializers, so the sandbox, clock and executor exist by the time the
  // store is opened.
  DocstoreFixture() { open(); }

  void open() {
    docstore = VOVDocstore::create({sandbox.path() / "docstore.sqlite", clock, executor});
  }
  // Drops the store and opens the same file again, as a restart does.
  void reopen() {
    // Finishes queued work first, so that writes already started do not straddle the restart.
    executor->runUntilIdle();
    // Released before open(): a plain assignment there would create the new store while this one
    // still held the file.
    docstore.reset();
    open();
  }

  std::shared_ptr<VOVCollectionReference> collection(const std::string& path) {
    auto reference = docstore->collectionWithPath(path);
    EXPECT_TRUE(reference) << path;
    return reference;
  }
  std::shared_ptr<VOVDocumentReference> document(const std::string& path) {
    auto reference = docstore->documentWithPath(path);
    EXPECT_TRUE(reference) << path;
    return reference;
  }

  // An empty result means success.
  std::optional<platform::Error> set(const std::string& path, platform::Dictionary data, bool merge = false) {
    // Capturing by reference works because wait() calls this lambda once, before it returns, while
    // path and data still exist.
    return wait([&](auto done) { document(path)->setData(std::move(data), merge, done); });
  }
  std::optional<platform::Error> update(const std::string& path, platform::Dictionary data) {
    return wait([&](auto done) { document(path)->updateData(std::move(data), done); });
  }
  std::optional<platform::Error> remove(const std::string& path) {
    return wait([&](auto done) { document(path)->deleteDocumentWithCompletion(done); });
  }
  std::shared_ptr<VOVDocumentSnapshot> get(const std::string& path) {
    std::shared_ptr<VOVDocumentSnapshot> result;
    // Tells a callback that delivered a null snapshot from one that never ran.
    bool called = false;
    document(path)->getDocumentWithCompletion([&](auto snapshot, auto error) {
      // The description is read only when the check fails, which is when an error is present.
      EXPECT_FALSE(error) << error->description;
      result = snapshot;
      called = true;
    });
    executor->runUntilIdle();
    EXPECT_TRUE(called);
    return result;
  }
  platform::Result<std::shared_ptr<VOVQuerySnapshot>> run(const std::shared_ptr<VOVQuery>& query) {
    std::optional<platform::Result<std::shared_ptr<VOVQuerySnapshot>>> result;
    query->getDocumentsWithCompletion([&](auto snapshot, auto error) {
      if (error) {
        result.emplace(*error);
      } else {
        result.emplace(snapshot);
      }
    });
    executor->runUntilIdle();
    // Domain "test" marks an error made here, not one from the store.
    if (!result) return platform::Error{"test", 0, "no answer", {}};
    return *result;
  }
  // The ids of a query's documents, in order.
  std::vector<std::string> ids(const std::shared_ptr<VOVQuery>& query) {
    auto result = run(query);
    // A failed query also gives an empty list, so without this check it would satisfy a case that
    // expects no ids.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description);
    std::vector<std::string> out;
    if (result.ok())
      for (const auto& document : (*result)->documents()) out.push_back(document->documentID());
    return out;
  }

  template <class Start>
  std::optional<platform::Error> wait(Start start) {
    // The outer optional says whether the callback ran, the inner one whether it carried an error.
    // Success is an engaged outer holding an empty inner.
    std::optional<std::optional<platform::Error>> answer;
    start([&](std::optional<platform::Error> error) { answer = error; });
    executor->runUntilIdle();
    EXPECT_TRUE(answer.has_value()) << "no completion";
    return answer ? *answer : platform::Error{"test", 0, "no completion", {}};
  }

  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.5);
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "docstore");
  // Declared last, so it is destroyed before the executor, clock and sandbox members.
  std::shared_ptr<VOVDocstore> docstore;
};

}  // namespace services::testing
