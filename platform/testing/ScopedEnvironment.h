#pragma once
// Puts an environment in force for the lifetime of the object and the one
// it replaced back at the end. It answers what the test set (setMainClock,
// setSoundPlayer, ...) and forwards every other member to the environment
// it replaced, so scopes nest: an inner one that sets the presenter still
// sees the outer one's clock. Destroy scopes in the reverse order of their
// making (as locals and members are). The members may be set before or
// after other threads start asking for them.
//
//   platform::testing::ScopedEnvironment env;
//   env.setSoundPlayer(player);   // every other member as before
//
// What is in force is a layer the scope owns on the heap. When the scope
// ends the layer lets go of what the test gave it and forwards everything,
// but stays allocated: a worker thread still inside one of its accessors
// (a queue that a test's teardown did not drain) never touches freed
// memory.

#include <memory>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Sandbox.h"

namespace platform::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment();
  ~ScopedEnvironment();

  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // The environment in force while this scope is the innermost.
  Environment& environment() const;
  // The environment this one forwards to.
  Environment& forwarded() const;

  // Each setter replaces its member from now on; the main clock's change is
  // taken up by the main loop at once. A null pointer (an empty factory)
  // goes back to forwarding.
  void setMainClock(std::shared_ptr<dispatch::Clock> clock);
  void setSandbox(Sandbox sandbox);
  void setMainBundle(Bundle bundle);
  void setPresenter(std::shared_ptr<uikit::Presenter> presenter);
  void setURLOpener(std::shared_ptr<uikit::URLOpener> opener);
  // An empty function is kept: the badge is then published nowhere.
  void setBadgePublisher(Environment::BadgePublisher publisher);
  void setSoundPlayer(std::shared_ptr<media::SoundPlayer> player);
  void setReachabilityMonitorFactory(Environment::ReachabilityMonitorFactory factory);
  void setStore(std::shared_ptr<storekit::Store> store);
  void setAdNetwork(std::shared_ptr<storekit::AdNetwork> adNetwork);
  void setAttribution(std::shared_ptr<adservices::Attribution> attribution);
  void setRandomFails(bool fails);

 private:
  class Layer;
  Layer* layer_;              // kept for the process (see above)
  Environment* previous_;     // what install() replaced; nullptr: the default
};

}  // namespace platform::testing
