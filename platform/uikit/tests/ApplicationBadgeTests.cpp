/*
 * Checks that the icon badge number is kept in a sandbox file and announced to the desktop on each
 * change and at launch. The fixture redirects storage to a temporary sandbox. Publishing is
 * observed in two ways: through a publisher function that fills a vector, or through Dock, which
 * listens for the real D-Bus signal on a private bus. A Dock has to be created before the number
 * is published, since its constructor starts that bus and points the process at it.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"

namespace platform::uikit {
namespace {

class ApplicationBadgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.setSandbox(data_.sandbox());
    env_.setMainBundle(Bundle(data_.path()));  // no Info.plist: no identifier
  }
  // Declared before env_ and so destroyed after it, because env_ is set up with this sandbox and
  // path.
  platform::testing::TempSandbox data_;
  platform::testing::ScopedEnvironment env_;
};

TEST_F(ApplicationBadgeTest, TheNumberIsKeptInTheSandboxAndOutlivesTheApplicationObject) {
  NotificationCenter center;
  std::vector<std::int64_t> published;
  env_.setBadgePublisher([&](std::int64_t n) { published.push_back(n); });
  {
    // The scope destroys the first application, so the 7 read by the second one can only come from
    // the sandbox.
    Application app(center);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
    app.setApplicationIconBadgeNumber(7);
  }
  Application again(center);
  EXPECT_EQ(again.applicationIconBadgeNumber(), 7);
  again.setApplicationIconBadgeNumber(0);
  // Zero removes the file instead of storing a 0; a missing file reads as 0.
  EXPECT_FALSE(std::filesystem::exists(data_.sandbox().library() / "ApplicationIconBadgeNumber"));
  EXPECT_EQ(again.applicationIconBadgeNumber(), 0);
  // Two changes give two publications: neither constructing an application nor reading the number
  // publishes anything.
  EXPECT_EQ(published, (std::vector<std::int64_t>{7, 0}));
}

struct Update {
  std::string uri;
  std::int64_t count;
  bool visible;
  // Memberwise equality lets a whole vector of updates be compared in one expectation.
  friend bool operator==(const Update&, const Update&) = default;
};

// The dock's view of it: the launcher-entry signal on a private session bus.
class Dock {
 public:
  Dock() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS for this process
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // A constructor has no result to return, so the failure is recorded for the running test and
    // connection_ stays null, which the destructor checks.
    if (!connection_) {
      ADD_FAILURE() << (error ? error->message : "no connection to the test bus");
      if (error) g_error_free(error);
      return;
    }
    // Null sender and object path match any, so only the interface and signal name filter. The
    // callback runs from the main context, hence only while the loop turns, as in waitFor. It
    // holds a raw pointer to updates, so a Dock must stay where it was built.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          const char* uri = nullptr;
          GVariant* properties = nullptr;
          // "&s" borrows the string from parameters, while "@a{sv}" hands over a new reference;
          // therefore only properties is released.
          g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
          // A lookup that finds no key, or a value of another type, leaves the variable alone, so
          // a missing count is recorded as -1 and a missing flag as hidden.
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
    GVariant* id = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id) g_variant_unref(id);
  }
  ~Dock() {
    if (connection_) {
      // Unsubscribing comes first, while updates still exists, and the connection is closed before
      // its bus is stopped.
      g_dbus_connection_signal_unsubscribe(connection_, subscription_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  bool waitFor(std::size_t count) {
    // Returns true as soon as enough updates are in. More may have arrived by then, so the tests
    // compare the whole list afterwards.
    return dispatch::runUntil([&] { return updates.size() >= count; }, 10);
  }
  std::vector<Update> updates;

 private:
  GTestDBus* bus_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
};

TEST_F(ApplicationBadgeTest, EveryChangeIsPublishedOnTheLauncherEntrySignal) {
  Dock dock;
  NotificationCenter center;
  Application app(center);
  app.setApplicationIconBadgeNumber(4);
  app.setApplicationIconBadgeNumber(0);
  // Both changes must arrive, in order and not merged into the last one. Zero is sent as a count
  // of 0 with the visible flag off.
  EXPECT_TRUE(dock.waitFor(2));
  EXPECT_EQ(dock.updates, (std::vector<Update>{{"application://ruvado.desktop", 4, true},
                                               {"application://ruvado.desktop", 0, false}}));
}

// The dock dropped the count when the last process left the bus; the next
// start shows the kept number again, before anything changes it.
TEST_F(ApplicationBadgeTest, TheKeptNumberIsPublishedAgainWhenTheApplicationStarts) {
  Dock dock;
  NotificationCenter center;
  {
    // An empty publisher silences this block: the 9 reaches the sandbox but not the bus. The first
    // update the Dock sees must therefore come from launch below, giving 9 and then 3.
    platform::testing::ScopedEnvironment quiet;
    quiet.setBadgePublisher({});
    Application before(center);
    before.setApplicationIconBadgeNumber(9);
  }
  Application app(center);
  EXPECT_TRUE(app.launch({}));
  app.setApplicationIconBadgeNumber(3);
  EXPECT_TRUE(dock.waitFor(2));
  EXPECT_EQ(dock.updates, (std::vector<Update>{{"application://ruvado.desktop", 9, true},
                                               {"application://ruvado.desktop", 3, true}}));
}

TEST_F(ApplicationBadgeTest, NoNumberKeptPublishesNothingAtStart) {
  NotificationCenter center;
  std::vector<std::int64_t> published;
  env_.setBadgePublisher([&](std::int64_t n) { published.push_back(n); });
  Application app(center);
  EXPECT_TRUE(app.launch({}));
  EXPECT_EQ(published, std::vector<std::int64_t>{});
  // A kept text that is no number reads as no badge.
  ASSERT_TRUE(writeFileAtomically(data_.sandbox().library() / "ApplicationIconBadgeNumber", "junk"));
  // A fresh application has to read the damaged file itself, and its launch must stay as silent as
  // one without a file.
  Application again(center);
  EXPECT_TRUE(again.launch({}));
  EXPECT_EQ(published, std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace platform::uikit
