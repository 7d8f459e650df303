#pragma once
// What the process shares with every component and a test replaces: the
// main loop's clock, the sandbox and the bundle, the presenter, the sound
// player, the URL opener, the badge publisher, how reachability monitors
// are made, the store, the ad network, the attribution source and whether
// the secure random generator fails.
//
// Components ask Environment::current(). The process default answers with
// what the application set up at start-up; a test puts its own in front
// (platform::testing::ScopedEnvironment) and forwards what it leaves alone.
//
// This library sits below the ones that define most of these types, so the
// accessors hand out interfaces by pointer, and a null pointer (an empty
// optional) means "nothing replaced": the owning library then uses its own
// default (the GStreamer player, the system's monitor, the application's
// URL opener, ...).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Sandbox;
class Bundle;

namespace dispatch {
class Clock;
}
namespace uikit {
class Presenter;
class URLOpener;
}  // namespace uikit
namespace media {
class SoundPlayer;
}
namespace network {
class ReachabilityMonitor;
}
namespace storekit {
class Store;
class AdNetwork;
}  // namespace storekit
namespace adservices {
class Attribution;
}

class Environment {
 public:
  using BadgePublisher = std::function<void(std::int64_t number)>;
  using ReachabilityMonitorFactory = std::function<std::shared_ptr<network::ReachabilityMonitor>()>;

  Environment() = default;
  virtual ~Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // The environment in force, from any thread.
  static Environment& current();
  // Puts `environment` in force (nullptr: the process default) and returns
  // the one it replaces, then tells the change listeners. Whoever installs
  // one puts the previous back before it goes away.
  static Environment* install(Environment* environment);
  // Called on the installing thread after every install(). For owners that
  // keep state built on a member (the main loop re-times its delayed blocks
  // on a new clock); they live for the whole process, so there is no removal.
  static void addChangeListener(std::function<void()> listener);

  // The main loop's clock; null: the system clock.
  virtual std::shared_ptr<dispatch::Clock> mainClock() const;
  // What Sandbox::current() and Bundle::main() answer. The references stay
  // valid for the rest of the process.
  virtual const Sandbox& sandbox() const;
  virtual const Bundle& mainBundle() const;
  // Null: the presenter the application installed, if any.
  virtual std::shared_ptr<uikit::Presenter> presenter() const;
  // Null: the application object's own opener.
  virtual std::shared_ptr<uikit::URLOpener> urlOpener() const;
  // Empty: the application object's own publisher. A present but empty
  // function publishes nothing.
  virtual std::optional<BadgePublisher> badgePublisher() const;
  // Null: the GStreamer player.
  virtual std::shared_ptr<media::SoundPlayer> soundPlayer() const;
  // Empty: the system's monitor.
  virtual ReachabilityMonitorFactory reachabilityMonitorFactory() const;
  // Null: the store made on first use from the main bundle and the sandbox.
  virtual std::shared_ptr<storekit::Store> store() const;
  // Null: the recording ad network made on first use.
  virtual std::shared_ptr<storekit::AdNetwork> adNetwork() const;
  // Null: no source (the process has none unless one is put in).
  virtual std::shared_ptr<adservices::Attribution> attribution() const;
  // True: the secure random generator fails every call.
  virtual bool randomFails() const;

 protected:
  // An environment in force whose members changed tells the listeners.
  static void membersChanged();
};

}  // namespace platform
