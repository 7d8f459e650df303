#pragma once
// The plugin with local services of its own: crash reporting, remote
// config, performance, functions and installations built in the test's
// sandbox on a fake clock and a manual queue, the remote ones reaching a
// loopback server. Answers that come from a service's completion are
// waited for by pumping that queue and the main loop together.

#include <chrono>
#include <memory>
#include <string>

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/services/VOVCrashReporting.h"
#include "platform/services/VOVFunctions.h"
#include "platform/services/VOVInstallations.h"
#include "platform/services/VOVPerformance.h"
#include "platform/services/VOVRemoteConfig.h"
#include "platform/services/tests/support/ServicesTestSupport.h"
#include "platform/testing/LoopbackHttpServer.h"

namespace zidediri_test {

class ZidediriServicesTest : public ZidediriTest {
 protected:
  void SetUp() override {
    ZidediriTest::SetUp();
    server_ = std::make_unique<platform::testing::LoopbackHttpServer>();
    useServices();
  }
  void TearDown() override {
    services::VOVCrashReporting::setCrashReporting(nullptr);
    services::VOVRemoteConfig::setRemoteConfig(nullptr);
    services::VOVPerformance::setSharedInstance(nullptr);
    services::VOVFunctions::setFunctions(nullptr);
    services::VOVInstallations::setInstallations(nullptr);
    ZidediriTest::TearDown();
    services_.queue->runUntilIdle();
    server_.reset();
  }

  services::VOVServiceContext context(const std::string& folder) {
    auto c = services_.context(folder, http_, server_->url());
    // The plugin listens on the process's centre.
    c.notificationCenter = &platform::NotificationCenter::defaultCenter();
    return c;
  }

  // Builds every service again from what its folder holds, as the next
  // launch of the application would.
  void useServices() {
    crash_ = std::make_shared<services::VOVCrashReporting>(context("ZidediriCrashReporting"));
    services::VOVCrashReporting::setCrashReporting(crash_);
    remoteConfig_ = std::make_shared<services::VOVRemoteConfig>(context("ZidediriRemoteConfig"));
    services::VOVRemoteConfig::setRemoteConfig(remoteConfig_);
    performance_ = std::make_shared<services::VOVPerformance>(context("ZidediriPerformance"));
    services::VOVPerformance::setSharedInstance(performance_);
    services::VOVFunctions::setFunctions(std::make_shared<services::VOVFunctions>(context("ZidediriFunctions")));
    installations_ = std::make_shared<services::VOVInstallations>(context("ZidediriInstallations"));
    services::VOVInstallations::setInstallations(installations_);
  }

  // The answer to the call, once it came (pumping the services' queue).
  std::string awaitAnswer(const std::string& id, double seconds = 10) {
    std::string found;
    auto answered = [&] {
      for (const auto& a : host_->engine->answerScripts()) {
        if (a.find("nativeCallback('" + id + "'") != std::string::npos) {
          found = a;
          return true;
        }
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
      services_.queue->runUntilIdle();
      platform::dispatch::runUntil(answered, 0.005);
    }
    return found.empty() ? "no answer to " + id : found;
  }

  // Calls the action and answers its answer.
  std::string ask(const std::string& id, const std::string& action, platform::Array arguments = {}) {
    call(id, action, std::move(arguments));
    return awaitAnswer(id);
  }

  services::testing::ServiceFixture services_;
  std::unique_ptr<platform::testing::LoopbackHttpServer> server_;
  std::shared_ptr<platform::network::HttpClient> http_ = std::make_shared<platform::network::CurlHttpClient>();
  std::shared_ptr<services::VOVCrashReporting> crash_;
  std::shared_ptr<services::VOVRemoteConfig> remoteConfig_;
  std::shared_ptr<services::VOVPerformance> performance_;
  std::shared_ptr<services::VOVInstallations> installations_;
};

}  // namespace zidediri_test
