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

  // What the test set; an empty member forwards.
  struct Members {
    std::shared_ptr<dispatch::Clock> clock;
    const Sandbox* sandbox = nullptr;
    const Bundle* bundle = nullptr;
    std::shared_ptr<uikit::Presenter> presenter;
    std::shared_ptr<uikit::URLOpener> opener;
    std::optional<BadgePublisher> badgePublisher;
    std::shared_ptr<media::SoundPlayer> soundPlayer;
    ReachabilityMonitorFactory reachabilityFactory;
    std::shared_ptr<storekit::Store> store;
    std::shared_ptr<storekit::AdNetwork> adNetwork;
    std::shared_ptr<adservices::Attribution> attribution;
    std::optional<bool> randomFails;
  };

  Environment& forwarded() const { return forwarded_; }

  // Sets one member under the lock; what it held goes once the lock is
  // released (swapped is made before the lock, so it is destroyed after).
  template <class T, class V>
  void set(T Members::*member, V value) {
    T swapped(std::move(value));
    std::lock_guard lock(mutex_);
    std::swap(members_.*member, swapped);
  }

  // Lets go of everything the test gave: from now on every member forwards.
  void clear() {
    Members emptied;
    std::lock_guard lock(mutex_);
    std::swap(members_, emptied);
  }

  std::shared_ptr<dispatch::Clock> mainClock() const override { return own(&Members::clock, &Environment::mainClock); }
  const Sandbox& sandbox() const override {
    if (const Sandbox* set = own(&Members::sandbox)) return *set;
    return forwarded_.sandbox();
  }
  const Bundle& mainBundle() const override {
    if (const Bundle* set = own(&Members::bundle)) return *set;
    return forwarded_.mainBundle();
  }
  std::shared_ptr<uikit::Presenter> presenter() const override {
    return own(&Members::presenter, &Environment::presenter);
  }
  std::shared_ptr<uikit::URLOpener> urlOpener() const override { return own(&Members::opener, &Environment::urlOpener); }
  std::optional<BadgePublisher> badgePublisher() const override {
    return own(&Members::badgePublisher, &Environment::badgePublisher);
  }
  std::shared_ptr<media::SoundPlayer> soundPlayer() const override {
    return own(&Members::soundPlayer, &Environment::soundPlayer);
  }
  ReachabilityMonitorFactory reachabilityMonitorFactory() const override {
    return own(&Members::reachabilityFactory, &Environment::reachabilityMonitorFactory);
  }
  std::shared_ptr<storekit::Store> store() const override { return own(&Members::store, &Environment::store); }
  std::shared_ptr<storekit::AdNetwork> adNetwork() const override {
    return own(&Members::adNetwork, &Environment::adNetwork);
  }
  std::shared_ptr<adservices::Attribution> attribution() const override {
    return own(&Members::attribution, &Environment::attribution);
  }
  bool randomFails() const override {
    if (const std::optional<bool> set = own(&Members::randomFails)) return *set;
    return forwarded_.randomFails();
  }

  // Tells the main loop of a new clock when this layer is in force.
  void announceClock() {
    if (&Environment::current() == this) membersChanged();
  }


 private:
  // The member as the test set it (empty when it did not).
  template <class T>
  T own(T Members::*member) const {
    std::lock_guard lock(mutex_);
    return members_.*member;
  }
  // The member when set, else what the environment behind answers (asked
  // outside the lock: that one takes its own).
  template <class T>
  T own(T Members::*member, T (Environment::*forward)() const) const {
    if (T set = own(member)) return set;
    return (forwarded_.*forward)();
  }


  Environment& forwarded_;
  mutable std::mutex mutex_;
  Members members_;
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
  layer_->set(&Layer::Members::clock, std::move(clock));
  layer_->announceClock();
}
void ScopedEnvironment::setSandbox(Sandbox sandbox) { layer_->set(&Layer::Members::sandbox, keep(std::move(sandbox))); }
void ScopedEnvironment::setMainBundle(Bundle bundle) { layer_->set(&Layer::Members::bundle, keep(std::move(bundle))); }
void ScopedEnvironment::setPresenter(std::shared_ptr<uikit::Presenter> presenter) {
  layer_->set(&Layer::Members::presenter, std::move(presenter));
}
void ScopedEnvironment::setURLOpener(std::shared_ptr<uikit::URLOpener> opener) {
  layer_->set(&Layer::Members::opener, std::move(opener));
}
void ScopedEnvironment::setBadgePublisher(Environment::BadgePublisher publisher) {
  layer_->set(&Layer::Members::badgePublisher, std::optional<Environment::BadgePublisher>(std::move(publisher)));
}
void ScopedEnvironment::setSoundPlayer(std::shared_ptr<media::SoundPlayer> player) {
  layer_->set(&Layer::Members::soundPlayer, std::move(player));
}
void ScopedEnvironment::setReachabilityMonitorFactory(Environment::ReachabilityMonitorFactory factory) {
  layer_->set(&Layer::Members::reachabilityFactory, std::move(factory));
}
void ScopedEnvironment::setStore(std::shared_ptr<storekit::Store> store) {
  layer_->set(&Layer::Members::store, std::move(store));
}
void ScopedEnvironment::setAdNetwork(std::shared_ptr<storekit::AdNetwork> adNetwork) {
  layer_->set(&Layer::Members::adNetwork, std::move(adNetwork));
}
void ScopedEnvironment::setAttribution(std::shared_ptr<adservices::Attribution> attribution) {
  layer_->set(&Layer::Members::attribution, std::move(attribution));
}
void ScopedEnvironment::setRandomFails(bool fails) { layer_->set(&Layer::Members::randomFails, std::optional<bool>(fails)); }

}  // namespace platform::testing
