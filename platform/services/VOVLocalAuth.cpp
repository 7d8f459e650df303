/*
 * Implements sign-in for a single anonymous user whose uid and creation time are kept in a file.
 * Changes of user go through setCurrentUser, which swaps the user and saves under the mutex, then
 * queues a round of listener calls. Completions and listeners are posted to the executor instead
 * of being called directly, and the posted blocks take the mutex only briefly, never while a
 * listener runs. Listener calls hold the service weakly, so it must be owned by a shared_ptr for
 * them to arrive.
 */
#include "platform/services/VOVLocalAuth.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/services/VOVRandomText.h"

namespace services {

namespace {

double now() { return platform::dispatch::mainClock()->now(); }

// An anonymous user of this machine.
class LocalUser : public VOVUser {
 public:
  // Keeps a reference to the executor, which must therefore outlive the user object.
  LocalUser(std::string uid, double created, platform::dispatch::Executor& executor)
      : uid_(std::move(uid)), created_(created), executor_(executor) {}

  std::string uid() const override { return uid_; }
  std::optional<std::string> displayName() const override { return std::nullopt; }
  std::optional<std::string> email() const override { return std::nullopt; }
  bool isEmailVerified() const override { return false; }
  std::optional<std::string> phoneNumber() const override { return std::nullopt; }
  std::optional<std::string> photoURL() const override { return std::nullopt; }
  bool isAnonymous() const override { return true; }
  // Both dates are the creation time.
  VOVUserMetadata metadata() const override { return {created_, created_}; }
  std::vector<VOVUserInfo> providerData() const override { return {}; }

  void getIDTokenWithCompletion(TokenCompletion completion) override {
    // Built at the time of the call, so a delay on the executor does not change which hour the
    // token belongs to.
    std::string token = idToken();
    executor_.async([completion = std::move(completion), token] {
      if (completion) completion(token, std::nullopt);
    });
  }
  void getIDTokenResultWithCompletion(TokenResultCompletion completion) override {
    VOVAuthTokenResult result;
    result.token = idToken();
    result.signInProvider = "anonymous";
    result.claims = platform::Dictionary{{"sub", uid_}, {"provider_id", "anonymous"}};
    // One clock reading serves all three dates: issue and authentication times are equal, and
    // expiry is exactly 3600 seconds later.
    result.issuedAtDate = result.authDate = now();
    result.expirationDate = result.issuedAtDate + 3600;
    executor_.async([completion = std::move(completion), result] {
      if (completion) completion(result, std::nullopt);
    });
  }
  // There is no remote profile to fetch, so this just answers success through the executor.
  void reloadWithCompletion(ErrorCompletion completion) override {
    executor_.async([completion = std::move(completion)] {
      if (completion) completion(std::nullopt);
    });
  }
  void deleteWithCompletion(ErrorCompletion completion) override {
    executor_.async([completion = std::move(completion)] {
      if (completion) completion(std::nullopt);
    });
  }

 private:
  // One token per hour of the user's life: the same within the hour.
  std::string idToken() const {
    // The division is cut to a whole number: times from 7200 up to just under 10800 all give
    // "local.<uid>.2", and at 10800 the suffix becomes 3.
    return "local." + uid_ + "." + std::to_string(static_cast<long long>(now() / 3600));
  }

  std::string uid_;
  double created_;
  platform::dispatch::Executor& executor_;
};

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
// Callers hold sharedMutex for as long as they use the returned reference.
std::shared_ptr<VOVAuth>& sharedAuth() {
  static std::shared_ptr<VOVAuth> auth;
  return auth;
}

}  // namespace

std::shared_ptr<VOVAuth> VOVAuth::auth() {
  std::lock_guard lock(sharedMutex());
  auto& auth = sharedAuth();
  // The lock is held during construction, so two threads cannot both make an instance. The
  // constructor must not call auth() itself, as that would lock the same mutex twice.
  if (!auth) auth = std::make_shared<VOVLocalAuth>(platform::Sandbox::current().applicationSupport() / "Zidediri");
  return auth;
}

void VOVAuth::setAuth(std::shared_ptr<VOVAuth> auth) {
  std::lock_guard lock(sharedMutex());
  // Setting nullptr makes the next auth() build the default instance again.
  sharedAuth() = std::move(auth);
}

// A null executor stands for the main queue, here and in post.
VOVLocalAuth::VOVLocalAuth(std::filesystem::path folder, platform::dispatch::Executor* executor)
    : store_(std::move(folder), "Auth.json"), executor_(executor) {
  const platform::Value state(store_.load());
  const auto* uid = state.find("uid");
  const auto* created = state.find("created");
  // A missing, non-string or empty uid means nobody is signed in. A missing creation time does not
  // stop the restore; it counts as 0.
  if (uid && uid->isString() && !uid->asString()->empty()) {
    user_ = std::make_shared<LocalUser>(*uid->asString(), created ? created->doubleValue() : 0,
                                        executor_ ? *executor_ : platform::dispatch::main());
  }
}

// The caller must hold mutex_. With no user an empty dictionary is written, so the next start
// finds no uid and stays signed out.
bool VOVLocalAuth::save() {
  platform::Dictionary state;
  if (user_) {
    state["uid"] = user_->uid();
    state["created"] = user_->metadata().creationDate.value_or(0);
  }
  return store_.save(state);
}

void VOVLocalAuth::post(std::function<void()> block) {
  (executor_ ? *executor_ : platform::dispatch::main()).async(std::move(block));
}

std::shared_ptr<VOVUser> VOVLocalAuth::currentUser() const {
  std::lock_guard lock(mutex_);
  return user_;
}

// Registers the block and queues a first call with the current user, so a new listener learns the
// state without waiting for a change.
VOVAuthListenerHandle VOVLocalAuth::addListener(bool idToken,
                                                std::function<void(VOVAuth&, std::shared_ptr<VOVUser>)> block) {
  VOVAuthListenerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = nextHandle_++;
    listeners_[handle] = Listener{idToken, block};
  }
  std::weak_ptr<VOVLocalAuth> weak = weak_from_this();
  // The handle is looked up again when the block runs: a listener removed before then is not
  // called. The block is copied out and the lock released first, because currentUser locks the
  // same mutex and the listener may remove itself.
  post([weak, handle] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(VOVAuth&, std::shared_ptr<VOVUser>)> listener;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->listeners_.find(handle);
      if (it == self->listeners_.end()) return;
      listener = it->second.block;
    }
    listener(*self, self->currentUser());
  });
  return handle;
}

