#pragma once
// The messaging service of this machine. Its state (the registration
// token, the subscribed topics, the automatic-initialisation switch and the
// last device token) is kept in its folder ("Messaging.json"), so it
// outlives the process. A token is made locally from the default app's
// sender id and random bytes; there is no server to tell. Completions and
// delegate calls run on the executor given (the main queue by default);
// tests script failures of single calls.

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/services/VOVMessaging.h"
#include "platform/services/VOVServiceStore.h"

namespace services {

class VOVLocalMessaging : public VOVMessaging, public std::enable_shared_from_this<VOVLocalMessaging> {
 public:
  // State file: folder/"Messaging.json".
  explicit VOVLocalMessaging(std::filesystem::path folder,
                             platform::dispatch::Executor* executor = nullptr);

  void setDelegate(std::weak_ptr<VOVMessagingDelegate> delegate) override;
  std::shared_ptr<VOVMessagingDelegate> delegate() const override;
  void setAutoInitEnabled(bool enabled) override;
  bool isAutoInitEnabled() const override;
  void appDidReceiveMessage(const platform::Dictionary& userInfo) override;
  void setAPNSToken(std::optional<platform::Data> token) override;
  std::optional<platform::Data> APNSToken() const override;
  void tokenWithCompletion(TokenCompletion completion) override;
  void deleteTokenWithCompletion(ErrorCompletion completion) override;
  void subscribeToTopic(const std::string& topic, ErrorCompletion completion) override;
  void unsubscribeFromTopic(const std::string& topic, ErrorCompletion completion) override;

  // The next call of the operation ("token", "deleteToken", "subscribe",
  // "unsubscribe") fails with the error and changes nothing.
  void failNext(const std::string& operation, platform::Error error);

  std::optional<std::string> currentToken() const;
  std::vector<std::string> topics() const;
  std::vector<platform::Dictionary> receivedMessages() const;

 private:
  void load();
  bool save();  // with mutex_ held
  std::optional<platform::Error> takeFailure(const std::string& operation);
  // With mutex_ held: the token, made (and kept) when there is none.
  platform::Result<std::string> ensureToken(bool& made);
  void tellDelegate(std::optional<std::string> token);
  void post(std::function<void()> block);
  void changeTopic(const std::string& topic, bool subscribe, ErrorCompletion completion);

  VOVServiceStore store_;
  platform::dispatch::Executor* executor_;
  mutable std::mutex mutex_;
  std::weak_ptr<VOVMessagingDelegate> delegate_;
  bool autoInitEnabled_ = true;
  std::optional<std::string> token_;
  std::vector<std::string> topics_;
  std::optional<platform::Data> apnsToken_;
  std::vector<platform::Dictionary> received_;
  std::map<std::string, platform::Error> failures_;
};

}  // namespace services
