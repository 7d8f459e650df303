#pragma once
// A root view controller stand-in for bridge tests: a recording engine in
// place of the web view, the real queue, delegate and registry, and a test
// plugin.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Private/RVDCommandDelegateImpl.h"
#include "RuvadoLib/Classes/Public/RVDCommandQueue.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"

namespace platform {
// Readable values in test failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace platform

namespace ruvado_test {

// Records every evaluated script; completes on a later main-loop turn with
// what `answer` says the script evaluates to (null by default), or with the
// error `failure` gives for it.
class RecordingEngine : public RVDWebViewEngineProtocol {
 public:
  RecordingEngine() {
    // Only the address matters: it identifies the web view as a sender.
    webView_ = std::shared_ptr<platform::uikit::View>(token_, reinterpret_cast<platform::uikit::View*>(token_.get()));
  }

  void evaluateJavaScript(std::string script, EvaluateCompletion completion) override {
    platform::Value value;
    std::optional<platform::Error> error;
    {
      std::lock_guard lock(mutex_);
      if (!platform::dispatch::isMainThread()) evaluatedOffMain_ = true;
      scripts_.push_back(script);
      if (answer) value = answer(script);
      if (failure) error = failure(script);
    }
    if (completion) {
      platform::dispatch::main().async(
          [completion = std::move(completion), value, error] { completion(error ? platform::Value() : value, error); });
    }
  }
  std::shared_ptr<platform::uikit::View> engineWebView() const override { return webView_; }

  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  std::size_t scriptCount() const {
    std::lock_guard lock(mutex_);
    return scripts_.size();
  }
  void clearScripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
  }

  // The evaluated scripts with every script that carries the answers of
  // one turn taken apart again: one callback script per answer.
  std::vector<std::string> answerScripts() const {
    static const std::string open = "try{ruvado.require('ruvado/exec').nativeCallback(";
    static const std::string close = "}catch(e){console.log('exception nativeCallback : '+e)}";
    std::vector<std::string> out;
    for (const auto& script : scripts()) {
      std::size_t at = 0;
      while (script.compare(at, open.size(), open) == 0) {
        const std::size_t end = script.find(close, at);
        if (end == std::string::npos) break;
        out.push_back(script.substr(at + 4, end - at - 4));  // without "try{"
        at = end + close.size();
      }
      if (at < script.size()) out.push_back(script.substr(at));
    }
    return out;
  }

  bool evaluatedOffMain() const {
    std::lock_guard lock(mutex_);
    return evaluatedOffMain_;
  }

  std::function<platform::Value(const std::string& script)> answer;
  std::function<std::optional<platform::Error>(const std::string& script)> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
  bool evaluatedOffMain_ = false;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  std::shared_ptr<platform::uikit::View> webView_;
};

class TestHost : public RVDViewControllerHost, public std::enable_shared_from_this<TestHost> {
 public:
  static std::shared_ptr<TestHost> make(const RVDPluginFactory& factory,
                                        std::shared_ptr<platform::dispatch::Clock> clock =
                                            platform::dispatch::Clock::system()) {
    auto host = std::make_shared<TestHost>();
    host->engine = std::make_shared<RecordingEngine>();
    host->queue = std::make_shared<RVDCommandQueue>(host, std::move(clock));
    host->delegate = std::make_shared<RVDCommandDelegateImpl>(host);
    host->registry = std::make_unique<RVDPluginRegistry>(host, factory);
    return host;
  }

  std::shared_ptr<RVDWebViewEngineProtocol> webViewEngine() const override { return engine; }
  std::shared_ptr<RVDCommandQueue> commandQueue() const override { return queue; }
  std::shared_ptr<RVDCommandDelegate> commandDelegate() const override { return delegate; }
  std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view name) override {
    return registry->getCommandInstance(name);
  }
  const platform::Dictionary& settings() const override { return settingsDictionary; }
  std::string wwwFolderName() const override { return www; }

