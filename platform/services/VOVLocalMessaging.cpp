/*
 * Stands in for a push messaging service on this machine: it makes a registration token, records
 * topic subscriptions and keeps recently received messages. Public calls change the state under
 * the mutex and save what must last; completions and delegate calls are posted to the executor
 * once the lock is released. The token is made on demand by ensureToken, whose made flag tells the
 * caller to inform the delegate afterwards. Where a caller is told of a failed save, the change in
 * memory is undone first.
 */
#include "platform/services/VOVLocalMessaging.h"

#include <algorithm>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVRandomText.h"

namespace services {

namespace {

// These keys are shared by load and save. Renaming one makes values already in the file
// unreadable.
constexpr const char* kToken = "token";
constexpr const char* kTopics = "topics";
constexpr const char* kAutoInit = "autoInitEnabled";
constexpr const char* kAPNSToken = "apnsToken";
constexpr std::size_t kReceivedKept = 100;

enum MessagingErrorCode : std::int64_t {
  kErrorNotConfigured = 1,
  kErrorInvalidTopic = 2,
  kErrorStore = 3,
  kErrorNoRandom = 4,
};

platform::Error messagingError(MessagingErrorCode code, std::string description) {
  return platform::Error{kVOVMessagingErrorDomain, code, std::move(description), {}};
}

// Topic names as the service accepts them; "/topics/" may lead.
std::optional<std::string> normalisedTopic(const std::string& topic) {
  // The search is limited to position 0, so just a leading prefix of 8 characters is cut, and only
  // once: "/topics/news" becomes "news", while "/topics//topics/a" leaves a slash and is refused.
  std::string name = topic.rfind("/topics/", 0) == 0 ? topic.substr(8) : topic;
  // The limit of 900 applies to the name without its prefix.
  if (name.empty() || name.size() > 900) return std::nullopt;
  for (char c : name) {
    // Explicit ranges do not depend on the locale and refuse the bytes of non-ASCII letters.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '%';
    if (!ok) return std::nullopt;
  }
  return name;
}

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<VOVMessaging>& sharedMessaging() {
  static std::shared_ptr<VOVMessaging> messaging;
  return messaging;
}

}  // namespace

std::shared_ptr<VOVMessaging> VOVMessaging::messaging() {
  std::lock_guard lock(sharedMutex());
  auto& messaging = sharedMessaging();
  // Made on first use, or again after setMessaging(nullptr), with the lock held so that two
  // threads cannot both build one.
  if (!messaging) {
    messaging = std::make_shared<VOVLocalMessaging>(platform::Sandbox::current().applicationSupport() / "Zidediri");
  }
  return messaging;
}

void VOVMessaging::setMessaging(std::shared_ptr<VOVMessaging> messaging) {
  std::lock_guard lock(sharedMutex());
  sharedMessaging() = std::move(messaging);
}

VOVLocalMessaging::VOVLocalMessaging(std::filesystem::path folder, platform::dispatch::Executor* executor)
    : store_(std::move(folder), "Messaging.json"), executor_(executor) {
  // No lock is needed, since no other thread can have the object yet.
  load();
}

// Each field is checked by itself, so one that is missing or of the wrong type keeps its default
// without spoiling the others. Topics are appended, which suits a new object but would double them
// on a second load.
void VOVLocalMessaging::load() {
  const platform::Value state(store_.load());
  if (const auto* token = state.find(kToken); token && token->isString()) token_ = *token->asString();
  if (const auto* topics = state.find(kTopics); topics && topics->isArray()) {
    for (const auto& topic : *topics->asArray())
      if (topic.isString()) topics_.push_back(*topic.asString());
  }
  if (const auto* autoInit = state.find(kAutoInit); autoInit && autoInit->isBool()) autoInitEnabled_ = autoInit->boolValue();
  if (const auto* apns = state.find(kAPNSToken); apns && apns->isString()) apnsToken_ = platform::base64Decode(*apns->asString());
}

// The caller must hold mutex_. An absent token is left out, not written as empty, so that load
// sees none. The APNS token is raw bytes and goes in as base64, as JSON has no type for them.
bool VOVLocalMessaging::save() {
  platform::Dictionary state;
  if (token_) state[kToken] = *token_;
  platform::Array topics(topics_.begin(), topics_.end());
  state[kTopics] = std::move(topics);
  state[kAutoInit] = autoInitEnabled_;
  if (apnsToken_) state[kAPNSToken] = platform::base64Encode(*apnsToken_);
  return store_.save(state);
}

void VOVLocalMessaging::post(std::function<void()> block) {
  (executor_ ? *executor_ : platform::dispatch::main()).async(std::move(block));
}

// Held weakly, so the owner must keep the delegate alive; once it has gone, the calls to it are
// skipped.
void VOVLocalMessaging::setDelegate(std::weak_ptr<VOVMessagingDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VOVMessagingDelegate> VOVLocalMessaging::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VOVLocalMessaging::tellDelegate(std::optional<std::string> token) {
  std::weak_ptr<VOVLocalMessaging> weak = weak_from_this();
  // The delegate is looked up when the block runs, so one set after the token was made can still
  // be told. The token is captured by value and is the one from the time of posting.
  post([weak, token] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->messagingDidReceiveRegistrationToken(*self, token);
  });
}

// The caller must hold mutex_. A kept token is returned at once, even with no app configured; the
// app matters only for making one. Nothing is announced here, because the lock is still held.
platform::Result<std::string> VOVLocalMessaging::ensureToken(bool& made) {
  made = false;
  if (token_) return *token_;
  auto app = VOVApp::defaultApp();
  if (!app) return messagingError(kErrorNotConfigured, "Zidediri is not configured: call VOVApp configure first");
  auto text = VOVRandomURLSafeText(24);
  if (!text) return messagingError(kErrorNoRandom, "No random bytes for a registration token");
  const std::string& sender = app->options().gcmSenderID;
  // Sender "12345" gives "12345:" and 32 random characters; with no sender the prefix is "local:".
  // The member is set before saving because save() writes the members, and it is reset if that
  // fails, so the next call tries afresh.
  token_ = (sender.empty() ? std::string("local") : sender) + ":" + *text;
  if (!save()) {
    token_.reset();
    return messagingError(kErrorStore, "The registration token cannot be kept");
  }
  made = true;
  return *token_;
}

void VOVLocalMessaging::setAutoInitEnabled(bool enabled) {
  bool made = false;
  std::optional<std::string> token;
  {
    std::lock_guard lock(mutex_);
    autoInitEnabled_ = enabled;
    save();
    // Turning the flag off leaves an existing token alone. An error from ensureToken is dropped
    // here, since there is no completion to carry it.
    if (enabled && VOVApp::isDefaultAppConfigured()) {
      if (auto t = ensureToken(made)) token = t.value();
    }
  }
  if (made) tellDelegate(token);
}

bool VOVLocalMessaging::isAutoInitEnabled() const {
  std::lock_guard lock(mutex_);
  return autoInitEnabled_;
}

void VOVLocalMessaging::appDidReceiveMessage(const platform::Dictionary& userInfo) {
  std::lock_guard lock(mutex_);
  received_.push_back(userInfo);
  // The 101st message pushes out the oldest. The list is in memory alone; save() leaves it out.
  if (received_.size() > kReceivedKept) received_.erase(received_.begin());
}

void VOVLocalMessaging::setAPNSToken(std::optional<platform::Data> token) {
  bool made = false;
  std::optional<std::string> fresh;
  {
    std::lock_guard lock(mutex_);
    apnsToken_ = std::move(token);
    save();
    // Clearing the APNS token does not make a registration token, nor does setting one while
    // auto-init is off.
    if (apnsToken_ && autoInitEnabled_ && VOVApp::isDefaultAppConfigured()) {
      if (auto t = ensureToken(made)) fresh = t.value();
    }
  }
  if (made) tellDelegate(fresh);
}

std::optional<platform::Data> VOVLocalMessaging::APNSToken() const {
  std::lock_guard lock(mutex_);
  return apnsToken_;
}

// Hands over a planned failure once and forgets it, so the following call behaves normally. The
// caller must hold mutex_.
std::optional<platform::Error> VOVLocalMessaging::takeFailure(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  platform::Error error = std::move(it->second);
  failures_.erase(it);
  return error;
}

void VOVLocalMessaging::failNext(const std::string& operation, platform::Error error) {
  std::lock_guard lock(mutex_);
  // The names that are looked up are "token", "deleteToken", "subscribe" and "unsubscribe". A
  // second failure for the same name replaces the first.
  failures_[operation] = std::move(error);
}

void VOVLocalMessaging::tokenWithCompletion(TokenCompletion completion) {
  std::optional<std::string> token;
  std::optional<platform::Error> error;
  bool made = false;
  {
    std::lock_guard lock(mutex_);
    // A planned failure ends the operation before ensureToken, so no token is made as a side
    // effect.
    error = takeFailure("token");
    if (!error) {
      auto t = ensureToken(made);
      if (t) {
        token = t.value();
      } else {
        error = t.error();
      }
    }
  }
  // Posted ahead of the completion, and only for a token made by this call, not for a kept one.
  if (made) tellDelegate(token);
  post([completion = std::move(completion), token, error] {
    if (completion) completion(token, error);
  });
}

void VOVLocalMessaging::deleteTokenWithCompletion(ErrorCompletion completion) {
  std::optional<platform::Error> error;
  {
    std::lock_guard lock(mutex_);
    error = takeFailure("deleteToken");
    // With no token there is nothing to delete, and the call succeeds without writing the file.
    if (!error && token_) {
      // Subscriptions belong to the token: they go with it.
      auto previousToken = std::move(token_);
      auto previousTopics = std::move(topics_);
      // Needed after the move: a moved-from optional still counts as holding a value, so save()
      // would write a token.
      token_.reset();
      topics_.clear();
      if (!save()) {
        token_ = std::move(previousToken);
        topics_ = std::move(previousTopics);
        error = messagingError(kErrorStore, "The token deletion cannot be kept");
      }
    }
  }
  post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void VOVLocalMessaging::changeTopic(const std::string& topic, bool subscribe, ErrorCompletion completion) {
  std::optional<platform::Error> error;
  std::optional<std::string> token;
  bool made = false;
  {
    std::lock_guard lock(mutex_);
    // Taken before the name is judged, so a planned failure is used up and reported even when the
    // topic is invalid.
    error = takeFailure(subscribe ? "subscribe" : "unsubscribe");
    auto name = normalisedTopic(topic);
    if (!error && !name) error = messagingError(kErrorInvalidTopic, "Invalid topic name: " + topic);
    if (!error) {
      auto t = ensureToken(made);
      if (!t) {
        error = t.error();
      } else {
        token = t.value();
        // The copy serves twice: to see whether anything changed and to undo it. Subscribing again
        // to a topic already held changes nothing, so the file is not written and the call
        // succeeds.
        const auto previous = topics_;
        auto it = std::find(topics_.begin(), topics_.end(), *name);
        if (subscribe && it == topics_.end()) topics_.push_back(*name);
        if (!subscribe && it != topics_.end()) topics_.erase(it);
        if (topics_ != previous && !save()) {
          topics_ = previous;
          error = messagingError(kErrorStore, "The subscription cannot be kept");
        }
      }
    }
  }
  // A token made above was already saved by ensureToken, so the delegate hears of it even if
  // saving the subscription failed.
  if (made) tellDelegate(token);
  post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void VOVLocalMessaging::subscribeToTopic(const std::string& topic, ErrorCompletion completion) {
  changeTopic(topic, true, std::move(completion));
}

void VOVLocalMessaging::unsubscribeFromTopic(const std::string& topic, ErrorCompletion completion) {
  changeTopic(topic, false, std::move(completion));
}

// Unlike tokenWithCompletion, this never makes a token; it is empty until one exists.
std::optional<std::string> VOVLocalMessaging::currentToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

std::vector<std::string> VOVLocalMessaging::topics() const {
  std::lock_guard lock(mutex_);
  return topics_;
}

// A copy, oldest message first.
std::vector<platform::Dictionary> VOVLocalMessaging::receivedMessages() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace services
