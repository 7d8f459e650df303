/*
 * Checks that an id leads back only to an object of its own kind, that insertion gives up after a
 * set number of draws, and that threads do not get the same id. Ids are random, so the tests
 * assert ranges and distinctness, and name an exact id only where a single one is free.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/security/Digest.h"
#include "platform/services/store/IdRegistry.h"
#include "platform/testing/ScopedEnvironment.h"

namespace services {
namespace {

struct Credential {
  std::string name;
};
struct Listener {
  int n = 0;
};

TEST(IdRegistry, KindsShareOneRangeAndAnIdIsFoundOnlyAsItsOwnKind) {
  IdRegistry<Credential, Listener> registry;
  auto credential = registry.insert(std::make_shared<Credential>(Credential{"email"}));
  auto listener = registry.insert(std::make_shared<Listener>(Listener{7}));
  ASSERT_TRUE(credential && listener);
  EXPECT_NE(*credential, *listener);
  for (auto id : {*credential, *listener}) {
    EXPECT_GE(id, 0);
    EXPECT_LT(id, 100'000);
  }
  EXPECT_EQ(registry.find<Credential>(*credential)->name, "email");
  EXPECT_FALSE(registry.find<Listener>(*credential));
  EXPECT_FALSE(registry.remove<Credential>(*listener)) << "a credential id does not remove a listener";
  EXPECT_EQ(registry.remove<Listener>(*listener)->n, 7);
  EXPECT_FALSE(registry.remove<Listener>(*listener)) << "the second removal finds nothing";
  // Cut to 32 bits this id equals the credential's, so the map lookup succeeds; the comparison
  // with the full 64-bit id is what rejects it.
  EXPECT_FALSE(registry.find<Credential>(std::int64_t{*credential} + (std::int64_t{1} << 32)))
      << "an id beyond 32 bits is not the same id";
  EXPECT_EQ(registry.size(), 1u);
}

TEST(IdRegistry, AFullRangeFailsAfterBoundedDrawsInsteadOfSpinning) {
  int draws = 0;
  IdRegistry<Credential> registry(3, 50, [&](std::uint32_t bound) -> std::optional<std::uint32_t> {
    ++draws;
    return uniformRandom(bound);
  });
  std::set<std::int32_t> ids;
  // The third insertion has one free id in three, so a draw misses with chance 2/3; 50 misses in a
  // row come up less than once in 600 million runs.
  for (int i = 0; i < 3; ++i) {
    auto id = registry.insert(std::make_shared<Credential>());
    ASSERT_TRUE(id) << i;
    ids.insert(*id);
  }
  EXPECT_EQ(ids, (std::set<std::int32_t>{0, 1, 2}));
  draws = 0;
  EXPECT_FALSE(registry.insert(std::make_shared<Credential>()));
  EXPECT_EQ(draws, 50);
  registry.remove<Credential>(1);
  EXPECT_EQ(registry.insert(std::make_shared<Credential>()), 1);

  platform::testing::ScopedEnvironment env;
  env.setRandomFails(true);
  // With the default draw failing, all 1000 tries are used up and nothing is stored.
  IdRegistry<Credential> failing;
  EXPECT_FALSE(failing.insert(std::make_shared<Credential>()));
}

TEST(IdRegistry, InsertionsFromSeveralThreadsNeverShareAnId) {
  // 4 threads of 250 insertions fill at most half of the 2000 ids, so running out of draws is
  // practically excluded.
  IdRegistry<Credential, Listener> registry(2000);
  std::vector<std::vector<std::int32_t>> ids(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        auto id = t % 2 ? registry.insert(std::make_shared<Credential>()) : registry.insert(std::make_shared<Listener>());
        // Threads write only to their own list, so no lock is needed here.
        if (id) ids[static_cast<std::size_t>(t)].push_back(*id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::int32_t> all;
  std::size_t count = 0;
  for (const auto& list : ids) {
    count += list.size();
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(all.size(), count);
}

}  // namespace
}  // namespace services
