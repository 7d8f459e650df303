#include "platform/testing/ScopedEnvironment.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::testing {
namespace {

// A sandbox or bundle handed out once stays valid for the process, as the
// application's own do: components copy them, but a reference taken while a
// scope was in force must not dangle after it.
template <class T>
const T* keep(T value) {
  static std::mutex mutex;
  static auto* kept = new std::deque<T>();  // push_back keeps references valid
  std::lock_guard lock(mutex);
  kept->push_back(std::move(value));
  return &kept->back();
}

}  // namespace

class ScopedEnvironment::Layer final : public Environment {
 public:
  explicit Layer(Environment& forwarded) : forwarded_(forwarded) {}

  Environment& forwarded() const { return forwarded_; }

  // Sets one member under the lock; what it held goes once the lock is
  // released (swapped is made before the lock, so it is destroyed after).
  template <class T, class V>
  void set(T Layer::*member, V value) {
    T swapped(std::move(value));
    std::lock_guard lock(mutex_);
    std::swap(this->*member, swapped);
  }

  // Lets go of everything the test gave: from now on every member forwards.
  void clear() {
    Layer emptied(forwarded_);
    std::lock_guard lock(mutex_);
    swapMembers(emptied);
  }

  std::shared_ptr<dispatch::Clock> mainClock() const override {
    if (std::lock_guard lock(mutex_); clock_) return clock_;
    return forwarded_.mainClock();
  }
  const Sandbox& sandbox() const override {
    if (std::lock_guard lock(mutex_); sandbox_) return *sandbox_;
    return forwarded_.sandbox();
  }
  const Bundle& mainBundle() const override {
    if (std::lock_guard lock(mutex_); bundle_) return *bundle_;
    return forwarded_.mainBundle();
  }
  std::shared_ptr<uikit::Presenter> presenter() const override {
    if (std::lock_guard lock(mutex_); presenter_) return presenter_;
    return forwarded_.presenter();
  }
  std::shared_ptr<uikit::URLOpener> urlOpener() const override {
    if (std::lock_guard lock(mutex_); opener_) return opener_;
    return forwarded_.urlOpener();
  }
  std::optional<BadgePublisher> badgePublisher() const override {
    if (std::lock_guard lock(mutex_); badgePublisher_) return badgePublisher_;
    return forwarded_.badgePublisher();
  }
  std::shared_ptr<media::SoundPlayer> soundPlayer() const override {
    if (std::lock_guard lock(mutex_); soundPlayer_) return soundPlayer_;
    return forwarded_.soundPlayer();
  }
  ReachabilityMonitorFactory reachabilityMonitorFactory() const override {
    if (std::lock_guard lock(mutex_); reachabilityFactory_) return reachabilityFactory_;
    return forwarded_.reachabilityMonitorFactory();
  }
  std::shared_ptr<storekit::Store> store() const override {
    if (std::lock_guard lock(mutex_); store_) return store_;
    return forwarded_.store();
  }
  std::shared_ptr<storekit::AdNetwork> adNetwork() const override {
    if (std::lock_guard lock(mutex_); adNetwork_) return adNetwork_;
    return forwarded_.adNetwork();
  }
  std::shared_ptr<adservices::Attribution> attribution() const override {
    if (std::lock_guard lock(mutex_); attribution_) return attribution_;
    return forwarded_.attribution();
  }
  bool randomFails() const override {
    if (std::lock_guard lock(mutex_); randomFails_) return *randomFails_;
    return forwarded_.randomFails();
  }

  // Tells the main loop of a new clock when this layer is in force.
  void announceClock() {
    if (&Environment::current() == this) membersChanged();
  }

  std::shared_ptr<dispatch::Clock> clock_;
  const Sandbox* sandbox_ = nullptr;
  const Bundle* bundle_ = nullptr;
  std::shared_ptr<uikit::Presenter> presenter_;
  std::shared_ptr<uikit::URLOpener> opener_;
  std::optional<BadgePublisher> badgePublisher_;
  std::shared_ptr<media::SoundPlayer> soundPlayer_;
  ReachabilityMonitorFactory reachabilityFactory_;
  std::shared_ptr<storekit::Store> store_;
  std::shared_ptr<storekit::AdNetwork> adNetwork_;
  std::shared_ptr<adservices::Attribution> attribution_;
  std::optional<bool> randomFails_;

