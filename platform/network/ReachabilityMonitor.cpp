/*
 * Reports network flags, the modem's radio technology and changes of either route or primary
 * connection. GLib's network monitor decides whether there is a route and how usable it is;
 * NetworkManager on the system bus, or sysfs when it gives no reply, tells whether the link is
 * cellular; ModemManager supplies the technology bits. Both change signals end in notify(), which
 * runs the block given to startNotifier(). The bus is optional: without it the flags still work
 * and the radio technology is unknown.
 */
#include "platform/network/ReachabilityMonitor.h"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/foundation/Environment.h"

namespace platform::network {

namespace {

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kModemManager = "org.freedesktop.ModemManager1";
constexpr const char* kModemManagerPath = "/org/freedesktop/ModemManager1";
constexpr const char* kModemInterface = "org.freedesktop.ModemManager1.Modem";
// A service that does not answer in this time counts as absent.
constexpr int kBusTimeoutMs = 500;

// The first line without its newline, or "" when the file cannot be read.
std::string readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The kinds of link that decide the flags.
enum class LinkKind { None, Cellular, Other };

class SystemReachabilityMonitor final : public ReachabilityMonitor {
 public:
  SystemReachabilityMonitor() {
    monitor_ = g_network_monitor_get_default();  // a process-wide object, not ours to free
    GError* error = nullptr;
    // A failure leaves bus_ null, which call() and startNotifier() check for. The reference
    // obtained here is given back in the destructor.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error) g_error_free(error);
    // A restart of the system bus must not end the application.
    if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }

  ~SystemReachabilityMonitor() override {
    // Both signal registrations hold a raw pointer to this object, so they must go before it does,
    // and the subscription needs bus_ still referenced.
    stopNotifier();
    if (bus_) g_object_unref(bus_);
  }

  // nullopt means that there is no monitor to ask, while zero flags mean that the network is known
  // to be unreachable. Flags add up: a captive portal on a modem link gives Reachable,
  // ConnectionRequired, InterventionRequired and IsWWAN together. Finding the link kind is a
  // synchronous bus call, so this can block for up to kBusTimeoutMs.
  std::optional<ReachabilityFlags> flags() override {
    if (!monitor_) return std::nullopt;
    if (!g_network_monitor_get_network_available(monitor_)) return ReachabilityFlags{0};
    ReachabilityFlags flags = kReachabilityFlagsReachable;
    switch (g_network_monitor_get_connectivity(monitor_)) {
      case G_NETWORK_CONNECTIVITY_LOCAL:
        return ReachabilityFlags{0};
      case G_NETWORK_CONNECTIVITY_LIMITED:
        flags |= kReachabilityFlagsConnectionRequired;
        break;
      case G_NETWORK_CONNECTIVITY_PORTAL:
        flags |= kReachabilityFlagsConnectionRequired | kReachabilityFlagsInterventionRequired;
        break;
      default:
        break;
    }
    if (linkKind() == LinkKind::Cellular) flags |= kReachabilityFlagsIsWWAN;
    return flags;
  }

  // Asks ModemManager for its whole object tree and takes the first modem whose technology bits
  // map to a known name. Modems reporting none, or only unlisted bits, are passed over.
  std::optional<std::string> currentRadioAccessTechnology() override {
    GVariant* reply = call(kModemManager, kModemManagerPath, "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"));
    if (!reply) return std::nullopt;
    std::optional<std::string> technology;
    GVariant* objects = g_variant_get_child_value(reply, 0);
    GVariantIter objectIter;
    g_variant_iter_init(&objectIter, objects);
    const char* path = nullptr;
    GVariant* interfaces = nullptr;
    // g_variant_iter_loop releases the previous interfaces value on each turn, so continue leaks
    // nothing and the body must not unref it. Once technology is set, the condition stops before
    // that call, and the last value has to be released by hand below. The path is borrowed and
    // needs no freeing.
    while (!technology && g_variant_iter_loop(&objectIter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
      GVariant* modem = g_variant_lookup_value(interfaces, kModemInterface, G_VARIANT_TYPE("a{sv}"));
      if (!modem) continue;
      guint32 bits = 0;
      if (g_variant_lookup(modem, "AccessTechnologies", "u", &bits))
        technology = radioAccessTechnologyForModemBits(bits);
      g_variant_unref(modem);
    }
    if (technology && interfaces) g_variant_unref(interfaces);  // the loop was left early
    g_variant_unref(objects);
    g_variant_unref(reply);
    return technology;
  }

  bool startNotifier(ChangeBlock changed) override {
    // Starting again replaces the earlier block and registrations; otherwise one change would be
    // reported twice.
    stopNotifier();
    if (!monitor_) return false;
    changed_ = std::move(changed);
    handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(onNetworkChanged), this);
    if (bus_) {
      // The primary connection can change kind (Wi-Fi to a modem) while the
      // route stays up; the route monitor does not see that.
      subscription_ = g_dbus_connection_signal_subscribe(
          bus_, kNetworkManager, "org.freedesktop.DBus.Properties", "PropertiesChanged", kNetworkManagerPath,
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, this, nullptr);
    }
    // The route signal alone decides success; the bus subscription is an extra.
    return handler_ != 0;
  }

