/*
 * Drives NotificationCenter through its public calls: a test registers blocks, posts names, and
 * compares what the blocks recorded with what should have arrived. The blocks capture local
 * variables by reference, so the handles that keep them registered are declared after those
 * variables and are destroyed before them. Early tests cover matching, order and handle lifetime
 * on one thread. Later ones change the observers during a post, post from several threads, and use
 * promises and joins to force one particular overlap between a delivery and a removal.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Observer = NotificationCenter::Observer;

TEST(NotificationCenter, DeliversInRegistrationOrderToMatchingNames) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // The returned block copies tag, because the parameter is gone once record returns; calls is
  // captured by reference so that the blocks share one list.
  auto record = [&](std::string tag) {
    return [&calls, tag](const Notification& n) { calls.push_back(tag + ":" + n.name); };
  };
  Observer a = center.addObserver("Ping", nullptr, record("a"));
  Observer all = center.addObserver("", nullptr, record("all"));
  Observer other = center.addObserver("Pong", nullptr, record("other"));
  Observer b = center.addObserver("Ping", nullptr, record("b"));

  center.postNotification("Ping");
  center.postNotification("Pong");
  center.postNotification("ping");  // names are case-sensitive
  // An empty name matches every post but gains no priority: "all" was registered second, so it
  // comes between a and b for "Ping" and ahead of other for "Pong".
  EXPECT_EQ(calls, (std::vector<std::string>{"a:Ping", "all:Ping", "b:Ping", "all:Pong", "other:Pong",
                                              "all:ping"}));
}

TEST(NotificationCenter, FiltersBySender) {
  // Only the addresses of these two matter; their values are not read.
  int senderA = 0, senderB = 0;
  // A null sender is a wildcard on the observing side only. An observer of sender A is not reached
  // by a post that names no sender.
  const struct {
    const char* label;
    const void* observed;
    const void* posted;
    bool delivered;
  } cases[] = {
      {"any sender, posted by A", nullptr, &senderA, true},
      {"any sender, posted without sender", nullptr, nullptr, true},
      {"sender A, posted by A", &senderA, &senderA, true},
      {"sender A, posted by B", &senderA, &senderB, false},
      {"sender A, posted without sender", &senderA, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NotificationCenter center;
    // The optional tells "not delivered" apart from "delivered with a null sender", which a plain
    // pointer could not.
    std::optional<Notification> seen;
    Observer o = center.addObserver("Reset", c.observed, [&](const Notification& n) { seen = n; });
    center.postNotification("Reset", c.posted, Value(Dictionary{{"k", 1}}));
    ASSERT_EQ(seen.has_value(), c.delivered);
    if (seen) {
      EXPECT_EQ(seen->object, c.posted);
      EXPECT_EQ(seen->userInfo, Value(Dictionary{{"k", 1}}));
    }
  }
}

TEST(NotificationCenter, ObserversEndWithTheirHandle) {
  NotificationCenter center;
  int count = 0;
  auto countIt = [&](const Notification&) { ++count; };
  {
    Observer scoped = center.addObserver("N", nullptr, countIt);
    center.postNotification("N");
  }
  center.postNotification("N");
  EXPECT_EQ(count, 1);

  Observer moved = center.addObserver("N", nullptr, countIt);
  Observer target = std::move(moved);
  // Looking at the moved-from handle is intended: a move must leave it inactive, so that its
  // destructor does not remove the observer target now holds.
  EXPECT_FALSE(moved.isActive());
  EXPECT_TRUE(target.isActive());
  center.postNotification("N");
  EXPECT_EQ(count, 2);

  // Assigning over a live handle removes the observer it held.
  target = center.addObserver("Other", nullptr, countIt);
  center.postNotification("N");
  EXPECT_EQ(count, 2);
  target.remove();
  target.remove();  // harmless twice
  center.postNotification("Other");
  EXPECT_EQ(count, 2);
}

TEST(NotificationCenter, RemovalDuringDelivery) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Optionals let a block destroy another observer's handle by reset(). They are captured by
  // reference, so the first block sees the handle that is stored after its own registration.
  std::optional<Observer> second;
  std::optional<Observer> self;

  Observer first = center.addObserver("N", nullptr, [&](const Notification&) {
    calls.push_back("first");
    second.reset();  // removes a later observer of the same post
  });
  second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
  self = center.addObserver("N", nullptr, [&](const Notification&) {
    calls.push_back("self");
    // Removal from inside the block must not wait for the delivery it is part of, or this post
    // would never return.
    self.reset();  // removes itself from inside its own block
  });
  Observer added;
  Observer last = center.addObserver("N", nullptr, [&](const Notification&) {
    calls.push_back("last");
    // The check limits this to one registration: added is inactive during the first post and
    // active during the second.
    if (!added.isActive()) {
      added = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
    }
  });

  center.postNotification("N");
  // "second" was registered when the post began, yet it is skipped because it was removed before
  // its turn.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "last"}));
  calls.clear();
  center.postNotification("N");  // an observer added during a post sees the next one
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "last", "added"}));
}

TEST(NotificationCenter, BlocksMayPostAgain) {
  NotificationCenter center;
  std::vector<std::string> calls;
  Observer outer = center.addObserver("Outer", nullptr, [&](const Notification&) {
    calls.push_back("outer");
    // Delivery is synchronous, so the inner block has run by the time this call returns. A center
    // that held a non-recursive lock while calling blocks would hang here.
    center.postNotification("Inner");
  });
  Observer inner = center.addObserver("Inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });
  center.postNotification("Outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenter, ConcurrentPostsFromSeveralThreads) {
  NotificationCenter center;
  constexpr int kThreads = 8;
  constexpr int kPosts = 2000;
  std::atomic<int> delivered{0};
  std::atomic<int> ownThreadMismatches{0};
  // This block runs on eight threads at once, which is why both counters are atomic.
  Observer counter = center.addObserver("Tick", nullptr, [&](const Notification& n) {
    ++delivered;
    // Delivery happens on the posting thread: the sender is that thread's id.
    if (*static_cast<const std::thread::id*>(n.object) != std::this_thread::get_id()) {
      ++ownThreadMismatches;
    }
  });

  std::atomic<bool> stop{false};
  // Another thread keeps adding and removing observers meanwhile.
  std::thread churn([&] {
    while (!stop) {
      // The handle dies at the end of each pass, so every pass is one registration and one
      // removal.
      Observer o = center.addObserver("Tick", nullptr, [](const Notification&) {});
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      // The sender is the address of a local variable, which outlives each post made in the loop
      // below.
      const std::thread::id me = std::this_thread::get_id();
      for (int i = 0; i < kPosts; ++i) center.postNotification("Tick", &me);
    });
  }
  // The posters are joined before stop is set, so observers come and go during the whole of the
  // posting. Joining churn before setting stop would hang.
  for (auto& p : posters) p.join();
  stop = true;
  churn.join();
  EXPECT_EQ(delivered.load(), kThreads * kPosts);
  EXPECT_EQ(ownThreadMismatches.load(), 0);
}

TEST(NotificationCenter, RemoveWaitsForADeliveryOnAnotherThread) {
  NotificationCenter center;
  const auto testThread = std::this_thread::get_id();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  bool probed = false;  // touched on the test thread only
  Observer slow = center.addObserver("Slow", nullptr, [&](const Notification&) {
    // Probes must turn back here: a second set_value() on entered would throw, and waiting for
    // released would block the very thread that has to release it.
    if (std::this_thread::get_id() == testThread) {
      probed = true;  // the test asking whether the observer is still there
      return;
    }
    entered.set_value();
    released.wait();
    finished = true;
  });
  std::thread poster([&] { center.postNotification("Slow"); });
  // From here on the poster is known to be inside the block, so remove() meets a running delivery.
  entered.get_future().wait();

  bool finishedWhenRemoved = false;
  std::thread remover([&] {
    slow.remove();
    finishedWhenRemoved = finished.load();
  });
  // Once a post no longer reaches the observer, remove() has begun; the
  // delivery is held until then, so a remove() that does not wait for it
  // returns while it is still running.
  do {
    probed = false;
    center.postNotification("Slow");
    std::this_thread::yield();
  } while (probed);
  // Releasing any earlier could let the delivery end before remove() starts, and the test would
  // then pass without having checked the wait.
  release.set_value();
  remover.join();
  poster.join();
  EXPECT_TRUE(finishedWhenRemoved) << "remove() returned while the block was still running";
}

TEST(NotificationCenter, ObserverMayOutliveItsCenter) {
  // Held by pointer so that the center can be destroyed while the handle is still alive.
  auto center = std::make_unique<NotificationCenter>();
  int count = 0;
  Observer o = center->addObserver("N", nullptr, [&](const Notification&) { ++count; });
  center->postNotification("N");
  center.reset();
  o.remove();
  EXPECT_EQ(count, 1);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  int count = 0;
  // The default center is shared by the whole process, so the handle's removal at the end of the
  // test matters here.
  Observer o = NotificationCenter::defaultCenter().addObserver("DefaultCenterTest", nullptr,
                                                               [&](const Notification&) { ++count; });
  NotificationCenter::defaultCenter().postNotification("DefaultCenterTest");
  NotificationCenter separate;
  separate.postNotification("DefaultCenterTest");
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace platform
