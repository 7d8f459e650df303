/*
 * Checks which connection type the plugin reports to the page for given reachability flags and
 * radio technology, and when it sends that type. A scripted monitor stands in for the system's: a
 * test sets its flags, starts the plugin, then drives it with changes or application
 * notifications. The answers recorded by the plugin test support are compared with expected
 * callback strings. Flags must be set before the plugin starts, since the first type is computed
 * from them.
 */
#include "Plugins/ruvado-plugin-network-information/RVDConnection.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/network/ScriptedReachabilityMonitor.h"
#include "platform/testing/LogCapture.h"
#include "platform/uikit/Application.h"

using namespace ruvado_plugin_test;
namespace net = platform::network;

namespace {

constexpr net::ReachabilityFlags R = net::kReachabilityFlagsReachable;
constexpr net::ReachabilityFlags Required = net::kReachabilityFlagsConnectionRequired;
constexpr net::ReachabilityFlags OnDemand = net::kReachabilityFlagsConnectionOnDemand;
constexpr net::ReachabilityFlags OnTraffic = net::kReachabilityFlagsConnectionOnTraffic;
constexpr net::ReachabilityFlags Intervention = net::kReachabilityFlagsInterventionRequired;
constexpr net::ReachabilityFlags WWAN = net::kReachabilityFlagsIsWWAN;

// Installs the scripted monitor in the test environment and keeps a shared pointer to it, so a
// test can change the flags of the very monitor the plugin was given.
class ConnectionTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    monitor_ = std::make_shared<net::ScriptedReachabilityMonitor>();
    // The factory hands out this one monitor on each call. It has to be in place before start(),
    // or the plugin would not be driven by monitor_.
    env_.setReachabilityMonitorFactory([m = monitor_] { return m; });
  }
  // The plugin as it starts on the current flags.
  std::shared_ptr<RVDConnection> start() {
    usePlugin<RVDConnection>("NetworkStatus", "RVDConnection");
    return plugin<RVDConnection>();
  }
  // The type travels as a JSON string, so the quotes are part of the expected text: the type wifi
  // becomes "wifi" with its quotes.
  static std::string typeAnswer(const std::string& id, const std::string& type) {
    return callbackFor(id, 1, "\"" + type + "\"", 1);
  }
  void post(const char* name) { platform::NotificationCenter::defaultCenter().postNotification(name, nullptr); }

  std::shared_ptr<net::ScriptedReachabilityMonitor> monitor_;
};

// Each row starts the plugin afresh, so the type comes from the initial flags and not from a
// change. Required gives "none" even together with OnDemand or with WWAN and LTE. On WWAN the
// radio technology picks the generation, and an unknown or absent one falls back to "cellular".
TEST_F(ConnectionTest, TypeForEachReachabilityStateAndRadioTechnology) {
  struct Row {
    std::optional<net::ReachabilityFlags> flags;
    std::optional<std::string> radio;
    const char* type;
  } rows[] = {
      {std::nullopt, std::nullopt, "none"},  // flags that cannot be read
      {0, std::nullopt, "none"},
      {Required, std::nullopt, "none"},  // not reachable at all
      {R, std::nullopt, "wifi"},
      {R | Required, std::nullopt, "none"},
      {R | Required | OnDemand, std::nullopt, "none"},
      {R | Required | OnTraffic | Intervention, std::nullopt, "none"},
      {R | WWAN | Required, net::CTRadioAccessTechnologyLTE, "none"},
      {R | WWAN, net::CTRadioAccessTechnologyLTE, "4g"},
      {R | WWAN, net::CTRadioAccessTechnologyHSDPA, "3g"},
      {R | WWAN, net::CTRadioAccessTechnologyWCDMA, "3g"},
      {R | WWAN, net::CTRadioAccessTechnologyCDMA1x, "3g"},
      {R | WWAN, net::CTRadioAccessTechnologyeHRPD, "3g"},
      {R | WWAN, net::CTRadioAccessTechnologyEdge, "2g"},
      {R | WWAN, net::CTRadioAccessTechnologyGPRS, "2g"},
      {R | WWAN, net::CTRadioAccessTechnologyNR, "cellular"},
      {R | WWAN, std::string("SomethingNew"), "cellular"},
      {R | WWAN, std::nullopt, "cellular"},
  };
  int n = 0;
  for (const auto& row : rows) {
    monitor_->setFlags(row.flags);
    monitor_->setRadioAccessTechnology(row.radio);
    auto connection = start();
    // A new callback id per row, NetworkStatus1, NetworkStatus2 and so on, keeps an answer left
    // from the row before from passing as this row's.
    const std::string id = "NetworkStatus" + std::to_string(++n);
    call(id, "getConnectionInfo");
    EXPECT_EQ(lastAnswer(), typeAnswer(id, row.type)) << "row " << n;
  }
}

