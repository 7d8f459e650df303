// The application's icon badge: kept in the sandbox, shown by the dock.

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"

namespace platform::uikit {

namespace {

std::filesystem::path badgeFile() { return Sandbox::current().library() / "ApplicationIconBadgeNumber"; }

// Only a bus that is already there: asking GIO for a session bus without
// one may start a bus daemon of its own for the X display.
bool hasSessionBus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// The desktop entry docks know the application by.
std::string applicationURI() {
  std::string id = Bundle::main().bundleIdentifier();
  if (id.empty()) id = "ruvado";
  return "application://" + id + ".desktop";
}

}  // namespace

std::int64_t Application::applicationIconBadgeNumber() const {
  auto text = readFile(badgeFile());
  return text ? Value(*text).integerValue() : 0;
}

void Application::setApplicationIconBadgeNumber(std::int64_t number) {
  std::error_code ec;
  if (number == 0) {
    std::filesystem::remove(badgeFile(), ec);
  } else if (auto written = writeFileAtomically(badgeFile(), std::to_string(number)); !written) {
    logf("Application: the badge number could not be kept: %s", written.error().description.c_str());
  }
  if (const BadgePublisher publisher = badgePublisher()) publisher(number);
}

Application::BadgePublisher makeLauncherEntryBadgePublisher() {
  // A connection of our own, kept between updates: a bus connection that
  // goes away right after sending may drop what it sent, and the shared one
  // would end the process when the bus closes. Made again when it closed.
  struct Connection {
    GDBusConnection* bus = nullptr;
    ~Connection() {
      if (bus) g_object_unref(bus);
    }
    GDBusConnection* get() {
      if (bus && g_dbus_connection_is_closed(bus)) {
        g_object_unref(bus);
        bus = nullptr;
      }
      if (bus || !hasSessionBus()) return bus;
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (address) {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
      }
      if (error) {
        logf("Application: no session bus to publish the badge on: %s", error->message);
        g_error_free(error);
      }
      return bus;
    }
  };
  auto connection = std::make_shared<Connection>();
  return [connection](std::int64_t number) {
    GDBusConnection* bus = connection->get();
    if (!bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(number));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(number != 0));
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus, nullptr, "/org/ruvado/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                       "Update", g_variant_new("(sa{sv})", applicationURI().c_str(), &properties),
                                       &error)) {
      logf("Application: the badge could not be published: %s", error ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
  };
}

}  // namespace platform::uikit
