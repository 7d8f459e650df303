/*
 * Tests how the measurement host is chosen and how requests report back to their caller. One test
 * reads the host and URL base with and without an environment variable, one posts over a loopback
 * server and waits for a handler on a serial queue, and one replays a failure through a scripted
 * client and an executor drained by hand. The environment variable is shared by the whole process,
 * so these tests must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "measurement/storage/VULNetwork.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"

using namespace measurement;
using platform::Data;
namespace net = platform::network;

namespace {

// Overrides must not be nested: the destructor unsets the variable and does not bring back an
// earlier value.
class HostOverride {
 public:
  explicit HostOverride(const std::string& value) { ::setenv(kVAZMeasurementHostEnvironmentVariable, value.c_str(), 1); }
  ~HostOverride() { ::unsetenv(kVAZMeasurementHostEnvironmentVariable); }
};

TEST(MeasurementHost, ConstantAndOverride) {
  ::unsetenv(kVAZMeasurementHostEnvironmentVariable);
  // The variable is cleared first, as one inherited from the shell would replace the constant.
  EXPECT_EQ(VAZMeasurementHost(), kVAZMeasurementHost);
  EXPECT_EQ(VAZMeasurementURLBase(), std::string("https://") + kVAZMeasurementHost);
  {
    // An explicit scheme survives in the URL base, while the host loses both the scheme and the
    // trailing slash.
    HostOverride host("http://127.0.0.1:8080/");
    EXPECT_EQ(VAZMeasurementHost(), "127.0.0.1:8080");
    EXPECT_EQ(VAZMeasurementURLBase(), "http://127.0.0.1:8080");
  }
  // With no scheme in the override, the base gets https, as the constant host does.
  HostOverride bare("staging.example.test");
  EXPECT_EQ(VAZMeasurementURLBase(), "https://staging.example.test");
}

TEST(VULNetwork, PostToTheOverriddenHostAnswersOnTheCallersQueue) {
  platform::testing::LoopbackHttpServer server;
  server.enqueue({204, {}, "", 0.2});
  // Must come before the network object and the URL are built, since both read the override.
  HostOverride host(server.url());
  VULNetwork network(VAZMeasurementHost());
  EXPECT_TRUE(network.isNetworkConnected());
  auto queue = platform::dispatch::SerialQueue::create("VAZMeasurementWorkerQueue");
  std::mutex mutex;
  std::condition_variable done;
  // Zero means no answer yet. The handler stores the status code, or -1 without a response, so
  // either outcome ends the wait.
  int status = 0;
  bool onQueue = false;
  std::string id = network.postURL(VAZMeasurementURLBase() + "/a", {{"Content-Type", "application/octet-stream"}}, Data{1, 2, 3}, queue,
                                   false, [&](auto response, Data, auto) {
                                     std::lock_guard lock(mutex);
                                     status = response ? response->statusCode : -1;
                                     onQueue = queue->isCurrent();
                                     done.notify_all();
                                   });
  EXPECT_FALSE(id.empty());
  EXPECT_TRUE(network.hasUploadInProgress());
  {
    std::unique_lock lock(mutex);
    // The predicate covers a handler that finished before the wait began. The time limit turns a
    // lost reply into a failed status check, not a hang.
    done.wait_for(lock, std::chrono::seconds(10), [&] { return status != 0; });
  }
  EXPECT_EQ(status, kVULNetworkHTTPStatusNoContent);
  EXPECT_TRUE(onQueue);
  // The waiter can wake before the handler has returned, so this needs the upload to be cleared
  // before the handler is called.
  EXPECT_FALSE(network.hasUploadInProgress());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/a");
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/octet-stream");
}

// Has no lock, so the callbacks must arrive on the test's own thread.
struct Listener : VULNetworkReachabilityDelegate, VULNetworkLoggerDelegate {
  int changes = 0;
  std::vector<std::string> messages;
  void reachabilityDidChange() override { ++changes; }
  void VULNetwork_logWithLevel(int, std::int64_t, const std::string& message, const VAZLogContexts&) override {
    messages.push_back(message);
  }
};

TEST(VULNetwork, FailuresAreLoggedAndReachabilityChangesReported) {
  auto client = std::make_shared<net::ScriptedHttpClient>();
  client->enqueue({0, {}, {}, platform::Error{net::kNetworkErrorDomain, net::kNetworkErrorCannotConnect, "down", {}}, 0});
  auto queue = std::make_shared<platform::dispatch::ManualExecutor>();
  VULNetwork network("measurement.vevuzo.com", client);
  auto listener = std::make_shared<Listener>();
  // Forced before the delegate is attached, so only the later switch to false is counted as a
  // change.
  network.reachability().setForcedForTesting(true);
  network.setReachabilityDelegate(listener);
  network.setLoggerDelegate(listener);
  network.setTimeoutInterval(12);
  network.reachability().setForcedForTesting(false);
  std::optional<platform::Error> seen;
  network.getURL("https://measurement.vevuzo.com/config/app/x", {}, queue, false,
                 [&](auto, Data, auto error) { seen = error; });
  // The handler waits in the executor until this call, so nothing may read the error earlier.
  queue->runUntilIdle();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, net::kNetworkErrorCannotConnect);
  EXPECT_EQ(listener->changes, 1);
  ASSERT_EQ(listener->messages.size(), 1u);
  EXPECT_EQ(client->requests()[0].timeoutSeconds, 12);
  // A refused request is reported at once by an empty id, and nothing may stay marked as in
  // progress.
  client->setRefuseRequests(true);
  EXPECT_EQ(network.getURL("https://x/", {}, queue, false, [](auto, auto, auto) {}), "");
  EXPECT_FALSE(network.hasUploadInProgress());
}

}  // namespace
