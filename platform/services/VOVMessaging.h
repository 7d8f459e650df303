#pragma once
// Zidediri Messaging as the application sees it: the registration token,
// topic subscriptions, the automatic-initialisation switch, the device token
// of the push channel, and the delegate told of every new registration
// token. Each completion is called exactly once.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace services {

inline constexpr const char* kVOVMessagingErrorDomain = "com.zidediri.messaging";

class VOVMessaging;

class VOVMessagingDelegate {
 public:
  virtual ~VOVMessagingDelegate() = default;
  virtual void messagingDidReceiveRegistrationToken(VOVMessaging& messaging, const std::optional<std::string>& token) = 0;
};

class VOVMessaging {
 public:
  using TokenCompletion = std::function<void(std::optional<std::string> token, std::optional<platform::Error> error)>;
  using ErrorCompletion = std::function<void(std::optional<platform::Error> error)>;

  virtual ~VOVMessaging() = default;

  // The process-wide messaging object: the local service on the current
  // sandbox, made on first use, unless one was set.
  static std::shared_ptr<VOVMessaging> messaging();
  // Replaces the process-wide object (the application, tests); nullptr
  // makes the next messaging() build the local one again.
  static void setMessaging(std::shared_ptr<VOVMessaging> messaging);

  // Held weakly.
  virtual void setDelegate(std::weak_ptr<VOVMessagingDelegate> delegate) = 0;
  virtual std::shared_ptr<VOVMessagingDelegate> delegate() const = 0;

  virtual void setAutoInitEnabled(bool enabled) = 0;
  virtual bool isAutoInitEnabled() const = 0;

  // Told of every message the application received; used for delivery
  // statistics only.
  virtual void appDidReceiveMessage(const platform::Dictionary& userInfo) = 0;

  virtual void setAPNSToken(std::optional<platform::Data> token) = 0;
  virtual std::optional<platform::Data> APNSToken() const = 0;

  virtual void tokenWithCompletion(TokenCompletion completion) = 0;
  virtual void deleteTokenWithCompletion(ErrorCompletion completion) = 0;
  virtual void subscribeToTopic(const std::string& topic, ErrorCompletion completion) = 0;
  virtual void unsubscribeFromTopic(const std::string& topic, ErrorCompletion completion) = 0;
};

}  // namespace services
