#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/adservices/ScriptedAttribution.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/media/RecordingSoundPlayer.h"
#include "platform/network/ReachabilityMonitor.h"
#include "platform/network/ScriptedReachabilityMonitor.h"
#include "platform/security/Digest.h"
#include "platform/storekit/AdNetwork.h"
#include "platform/storekit/RecordingAdNetwork.h"
#include "platform/storekit/Store.h"
#include "platform/testing/FakeMainClock.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"

namespace platform::testing {
namespace {

// One member of the environment: how a scope replaces it with something
// new, and what the component that owns it then answers, as an identity
// ("" before anything was replaced is whatever the process has).
struct Member {
  const char* name;
  // Replaces the member in `env` and returns the identity it should show.
  std::function<std::string(ScopedEnvironment& env)> replace;
  // What the component answers now, as an identity.
  std::function<std::string()> seen;
};

std::string identity(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

// Stand-in for what a badge publisher shows: the test's publishers write
// their name here.
std::string& lastPublisher() {
  static std::string name;
  return name;
}

std::vector<Member> members() {
  // The folders the rows root sandboxes, bundles and stores in; kept to the
  // end of the process, as the environment keeps what it handed out.
  static auto* sandboxes = new std::vector<std::unique_ptr<TempSandbox>>();
  return {
      {"main clock",
       [](ScopedEnvironment& env) {
         auto clock = std::make_shared<dispatch::FakeClock>();
         env.setMainClock(clock);
         return identity(clock.get());
       },
       [] { return identity(dispatch::mainClock().get()); }},
      {"sandbox",
       [](ScopedEnvironment& env) {
         sandboxes->push_back(std::make_unique<TempSandbox>());
         env.setSandbox(sandboxes->back()->sandbox());
         return sandboxes->back()->sandbox().root().string();
       },
       [] { return Sandbox::current().root().string(); }},
      {"bundle",
       [](ScopedEnvironment& env) {
         sandboxes->push_back(std::make_unique<TempSandbox>());
         env.setMainBundle(Bundle(sandboxes->back()->path()));
         return sandboxes->back()->path().string();
       },
       [] { return Bundle::main().root().string(); }},
      {"presenter",
       [](ScopedEnvironment& env) {
         auto presenter = std::make_shared<uikit::ScriptedPresenter>();
         env.setPresenter(presenter);
         return identity(presenter.get());
       },
       [] { return identity(uikit::Presenter::current().get()); }},
      {"URL opener",
       [](ScopedEnvironment& env) {
         auto opener = std::make_shared<uikit::ScriptedURLOpener>();
         env.setURLOpener(opener);
         return identity(opener.get());
       },
       [] { return identity(uikit::Application::sharedApplication().urlOpener().get()); }},
      {"badge publisher",
       [](ScopedEnvironment& env) {
         // Each publisher writes its own name where the row reads it.
         static int made = 0;
         const std::string name = "publisher " + std::to_string(++made);
         env.setBadgePublisher([name](std::int64_t) { lastPublisher() = name; });
         return name;
       },
       [] {
         // The process's own would publish on the desktop: it is only named.
         auto publisher = uikit::Application::sharedApplication().badgePublisher();
         if (!Environment::current().badgePublisher()) return std::string(publisher ? "the process's" : "none");
         lastPublisher() = "none";
         if (publisher) publisher(0);
         return lastPublisher();
       }},
      {"sound player",
       [](ScopedEnvironment& env) {
         auto player = std::make_shared<media::RecordingSoundPlayer>();
         env.setSoundPlayer(player);
         return identity(player.get());
       },
       [] { return identity(media::SoundPlayer::current().get()); }},
      {"reachability monitor factory",
       [](ScopedEnvironment& env) {
         auto monitor = std::make_shared<network::ScriptedReachabilityMonitor>();
         env.setReachabilityMonitorFactory([monitor] { return monitor; });
         return identity(monitor.get());
       },
       [] {
         // The system's monitor is made anew each time: it is only named.
         auto monitor = network::makeReachabilityMonitor();
         if (!std::dynamic_pointer_cast<network::ScriptedReachabilityMonitor>(monitor)) return std::string("the system's");
         return identity(monitor.get());
       }},
      {"store",
       [](ScopedEnvironment& env) {
         sandboxes->push_back(std::make_unique<TempSandbox>());
         storekit::Store::Dependencies dependencies;
         dependencies.catalogue = storekit::ProductCatalogue();
         dependencies.sandbox = sandboxes->back()->sandbox();
         auto store = storekit::Store::create(std::move(dependencies));
         env.setStore(store);
         return identity(store.get());
       },
       [] { return identity(storekit::Store::current().get()); }},
      {"ad network",
       [](ScopedEnvironment& env) {
         auto adNetwork = std::make_shared<storekit::RecordingAdNetwork>();
         env.setAdNetwork(adNetwork);
         return identity(adNetwork.get());
       },
       [] { return identity(storekit::AdNetwork::shared().get()); }},
      {"attribution",
       [](ScopedEnvironment& env) {
         auto attribution = std::make_shared<adservices::ScriptedAttribution>();
         env.setAttribution(attribution);
         return identity(attribution.get());
       },
       [] { return identity(adservices::Attribution::shared().get()); }},
      {"random failure",
       [](ScopedEnvironment& env) {
         env.setRandomFails(!env.environment().randomFails());
         return std::string(env.environment().randomFails() ? "fails" : "works");
       },
       [] {
         unsigned char byte = 0;
         return std::string(security::randomBytes(&byte, 1) ? "works" : "fails");
       }},
  };
}

TEST(ScopedEnvironment, IsCurrentWhileItLivesAndPutsThePreviousBack) {
  Environment& before = Environment::current();
  {
    ScopedEnvironment outer;
    EXPECT_EQ(&Environment::current(), &outer.environment());
    EXPECT_EQ(&outer.forwarded(), &before);
    {
      ScopedEnvironment inner;
      EXPECT_EQ(&Environment::current(), &inner.environment());
      EXPECT_EQ(&inner.forwarded(), &outer.environment());
    }
    EXPECT_EQ(&Environment::current(), &outer.environment());
  }
  EXPECT_EQ(&Environment::current(), &before);
}

// A worker thread may still hold the layer when its scope ends: the layer
// then forwards everything and has let go of what the test gave it.
TEST(ScopedEnvironment, AnEndedScopesLayerForwardsAndHoldsNothing) {
  Environment* layer = nullptr;
  std::weak_ptr<media::SoundPlayer> given;
  {
    ScopedEnvironment env;
    auto player = std::make_shared<media::RecordingSoundPlayer>();
    given = player;
    env.setSoundPlayer(std::move(player));
    env.setRandomFails(true);
    layer = &env.environment();
    EXPECT_FALSE(given.expired());
  }
  EXPECT_TRUE(given.expired());
  EXPECT_EQ(layer->soundPlayer(), Environment::current().soundPlayer());
  EXPECT_FALSE(layer->randomFails());
}

// For every member: what the process has before; what a scope answers when
// it replaces it; what a nested scope that leaves it alone forwards; what a
// nested scope that replaces it again answers; and that each level comes
// back as its scope ends.
TEST(ScopedEnvironment, ReplacesWhatItSetsForwardsTheRestAndRestoresEachLevel) {
  for (const Member& member : members()) {
    SCOPED_TRACE(member.name);
    const std::string process = member.seen();
    {
      ScopedEnvironment untouched;
      EXPECT_EQ(member.seen(), process) << "a scope that sets nothing forwards";
    }
    {
      ScopedEnvironment outer;
      const std::string outerValue = member.replace(outer);
      EXPECT_NE(outerValue, process);
      EXPECT_EQ(member.seen(), outerValue);
      {
        ScopedEnvironment forwarding;
        EXPECT_EQ(member.seen(), outerValue) << "an unset member is the outer scope's";
        {
          ScopedEnvironment inner;
          const std::string innerValue = member.replace(inner);
          EXPECT_NE(innerValue, outerValue);
          EXPECT_EQ(member.seen(), innerValue);
        }
        EXPECT_EQ(member.seen(), outerValue);
      }
      EXPECT_EQ(member.seen(), outerValue);
    }
    EXPECT_EQ(member.seen(), process) << "the process's own comes back";
  }
}

// A scope that replaces one member leaves every other as it was.
TEST(ScopedEnvironment, ReplacingOneMemberLeavesTheOthers) {
  const std::vector<Member> all = members();
  for (const Member& replaced : all) {
    SCOPED_TRACE(replaced.name);
    std::vector<std::string> before;
    for (const Member& other : all) before.push_back(other.seen());
    ScopedEnvironment env;
    replaced.replace(env);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].name == replaced.name) continue;
      EXPECT_EQ(all[i].seen(), before[i]) << all[i].name;
    }
  }
}

