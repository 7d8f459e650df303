/*
 * Turns delivered notifications into desktop notifications through GIO, or records them in memory.
 * The default tap and every button trigger one application action, whose parameter is a pair of
 * request identifier and action identifier. When the action is activated, the handler unpacks that
 * pair and passes it to the notification centre, which finds the notification again by its
 * identifier. The factory must therefore have a registered application and install the action
 * before it hands out a presenter.
 */
#include "platform/notifications/NotificationPresenter.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace platform::notifications {

void RecordingNotificationPresenter::show(const UserNotification& notification,
                                          const std::vector<NotificationAction>& actions) {
  std::lock_guard lock(mutex_);
  shown_.push_back({notification, actions});
}

// Returns a copy made under the lock, so a test can examine it while other threads go on calling
// show.
std::vector<RecordingNotificationPresenter::Shown> RecordingNotificationPresenter::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

namespace {

// Registered under this bare name, but addressed as "app." plus the name in notifications, because
// GIO puts application actions in that group.
constexpr const char* kResponseAction = "ruvado-notification-response";

// Only a bus that is already there: GIO would otherwise start a bus daemon
// of its own for the X display.
bool hasSessionBus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The overload with an error code keeps an unreadable directory from throwing; it just counts as
  // no bus.
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

void onResponse(GSimpleAction*, GVariant* parameter, gpointer) {
  // g_variant_get requires the value to match its format string, so the type is checked first.
  if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE("(ss)"))) return;
  const char* identifier = nullptr;
  const char* action = nullptr;
  // The & in the format borrows the strings from the variant instead of copying them, so they must
  // not be freed or kept after this call.
  g_variant_get(parameter, "(&s&s)", &identifier, &action);
  UserNotificationCenter::currentNotificationCenter()->receiveResponse(identifier, action);
}

class GioNotificationPresenter : public NotificationPresenter {
 public:
  // Takes over one reference to the application, which the destructor gives back.
  explicit GioNotificationPresenter(GApplication* application) : application_(application) {}
  ~GioNotificationPresenter() override { g_object_unref(application_); }

  void show(const UserNotification& notification, const std::vector<NotificationAction>& actions) override {
    const NotificationContent& content = notification.request.content;
    const std::string& id = notification.request.identifier;
    // GNotification needs a title, so a notification without one shows its body there, and the
    // body is then not set a second time.
    GNotification* shown = g_notification_new(content.title.empty() ? content.body.c_str() : content.title.c_str());
    if (!content.title.empty()) g_notification_set_body(shown, content.body.c_str());
    const std::string detailed = std::string("app.") + kResponseAction;
    g_notification_set_default_action_and_target_value(
        shown, detailed.c_str(), g_variant_new("(ss)", id.c_str(), UNNotificationDefaultActionIdentifier));
    for (const auto& action : actions) {
      g_notification_add_button_with_target_value(shown, action.title.c_str(), detailed.c_str(),
                                                  g_variant_new("(ss)", id.c_str(), action.identifier.c_str()));
    }
    // The request identifier is also the desktop's id, so sending again under the same one
    // replaces the notification already shown.
    g_application_send_notification(application_, id.c_str(), shown);
    g_object_unref(shown);
  }

 private:
  GApplication* application_;
};

}  // namespace

std::shared_ptr<NotificationPresenter> makeGioNotificationPresenter(const std::string& applicationID) {
  GApplication* application = g_application_get_default();
  if (application) {
    // The presenter releases one reference in either case, so a borrowed default application needs
    // one of its own here.
    g_object_ref(application);
  } else {
    if (!hasSessionBus()) {
      logLine("Notifications: no session bus, so notifications are not shown on the desktop");
      return nullptr;
    }
    if (!g_application_id_is_valid(applicationID.c_str())) {
      logf("Notifications: '%s' is not a valid application id; notifications are not shown", applicationID.c_str());
      return nullptr;
    }
    // NON_UNIQUE keeps registration from deferring to another running process with the same id,
    // which would then receive the actions.
    application = g_application_new(applicationID.c_str(), G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
      logf("Notifications: cannot register the application: %s", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      g_object_unref(application);
      return nullptr;
    }
  }
  // A second presenter on the same application finds the action already there, so the handler is
  // connected only once.
  if (!g_action_map_lookup_action(G_ACTION_MAP(application), kResponseAction)) {
    GSimpleAction* action = g_simple_action_new(kResponseAction, G_VARIANT_TYPE("(ss)"));
    g_signal_connect(action, "activate", G_CALLBACK(onResponse), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
  }
  return std::make_shared<GioNotificationPresenter>(application);
}

}  // namespace platform::notifications
