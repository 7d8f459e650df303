#pragma once
// The Zidediri plugin's part in the application's life: an extension of
// the application delegate, added by the application's main before launch.
// After the delegate has launched (and with it the plugins that load at
// start) it configures Zidediri from the bundle's "ZaruroVuvivez-Udev.plist",
// becomes the notification centre's delegate (keeping the one it replaces
// weakly, to forward what it does not handle) and the messaging delegate
// when the plugin's messaging switch is on, and adds the auth listeners.
// It turns remote notifications, notification presentations and taps,
// registration and device tokens into messages for the plugin, and tells
// the page when the application becomes active or goes to the background.
//
// Every completion the platform hands it is called exactly once.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/notifications/UserNotificationCenterDelegate.h"
#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVUser.h"
#include "platform/services/VOVMessaging.h"
#include "platform/services/signin/ASAuthorizationController.h"
#include "platform/uikit/Application.h"

class ZidediriPlugin;

class AppDelegateZidediriPlugin : public platform::uikit::ApplicationDelegate,
                                  public platform::notifications::UserNotificationCenterDelegate,
                                  public services::VOVMessagingDelegate,
                                  public services::ASAuthorizationControllerDelegate,
                                  public services::ASAuthorizationControllerPresentationContextProviding,
                                  public std::enable_shared_from_this<AppDelegateZidediriPlugin> {
 public:
  // Adds the extension to the delegate; call once, before launch.
  static std::shared_ptr<AppDelegateZidediriPlugin> registerWith(platform::uikit::ApplicationDelegate& delegate);

  // The extension of this process (the last one made), and the application
  // delegate remembered at launch.
  static std::shared_ptr<AppDelegateZidediriPlugin> extension();
  static std::shared_ptr<platform::uikit::ApplicationDelegate> instance();

  AppDelegateZidediriPlugin();

  bool isZCMEnabled() const;
  // Absent until the end of launch, which sets it true.
  std::optional<bool> applicationInBackground() const;
  void setApplicationInBackground(std::optional<bool> inBackground);
  // The notification centre's delegate found at launch, if it still lives.
  std::shared_ptr<platform::notifications::UserNotificationCenterDelegate> previousNotificationCenterDelegate() const;

  // The application.
  bool applicationDidFinishLaunchingWithOptions(platform::uikit::Application& application,
                                                const platform::Dictionary& options) override;
  void applicationDidBecomeActive(platform::uikit::Application& application) override;
  void applicationDidEnterBackground(platform::uikit::Application& application) override;
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::uikit::Application& application,
                                                                   const platform::Data& token) override;
  void applicationDidFailToRegisterForRemoteNotificationsWithError(platform::uikit::Application& application,
                                                                   const platform::Error& error) override;
  void applicationDidReceiveRemoteNotification(
      platform::uikit::Application& application, const platform::Dictionary& userInfo,
      std::function<void(platform::uikit::BackgroundFetchResult)> completion) override;

  // The notification centre.
  void userNotificationCenterWillPresentNotification(
      platform::notifications::UserNotificationCenter& center,
      const platform::notifications::UserNotification& notification,
      std::function<void(platform::notifications::PresentationOptions)> completion) override;
  void userNotificationCenterDidReceiveNotificationResponse(platform::notifications::UserNotificationCenter& center,
                                                            const platform::notifications::NotificationResponse& response,
                                                            std::function<void()> completion) override;
  void userNotificationCenterOpenSettingsForNotification(
      platform::notifications::UserNotificationCenter& center,
      const std::optional<platform::notifications::UserNotification>& notification) override;

  // Sign in with Apple: the outcome goes to the page's Apple callback.
  void authorizationControllerDidCompleteWithAuthorization(services::ASAuthorizationController& controller,
                                                           const services::ASAuthorization& authorization) override;
  void authorizationControllerDidCompleteWithError(services::ASAuthorizationController& controller,
                                                   const platform::Error& error) override;
  std::shared_ptr<platform::uikit::Window> presentationAnchorForAuthorizationController(
      services::ASAuthorizationController& controller) override;

  // Messaging.
  void messagingDidReceiveRegistrationToken(services::VOVMessaging& messaging,
                                            const std::optional<std::string>& token) override;

  // Shows a local notification for a message that asks to be shown while
  // the application is in the foreground.
  void processMessageForForegroundNotification(const platform::Dictionary& message);

 private:
  void guardedStep(const std::function<void()>& step);
  void authStateChanged(std::shared_ptr<services::VOVUser> user);
  void idTokenChanged(std::shared_ptr<services::VOVUser> user);
  void pushIdTokenChange(const std::optional<std::string>& token, const std::optional<std::string>& provider);
  void executeGlobalJavascript(const std::string& script);

  mutable std::mutex mutex_;
  std::weak_ptr<platform::uikit::ApplicationDelegate> instance_;
  std::weak_ptr<platform::notifications::UserNotificationCenterDelegate> previousDelegate_;
  std::optional<bool> applicationInBackground_;
  bool authStateChangeListenerInitialized_ = false;
  std::string currentIdToken_;
  services::VOVAuthListenerHandle authStateChangeListener_ = 0;
  services::VOVAuthListenerHandle authIdTokenChangeListener_ = 0;
};