TEST(ScopedEnvironment, AnEmptyBadgePublisherPublishesNothingAndNullGoesBackToForwarding) {
  auto player = std::make_shared<media::RecordingSoundPlayer>();
  ScopedEnvironment outer;
  outer.setSoundPlayer(player);
  ScopedEnvironment inner;
  inner.setBadgePublisher({});
  EXPECT_FALSE(uikit::Application::sharedApplication().badgePublisher());
  inner.setSoundPlayer(std::make_shared<media::RecordingSoundPlayer>());
  EXPECT_NE(media::SoundPlayer::current(), player);
  inner.setSoundPlayer(nullptr);
  EXPECT_EQ(media::SoundPlayer::current(), player);
}

// The main loop takes up a clock set while the scope is already in force,
// and a delayed block keeps what it still had to wait when the scope ends.
TEST(ScopedEnvironment, TheMainLoopFollowsTheClockAsItIsSetAndRestored) {
  auto clock = std::make_shared<dispatch::FakeClock>();
  bool ran = false;
  {
    ScopedEnvironment env;
    EXPECT_NE(dispatch::mainClock(), clock);
    env.setMainClock(clock);
    EXPECT_EQ(dispatch::mainClock(), clock);
    dispatch::main().asyncAfter(10, [&] { ran = true; });
    clock->advance(9);
    dispatch::runUntilIdle();
    EXPECT_FALSE(ran);
    clock->advance(1);
    dispatch::runUntil([&] { return ran; }, 5);
    EXPECT_TRUE(ran);
  }
  EXPECT_NE(dispatch::mainClock(), clock);
  EXPECT_EQ(dispatch::mainClock(), dispatch::Clock::system());
}

TEST(ScopedEnvironment, FakeMainClockIsAScopeThatSetsTheClockOnly) {
  auto player = std::make_shared<media::RecordingSoundPlayer>();
  ScopedEnvironment outer;
  outer.setSoundPlayer(player);
  {
    FakeMainClock fake;
    EXPECT_EQ(dispatch::mainClock(), fake.clock());
    EXPECT_EQ(media::SoundPlayer::current(), player);
  }
  EXPECT_EQ(dispatch::mainClock(), dispatch::Clock::system());
}

}  // namespace
}  // namespace platform::testing
