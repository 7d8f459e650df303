#include "platform/testing/ScopedEnvironment.h"

#include <deque>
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

// Installed in the body: the listeners that install() calls read members,
// which must all be made by then.
ScopedEnvironment::ScopedEnvironment() : forwarded_(Environment::current()) { previous_ = Environment::install(this); }

ScopedEnvironment::~ScopedEnvironment() { Environment::install(previous_); }

void ScopedEnvironment::setMainClock(std::shared_ptr<dispatch::Clock> clock) {
  {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
  }
  if (&Environment::current() == this) membersChanged();
}

void ScopedEnvironment::setSandbox(Sandbox sandbox) {
  const Sandbox* kept = keep(std::move(sandbox));
  std::lock_guard lock(mutex_);
  sandbox_ = kept;
}

void ScopedEnvironment::setMainBundle(Bundle bundle) {
  const Bundle* kept = keep(std::move(bundle));
  std::lock_guard lock(mutex_);
  bundle_ = kept;
}

void ScopedEnvironment::setPresenter(std::shared_ptr<uikit::Presenter> presenter) {
  std::lock_guard lock(mutex_);
  presenter_ = std::move(presenter);
}

void ScopedEnvironment::setURLOpener(std::shared_ptr<uikit::URLOpener> opener) {
  std::lock_guard lock(mutex_);
  opener_ = std::move(opener);
}

void ScopedEnvironment::setBadgePublisher(BadgePublisher publisher) {
  std::lock_guard lock(mutex_);
  badgePublisher_ = std::move(publisher);
}

void ScopedEnvironment::setSoundPlayer(std::shared_ptr<media::SoundPlayer> player) {
  std::lock_guard lock(mutex_);
  soundPlayer_ = std::move(player);
}

void ScopedEnvironment::setReachabilityMonitorFactory(ReachabilityMonitorFactory factory) {
  std::lock_guard lock(mutex_);
  reachabilityFactory_ = std::move(factory);
}

void ScopedEnvironment::setStore(std::shared_ptr<storekit::Store> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

void ScopedEnvironment::setAdNetwork(std::shared_ptr<storekit::AdNetwork> adNetwork) {
  std::lock_guard lock(mutex_);
  adNetwork_ = std::move(adNetwork);
}

void ScopedEnvironment::setAttribution(std::shared_ptr<adservices::Attribution> attribution) {
  std::lock_guard lock(mutex_);
  attribution_ = std::move(attribution);
}

void ScopedEnvironment::setRandomFails(bool fails) {
  std::lock_guard lock(mutex_);
  randomFails_ = fails;
}

// Each accessor answers its own member when set, else asks the environment
// it replaced (outside the lock: that one takes its own).

std::shared_ptr<dispatch::Clock> ScopedEnvironment::mainClock() const {
  if (std::lock_guard lock(mutex_); clock_) return clock_;
  return forwarded_.mainClock();
}

const Sandbox& ScopedEnvironment::sandbox() const {
  if (std::lock_guard lock(mutex_); sandbox_) return *sandbox_;
  return forwarded_.sandbox();
}

const Bundle& ScopedEnvironment::mainBundle() const {
  if (std::lock_guard lock(mutex_); bundle_) return *bundle_;
  return forwarded_.mainBundle();
}

std::shared_ptr<uikit::Presenter> ScopedEnvironment::presenter() const {
  if (std::lock_guard lock(mutex_); presenter_) return presenter_;
  return forwarded_.presenter();
}

std::shared_ptr<uikit::URLOpener> ScopedEnvironment::urlOpener() const {
  if (std::lock_guard lock(mutex_); opener_) return opener_;
  return forwarded_.urlOpener();
}

std::optional<Environment::BadgePublisher> ScopedEnvironment::badgePublisher() const {
  if (std::lock_guard lock(mutex_); badgePublisher_) return badgePublisher_;
  return forwarded_.badgePublisher();
}

std::shared_ptr<media::SoundPlayer> ScopedEnvironment::soundPlayer() const {
  if (std::lock_guard lock(mutex_); soundPlayer_) return soundPlayer_;
  return forwarded_.soundPlayer();
}

Environment::ReachabilityMonitorFactory ScopedEnvironment::reachabilityMonitorFactory() const {
  if (std::lock_guard lock(mutex_); reachabilityFactory_) return reachabilityFactory_;
  return forwarded_.reachabilityMonitorFactory();
}

std::shared_ptr<storekit::Store> ScopedEnvironment::store() const {
  if (std::lock_guard lock(mutex_); store_) return store_;
  return forwarded_.store();
}

std::shared_ptr<storekit::AdNetwork> ScopedEnvironment::adNetwork() const {
  if (std::lock_guard lock(mutex_); adNetwork_) return adNetwork_;
  return forwarded_.adNetwork();
}

std::shared_ptr<adservices::Attribution> ScopedEnvironment::attribution() const {
  if (std::lock_guard lock(mutex_); attribution_) return attribution_;
  return forwarded_.attribution();
}

bool ScopedEnvironment::randomFails() const {
  if (std::lock_guard lock(mutex_); randomFails_) return *randomFails_;
  return forwarded_.randomFails();
}

}  // namespace platform::testing