// The bare status is more lenient than the type sent to the page: R | Required | OnDemand is
// ReachableViaWiFi here but "none" in the table above. Adding Intervention turns it back to
// NotReachable, while WWAN outweighs Required as long as R is set.
TEST(ReachabilityStatus, FromFlags) {
  struct Row {
    net::ReachabilityFlags flags;
    RVDReachabilityStatus status;
  } rows[] = {
      {0, NotReachable},
      {R, ReachableViaWiFi},
      {R | Required, NotReachable},
      {R | Required | OnDemand, ReachableViaWiFi},
      {R | Required | OnTraffic, ReachableViaWiFi},
      {R | Required | OnDemand | Intervention, NotReachable},
      {R | WWAN, ReachableViaWWAN},
      {R | Required | WWAN, ReachableViaWWAN},
      {WWAN, NotReachable},
  };
  for (const auto& row : rows)
    EXPECT_EQ(RVDReachability::networkStatusForFlags(row.flags), row.status) << std::hex << row.flags;
}

TEST_F(ConnectionTest, ChangesGoOnceToTheLatestCallbackAndOnlyWhenTheTypeChanges) {
  monitor_->setFlags(R);
  auto connection = start();
  EXPECT_TRUE(monitor_->isNotifying());
  call("NetworkStatus1", "getConnectionInfo");
  monitor_->change(R);  // the same type: nothing is sent
  // The radio technology is set before the flags change, because the type is worked out while the
  // change is handled; the other order would not give "4g" here.
  monitor_->setRadioAccessTechnology(net::CTRadioAccessTechnologyLTE);
  monitor_->change(R | WWAN);
  // This call is answered at once with the current type and takes over as the callback for later
  // changes, so the "none" below goes to NetworkStatus2.
  call("NetworkStatus2", "getConnectionInfo");
  monitor_->change(0);
  EXPECT_EQ(answers(4), (std::vector<std::string>{
                            typeAnswer("NetworkStatus1", "wifi"),
                            typeAnswer("NetworkStatus1", "4g"),
                            typeAnswer("NetworkStatus2", "4g"),
                            typeAnswer("NetworkStatus2", "none"),
                        }));
}

// The plugin stops its notifier on entering the background and starts it again before returning to
// the foreground, where it compares the fresh type with the last one.
TEST_F(ConnectionTest, NothingIsSentInTheBackgroundAndTheTypeIsComputedAgainOnReturn) {
  monitor_->setFlags(R);
  auto connection = start();
  call("NetworkStatus1", "getConnectionInfo");
  post(platform::uikit::UIApplicationDidEnterBackgroundNotification);
  EXPECT_FALSE(monitor_->isNotifying());
  monitor_->change(0);  // unnoticed while stopped
  EXPECT_EQ(answerCount(), 1u);

  // Back with the same type as before: nothing to send.
  monitor_->setFlags(R);
  post(platform::uikit::UIApplicationWillEnterForegroundNotification);
  EXPECT_TRUE(monitor_->isNotifying());
  EXPECT_EQ(answerCount(), 1u);

  // Back with another type: it is sent.
  post(platform::uikit::UIApplicationDidEnterBackgroundNotification);
  monitor_->setFlags(R | Required);
  post(platform::uikit::UIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(answers(2), (std::vector<std::string>{typeAnswer("NetworkStatus1", "wifi"),
                                                   typeAnswer("NetworkStatus1", "none")}));
}

// The plugin starts with "none" and moves to "wifi" while no callback id is known yet. The stored
// type is updated all the same, so the later question gets the new value.
TEST_F(ConnectionTest, AChangeBeforeThePageAsksIsKeptAndItsAnswerRefused) {
  monitor_->setFlags(0);
  auto connection = start();
  platform::testing::LogCapture log;
  monitor_->change(R);
  EXPECT_EQ(connection->connectionType(), "wifi");
  EXPECT_EQ(answerCount(), 0u);
  EXPECT_TRUE(log.contains("Invalid callback id received by sendPluginResult"));
  call("NetworkStatus1", "getConnectionInfo");
  EXPECT_EQ(lastAnswer(), typeAnswer("NetworkStatus1", "wifi"));
}

// With a failing notifier the change to 0 goes unseen, and getConnectionInfo answers from the
// stored type without reading the flags again.
TEST_F(ConnectionTest, WithoutAWorkingNotifierTheTypeIsReadOnceAtStart) {
  monitor_->setFlags(R);
  monitor_->setNotifierFails(true);
  auto connection = start();
  monitor_->change(0);
  call("NetworkStatus1", "getConnectionInfo");
  EXPECT_EQ(lastAnswer(), typeAnswer("NetworkStatus1", "wifi"));
}

}  // namespace
