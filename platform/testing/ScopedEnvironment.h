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

#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Sandbox.h"

namespace platform::testing {

class ScopedEnvironment final : public Environment {
 public:
  ScopedEnvironment();
  ~ScopedEnvironment() override;

  // The environment this one forwards to.
  Environment& forwarded() const { return forwarded_; }

  // Each setter replaces its member from now on; the main clock's change is
  // taken up by the main loop at once. A null pointer (an empty function)
  // goes back to forwarding.
  void setMainClock(std::shared_ptr<dispatch::Clock> clock);
  void setSandbox(Sandbox sandbox);
  void setMainBundle(Bundle bundle);
  void setPresenter(std::shared_ptr<uikit::Presenter> presenter);
  void setURLOpener(std::shared_ptr<uikit::URLOpener> opener);
  // An empty function is kept: the badge is then published nowhere.
  void setBadgePublisher(BadgePublisher publisher);
  void setSoundPlayer(std::shared_ptr<media::SoundPlayer> player);
  void setReachabilityMonitorFactory(ReachabilityMonitorFactory factory);
  void setStore(std::shared_ptr<storekit::Store> store);
  void setAdNetwork(std::shared_ptr<storekit::AdNetwork> adNetwork);
  void setAttribution(std::shared_ptr<adservices::Attribution> attribution);
  void setRandomFails(bool fails);

  std::shared_ptr<dispatch::Clock> mainClock() const override;
  const Sandbox& sandbox() const override;
  const Bundle& mainBundle() const override;
  std::shared_ptr<uikit::Presenter> presenter() const override;
  std::shared_ptr<uikit::URLOpener> urlOpener() const override;
  std::optional<BadgePublisher> badgePublisher() const override;
  std::shared_ptr<media::SoundPlayer> soundPlayer() const override;
  ReachabilityMonitorFactory reachabilityMonitorFactory() const override;
  std::shared_ptr<storekit::Store> store() const override;
  std::shared_ptr<storekit::AdNetwork> adNetwork() const override;
  std::shared_ptr<adservices::Attribution> attribution() const override;
  bool randomFails() const override;

 private:
  Environment& forwarded_;
  Environment* previous_ = nullptr;  // what install() replaced; nullptr: the default
  mutable std::mutex mutex_;
  std::shared_ptr<dispatch::Clock> clock_;
  const Sandbox* sandbox_ = nullptr;  // kept alive for the process
  const Bundle* bundle_ = nullptr;    // likewise
  std::shared_ptr<uikit::Presenter> presenter_;
  std::shared_ptr<uikit::URLOpener> opener_;
  std::optional<BadgePublisher> badgePublisher_;
  std::shared_ptr<media::SoundPlayer> soundPlayer_;
  ReachabilityMonitorFactory reachabilityFactory_;
  std::shared_ptr<storekit::Store> store_;
  std::shared_ptr<storekit::AdNetwork> adNetwork_;
  std::shared_ptr<adservices::Attribution> attribution_;
  std::optional<bool> randomFails_;
};

}  // namespace platform::testing