  std::shared_ptr<RecordingEngine> engine;
  std::shared_ptr<RVDCommandQueue> queue;
  std::shared_ptr<RVDCommandDelegateImpl> delegate;
  std::unique_ptr<RVDPluginRegistry> registry;
  platform::Dictionary settingsDictionary;
  std::string www = "www";
};

// A plugin whose actions answer in the ways plugins do.
class EchoPlugin : public RVDPlugin {
 public:
  static std::atomic<int> initializeCount;

  const RVDActionTable& actionTable() const override {
    static const RVDActionTable table = rvdActionTable<EchoPlugin>({
        {"echo", &EchoPlugin::echo},
        {"echoLater", &EchoPlugin::echoLater},
        {"echoInBackground", &EchoPlugin::echoInBackground},
        {"noAnswer", &EchoPlugin::noAnswer},
        {"fail", &EchoPlugin::fail},
        {"double", &EchoPlugin::twice},
        {"answerThenFail", &EchoPlugin::answerThenFail},
    });
    return table;
  }
  void pluginInitialize() override { ++initializeCount; }

  // Answers at once with argument 0 (or "ok").
  void echo(const RVDInvokedUrlCommand& command) {
    ++calls;
    if (onCall) onCall(command);
    auto message = command.argumentAtIndex(0, platform::Value("ok"));
    // Bytes go back the way they came, as an ArrayBuffer.
    auto result = message->isData() ? RVDPluginResult::resultWithStatusMessageAsArrayBuffer(RVDCommandStatus_OK, *message->asData())
                                    : RVDPluginResult(RVDCommandStatus_OK, message);
    commandDelegate()->sendPluginResult(result, command.callbackId());
  }
  // Answers on a later turn of the main loop, from the main thread.
  void echoLater(const RVDInvokedUrlCommand& command) {
    ++calls;
    auto delegate = commandDelegate();
    auto id = command.callbackId();
    platform::dispatch::main().async([delegate, id] {
      delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "later"), id);
    });
  }
  // Answers from the background queue.
  void echoInBackground(const RVDInvokedUrlCommand& command) {
    ++calls;
    auto delegate = commandDelegate();
    auto id = command.callbackId();
    delegate->runInBackground([delegate, id] {
      delegate->sendPluginResult(
          RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "background"), id);
    });
  }
  void noAnswer(const RVDInvokedUrlCommand& command) {
    ++calls;
    if (onCall) onCall(command);
  }
  void fail(const RVDInvokedUrlCommand&) {
    ++calls;
    throw std::runtime_error("plugin failure");
  }

  // Answers twice its argument 0, which must be a number.
  void twice(const RVDInvokedUrlCommand& command) {
    ++calls;
    const double n = command.requiredArgumentAtIndex(0, RVDArgumentClass::Number).doubleValue();
    commandDelegate()->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, 2 * n),
                                        command.callbackId());
  }
  // Answers, then throws: the page must still hear only the answer.
  void answerThenFail(const RVDInvokedUrlCommand& command) {
    ++calls;
    commandDelegate()->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "done"),
                                        command.callbackId());
    throw std::runtime_error("failure after the answer");
  }

  std::atomic<int> calls{0};
  std::function<void(const RVDInvokedUrlCommand&)> onCall;
};

inline std::shared_ptr<EchoPlugin> echo(const std::shared_ptr<TestHost>& host) {
  return std::static_pointer_cast<EchoPlugin>(host->getCommandInstance("echo"));
}

// The callback script the delegate sends for a result.
inline std::string callbackFor(const std::string& id, int status, const std::string& messageJson, int keep = 0) {
  return "ruvado.require('ruvado/exec').nativeCallback('" + id + "'," + std::to_string(status) + "," +
         messageJson + "," + std::to_string(keep) + ", 1)";
}

// What one turn evaluates for several results sent before it: each
// callback script guarded, joined into one script.
inline std::string callbacksOfOneTurn(const std::vector<std::string>& callbacks) {
  std::string joined;
  for (const auto& callback : callbacks) {
    joined += "try{" + callback + "}catch(e){console.log('exception nativeCallback : '+e)}";
  }
  return joined;
}

}  // namespace ruvado_test