  // May be called repeatedly or without a start: the zeroed ids make a second call do nothing.
  void stopNotifier() override {
    if (handler_) g_signal_handler_disconnect(monitor_, handler_);
    handler_ = 0;
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    changed_ = nullptr;
  }

 private:
  static void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer self) {
    static_cast<SystemReachabilityMonitor*>(self)->notify();
  }
  static void onPropertiesChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                  gpointer self) {
    static_cast<SystemReachabilityMonitor*>(self)->notify();
  }
  // Calls a copy, because the block may call stopNotifier() or startNotifier(), which would
  // otherwise destroy the function while it runs.
  void notify() {
    // Both signals arrive in the main context, where the notifier started.
    if (auto block = changed_) block();
  }

  LinkKind linkKind() {
    GVariant* reply = call(kNetworkManager, kNetworkManagerPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kNetworkManager, "PrimaryConnectionType"), G_VARIANT_TYPE("(v)"));
    if (!reply) {
      auto cellular = cellularLinkFromSysfs("/sys/class/net");
      return !cellular ? LinkKind::None : *cellular ? LinkKind::Cellular : LinkKind::Other;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // The type is checked first because g_variant_get_string accepts string types only. The text
    // belongs to boxed, so it is compared before boxed is released.
    const char* type = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
    const std::string_view kind(type);
    // Any other reply, an empty type included, counts as Other, so sysfs is consulted only when
    // the call itself fails.
    const LinkKind result = (kind == "gsm" || kind == "cdma") ? LinkKind::Cellular : LinkKind::Other;
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return result;
  }

  // A synchronous call that never starts the service; nullptr when there is
  // no bus, no such service or no answer in time.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* parameters,
                 const GVariantType* replyType) {
    if (!bus_) {
      // New parameters carry a floating reference that the bus call would have consumed. Sinking
      // and then dropping it frees them on this path, so callers never release what they pass.
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, name, path, interface, method, parameters, replyType,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (error) g_error_free(error);
    return reply;
  }

  GNetworkMonitor* monitor_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  gulong handler_ = 0;
  guint subscription_ = 0;
  ChangeBlock changed_;
};

}  // namespace

// A factory set in the environment takes precedence over the system monitor.
std::shared_ptr<ReachabilityMonitor> makeReachabilityMonitor() {
  if (const auto factory = Environment::current().reachabilityMonitorFactory()) return factory();
  return std::make_shared<SystemReachabilityMonitor>();
}

// True when every link that is up is a modem, false as soon as another kind is up, nullopt when
// none is. With wwan0 and eth0 both up the answer is false, whichever is listed first; with wwan0
// alone it is true.
std::optional<bool> cellularLinkFromSysfs(const std::filesystem::path& root) {
  std::error_code ec;
  std::optional<bool> cellular;
  // With ec given, a directory that cannot be opened yields an empty range instead of throwing, so
  // the answer is nullopt.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "lo" || readLine(entry.path() / "operstate") != "up") continue;
    // Either sign marks a modem: a name starting with "ww", or the device type in uevent, which
    // also catches interfaces named differently.
    bool modem = name.rfind("ww", 0) == 0;
    std::ifstream uevent(entry.path() / "uevent");
    for (std::string line; std::getline(uevent, line);)
      if (line == "DEVTYPE=wwan") modem = true;
    if (!modem) return false;  // any other link up carries the traffic
    cellular = true;
  }
  return cellular;
}

std::optional<std::string> radioAccessTechnologyForModemBits(std::uint32_t bits) {
  // The most advanced technology first; a modem reports every one in use.
  static const struct {
    std::uint32_t mask;
    const char* technology;
  } table[] = {
      {1u << 15, CTRadioAccessTechnologyNR},                                  // 5G NR
      {(1u << 14) | (1u << 16) | (1u << 17), CTRadioAccessTechnologyLTE},     // LTE, LTE-M, NB-IoT
      {1u << 13, CTRadioAccessTechnologyCDMAEVDORevB},
      {1u << 12, CTRadioAccessTechnologyCDMAEVDORevA},
      {1u << 11, CTRadioAccessTechnologyCDMAEVDORev0},
      {(1u << 9) | (1u << 8) | (1u << 6), CTRadioAccessTechnologyHSDPA},     // HSPA+, HSPA, HSDPA
      {1u << 7, CTRadioAccessTechnologyHSUPA},
      {1u << 5, CTRadioAccessTechnologyWCDMA},                                // UMTS
      {1u << 10, CTRadioAccessTechnologyCDMA1x},
      {1u << 4, CTRadioAccessTechnologyEdge},
      {(1u << 3) | (1u << 2) | (1u << 1), CTRadioAccessTechnologyGPRS},      // GPRS, GSM
  };
  // The first matching row wins, so row order is the ranking. Bits 14 and 5 together (16416) give
  // LTE, although WCDMA matches too; zero matches no row.
  for (const auto& row : table)
    if (bits & row.mask) return std::string(row.technology);
  return std::nullopt;
}

}  // namespace platform::network
