#pragma once
// A plugin on the bridge test fixture: the real command queue and command
// delegate, a recording engine that keeps every callback script the page
// would receive, and a fresh sandbox and bundle for each test.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "RuvadoLib/tests/support/BridgeFixture.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

namespace ruvado_plugin_test {

using ruvado_test::callbackFor;

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bundle());
    env_.setSandbox(data_.sandbox());
    env_.setMainBundle(platform::Bundle(bundle()));
    platform::UserDefaults::resetSharedSuites();
  }

  void TearDown() override {
    host_.reset();
    platform::dispatch::runUntilIdle();
    platform::UserDefaults::resetSharedSuites();
  }

  // A host whose config maps `service` to the plugin class P.
  template <class P>
  void usePlugin(const std::string& service, const std::string& className) {
    factory_.registerClass<P>(className);
    host_ = ruvado_test::TestHost::make(factory_);
    host_->registry->setPluginsMap({{platform::asciiLowercase(service), className}});
    service_ = service;
  }

  // The plugin object the page's calls reach.
  template <class P>
  std::shared_ptr<P> plugin() {
    return std::static_pointer_cast<P>(host_->getCommandInstance(service_));
  }

  void call(const std::string& callbackId, const std::string& action, platform::Array arguments = {}) {
    EXPECT_TRUE(host_->queue->execute(RVDInvokedUrlCommand(std::move(arguments), callbackId, service_, action)))
        << action;
  }

  // The callback scripts sent so far, one per answer, once there are at
  // least n of them (or after the timeout, for the test to report).
  std::vector<std::string> answers(std::size_t n = 1) {
    platform::dispatch::runUntil([&] { return host_->engine->answerScripts().size() >= n; }, 5);
    platform::dispatch::runUntilIdle();
    return host_->engine->answerScripts();
  }
  std::string lastAnswer() {
    auto all = answers(1);
    return all.empty() ? std::string() : all.back();
  }
  std::size_t answerCount() {
    platform::dispatch::runUntilIdle();
    return host_->engine->answerScripts().size();
  }

  // A call with an argument of the wrong kind, and the text that names it
  // and the kind expected.
  struct WrongKind {
    const char* name;
    const char* action;
    platform::Array arguments;
    std::string message;
  };
  // Calls each row's action; the page must hear exactly one answer,
  // JSON_EXCEPTION (8) with the row's text, and the log must say the same.
  void expectWrongKindsAnswered(const std::vector<WrongKind>& rows) {
    for (const auto& row : rows) {
      platform::testing::LogCapture log;
      const std::size_t before = answerCount();
      const std::string id = service_ + "Wrong" + std::to_string(before + 1);
      call(id, row.action, row.arguments);
      auto all = answers(before + 1);
      ASSERT_EQ(all.size(), before + 1) << row.name << ": one answer";
      EXPECT_EQ(all.back(), callbackFor(id, 8, "\"" + row.message + "\"")) << row.name;
      EXPECT_EQ(log.count("ERROR: Method '" + std::string(row.action) + ":' of Plugin '" + service_ +
                          "' threw: " + row.message),
                1u)
          << row.name;
    }
  }

  std::filesystem::path bundle() const { return data_.path() / "bundle"; }

  platform::testing::TempSandbox data_;
  // The test's sandbox and bundle; tests put what else they replace here.
  platform::testing::ScopedEnvironment env_;
  RVDPluginFactory factory_;
  std::shared_ptr<ruvado_test::TestHost> host_;
  std::string service_;
};

}  // namespace ruvado_plugin_test