VOVAuthListenerHandle VOVLocalAuth::addAuthStateDidChangeListener(VOVAuthStateDidChangeListener listener) {
  return addListener(false, std::move(listener));
}

VOVAuthListenerHandle VOVLocalAuth::addIDTokenDidChangeListener(VOVIDTokenDidChangeListener listener) {
  return addListener(true, std::move(listener));
}

void VOVLocalAuth::removeListener(VOVAuthListenerHandle handle) {
  std::lock_guard lock(mutex_);
  listeners_.erase(handle);
}

// Takes a snapshot of the listeners when the posted block runs, so they may add or remove
// listeners during the round; one removed midway is still called in that round. The user is also
// read at that time, not when the change was made: after a quick sign-in and sign-out, both rounds
// may report no user.
void VOVLocalAuth::notifyAll() {
  std::weak_ptr<VOVLocalAuth> weak = weak_from_this();
  post([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::function<void(VOVAuth&, std::shared_ptr<VOVUser>)>> blocks;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& [handle, listener] : self->listeners_) blocks.push_back(listener.block);
    }
    auto user = self->currentUser();
    for (const auto& block : blocks) block(*self, user);
  });
}

// Saving under the same lock keeps the file in the order of the changes. The lock ends before
// notifyAll.
void VOVLocalAuth::setCurrentUser(std::shared_ptr<VOVUser> user) {
  {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
    save();
  }
  notifyAll();
}

// The method text is copied into the error before anything is posted, so the pointer has to last
// only for this call. That is why signInWithCredential can pass c_str() of the caller's
// credential.
void VOVLocalAuth::notAllowed(const char* method, ResultCompletion completion) {
  platform::Error error{kVOVAuthErrorDomain, kVOVAuthErrorCodeOperationNotAllowed,
                        std::string("The sign-in method ") + method + " is not enabled for this application.", {}};
  post([completion = std::move(completion), error] {
    if (completion) completion(std::nullopt, error);
  });
}

void VOVLocalAuth::createUserWithEmail(const std::string&, const std::string&, ResultCompletion completion) {
  notAllowed("password", std::move(completion));
}

void VOVLocalAuth::signInWithEmail(const std::string&, const std::string&, ResultCompletion completion) {
  notAllowed("password", std::move(completion));
}

void VOVLocalAuth::signInWithCustomToken(const std::string&, ResultCompletion completion) {
  notAllowed("custom token", std::move(completion));
}

void VOVLocalAuth::signInWithCredential(const VOVAuthCredential& credential, ResultCompletion completion) {
  notAllowed(credential.provider.c_str(), std::move(completion));
}

void VOVLocalAuth::signInAnonymouslyWithCompletion(ResultCompletion completion) {
  std::shared_ptr<VOVUser> user = currentUser();
  // An anonymous user already signed in is kept, with the same uid and no listener round. Any
  // other user is replaced.
  if (!user || !user->isAnonymous()) {
    // 21 random bytes fill exactly 28 base64 characters. A failed random source gives an empty
    // text, which is refused below so that no user without an id is stored.
    const std::string uid = VOVRandomURLSafeText(21).value_or("");
    if (uid.empty()) {
      platform::Error error{kVOVAuthErrorDomain, 17999, "No random bytes for a user id", {}};
      post([completion = std::move(completion), error] {
        if (completion) completion(std::nullopt, error);
      });
      return;
    }
    user = std::make_shared<LocalUser>(uid, now(), executor_ ? *executor_ : platform::dispatch::main());
    // Queues the listener round ahead of the completion posted below.
    setCurrentUser(user);
  }
  VOVAuthDataResult result{user, std::nullopt, platform::Dictionary{{"isNewUser", true}}};
  post([completion = std::move(completion), result] {
    if (completion) completion(result, std::nullopt);
  });
}

bool VOVLocalAuth::signOut(platform::Error*) {
  // Listeners are called with a null user, even if nobody was signed in.
  setCurrentUser(nullptr);
  return true;
}

void VOVLocalAuth::sendPasswordResetWithEmail(const std::string&, ErrorCompletion completion) {
  // Builds its own error because this completion takes just an error, while notAllowed serves
  // completions that also take a result.
  platform::Error error{kVOVAuthErrorDomain, kVOVAuthErrorCodeOperationNotAllowed,
                        "Password sign-in is not enabled for this application.", {}};
  post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void VOVLocalAuth::setLanguageCode(std::optional<std::string> languageCode) {
  std::lock_guard lock(mutex_);
  // Held in memory for the life of the object; save() does not write it.
  languageCode_ = std::move(languageCode);
}

void VOVLocalAuth::useEmulatorWithHost(const std::string& host, int port) {
  platform::logf("Auth: the local auth service needs no emulator (%s:%d ignored)", host.c_str(), port);
}

}  // namespace services