 private:
  void swapMembers(Layer& other) {
    std::swap(clock_, other.clock_);
    std::swap(sandbox_, other.sandbox_);
    std::swap(bundle_, other.bundle_);
    std::swap(presenter_, other.presenter_);
    std::swap(opener_, other.opener_);
    std::swap(badgePublisher_, other.badgePublisher_);
    std::swap(soundPlayer_, other.soundPlayer_);
    std::swap(reachabilityFactory_, other.reachabilityFactory_);
    std::swap(store_, other.store_);
    std::swap(adNetwork_, other.adNetwork_);
    std::swap(attribution_, other.attribution_);
    std::swap(randomFails_, other.randomFails_);
  }

  Environment& forwarded_;
  mutable std::mutex mutex_;
};

// The layer is made whole before install(): the listeners it calls read
// members.
ScopedEnvironment::ScopedEnvironment()
    : layer_(new Layer(Environment::current())), previous_(Environment::install(layer_)) {}

ScopedEnvironment::~ScopedEnvironment() {
  Environment::install(previous_);
  // What the test gave goes now (its destructors run here, as they would
  // have when the test put the previous value back by hand); the layer stays.
  layer_->clear();
  static std::mutex mutex;
  static auto* retired = new std::deque<Layer*>();  // reachable: not a leak
  std::lock_guard lock(mutex);
  retired->push_back(layer_);
}

Environment& ScopedEnvironment::environment() const { return *layer_; }
Environment& ScopedEnvironment::forwarded() const { return layer_->forwarded(); }

void ScopedEnvironment::setMainClock(std::shared_ptr<dispatch::Clock> clock) {
  layer_->set(&Layer::clock_, std::move(clock));
  layer_->announceClock();
}
void ScopedEnvironment::setSandbox(Sandbox sandbox) { layer_->set(&Layer::sandbox_, keep(std::move(sandbox))); }
void ScopedEnvironment::setMainBundle(Bundle bundle) { layer_->set(&Layer::bundle_, keep(std::move(bundle))); }
void ScopedEnvironment::setPresenter(std::shared_ptr<uikit::Presenter> presenter) {
  layer_->set(&Layer::presenter_, std::move(presenter));
}
void ScopedEnvironment::setURLOpener(std::shared_ptr<uikit::URLOpener> opener) {
  layer_->set(&Layer::opener_, std::move(opener));
}
void ScopedEnvironment::setBadgePublisher(Environment::BadgePublisher publisher) {
  layer_->set(&Layer::badgePublisher_, std::optional<Environment::BadgePublisher>(std::move(publisher)));
}
void ScopedEnvironment::setSoundPlayer(std::shared_ptr<media::SoundPlayer> player) {
  layer_->set(&Layer::soundPlayer_, std::move(player));
}
void ScopedEnvironment::setReachabilityMonitorFactory(Environment::ReachabilityMonitorFactory factory) {
  layer_->set(&Layer::reachabilityFactory_, std::move(factory));
}
void ScopedEnvironment::setStore(std::shared_ptr<storekit::Store> store) {
  layer_->set(&Layer::store_, std::move(store));
}
void ScopedEnvironment::setAdNetwork(std::shared_ptr<storekit::AdNetwork> adNetwork) {
  layer_->set(&Layer::adNetwork_, std::move(adNetwork));
}
void ScopedEnvironment::setAttribution(std::shared_ptr<adservices::Attribution> attribution) {
  layer_->set(&Layer::attribution_, std::move(attribution));
}
void ScopedEnvironment::setRandomFails(bool fails) { layer_->set(&Layer::randomFails_, std::optional<bool>(fails)); }

}  // namespace platform::testing
