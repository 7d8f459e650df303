#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"

namespace platform::uikit {
namespace {

class ApplicationBadgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSandbox_ = Sandbox::current().root();
    previousBundle_ = Bundle::main().root();
    Sandbox::setCurrent(data_.sandbox());
    Bundle::setMain(Bundle(data_.path()));  // no Info.plist: no identifier
  }
  void TearDown() override {
    Sandbox::setCurrent(Sandbox(previousSandbox_));
    Bundle::setMain(Bundle(previousBundle_));
  }
  platform::testing::TempSandbox data_;
  std::filesystem::path previousSandbox_;
  std::filesystem::path previousBundle_;
};

TEST_F(ApplicationBadgeTest, TheNumberIsKeptInTheSandboxAndOutlivesTheApplicationObject) {
  NotificationCenter center;
  std::vector<std::int64_t> published;
  {
    Application app(center);
    app.setBadgePublisher([&](std::int64_t n) { published.push_back(n); });
    EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
    app.setApplicationIconBadgeNumber(7);
  }
  Application again(center);
  again.setBadgePublisher([&](std::int64_t n) { published.push_back(n); });
  EXPECT_EQ(again.applicationIconBadgeNumber(), 7);
  again.setApplicationIconBadgeNumber(0);
  EXPECT_FALSE(std::filesystem::exists(data_.sandbox().library() / "ApplicationIconBadgeNumber"));
  EXPECT_EQ(again.applicationIconBadgeNumber(), 0);
  EXPECT_EQ(published, (std::vector<std::int64_t>{7, 0}));
}

// The dock's view of it: the launcher-entry signal on a private session bus.
TEST_F(ApplicationBadgeTest, EveryChangeIsPublishedOnTheLauncherEntrySignal) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS for this process
  GError* error = nullptr;
  GDBusConnection* dock = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(dock) << (error ? error->message : "");

  struct Update {
    std::string uri;
    std::int64_t count;
    bool visible;
  };
  std::vector<Update> updates;
  const guint subscription = g_dbus_connection_signal_subscribe(
      dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        gint64 count = -1;
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count", "x", &count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        static_cast<std::vector<Update>*>(data)->push_back({uri, count, visible != FALSE});
        g_variant_unref(properties);
      },
      &updates, nullptr);
  // A round trip after the subscription: the bus has the match rule before
  // anything is published.
  GVariant* id = g_dbus_connection_call_sync(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (id) g_variant_unref(id);

  NotificationCenter center;
  Application app(center);
  app.setApplicationIconBadgeNumber(4);
  app.setApplicationIconBadgeNumber(0);
  EXPECT_TRUE(dispatch::runUntil([&] { return updates.size() >= 2; }, 10));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].uri, "application://ruvado.desktop");
  EXPECT_EQ(updates[0].count, 4);
  EXPECT_TRUE(updates[0].visible);
  EXPECT_EQ(updates[1].count, 0);
  EXPECT_FALSE(updates[1].visible);

  g_dbus_connection_signal_unsubscribe(dock, subscription);
  g_dbus_connection_close_sync(dock, nullptr, nullptr);
  g_object_unref(dock);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace platform::uikit
