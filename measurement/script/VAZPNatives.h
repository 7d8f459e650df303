#pragma once
// The natives and modules a program reaches through require: the module
// cache itself, the platform version, the logger with its silent and
// unmonitored forms, the server key-value settings and the application
// metadata. (Rule registration, event creation and the event object live
// with the host, VAZPEventNativeFunctions.h.)

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/script/VAZPDynamicProvider.h"
#include "measurement/script/VAZPFunctionValue.h"
#include "platform/foundation/Value.h"

namespace measurement {

class VAZMonitor;
enum class VAZMonitorLevel : std::int64_t;

inline constexpr const char* VAZPEModuleRegisterCallback = "internal.registerCallback";
inline constexpr const char* VAZPEModuleEventLogger = "internal.eventLogger";
inline constexpr const char* VAZPEModuleLogger = "internal.logger";
inline constexpr const char* VAZPEModulePlatform = "internal.platform";
inline constexpr const char* VAZPEModuleRemoteConfig = "internal.remoteConfig";
inline constexpr const char* VAZPEModuleAppMetadata = "internal.appMetadata";

// Where the log natives write.
class VAZPLoggerDelegate {
 public:
  virtual ~VAZPLoggerDelegate() = default;
  virtual void logWithLevel(std::int64_t level, const std::string& message, const std::vector<std::string>& context,
                            bool silent, bool monitored) = 0;
};

// The logger over the measurement monitor (message code 24005).
class VAZPixieLogger final : public VAZPLoggerDelegate {
 public:
  static constexpr std::int64_t kMessageCode = 24005;
  explicit VAZPixieLogger(std::shared_ptr<VAZMonitor> monitor) : monitor_(std::move(monitor)) {}
  void logWithLevel(std::int64_t level, const std::string& message, const std::vector<std::string>& context,
                    bool silent, bool monitored) override;
  // The monitor level of a script level.
  static VAZMonitorLevel monitorLevel(std::int64_t level, bool silent, bool monitored);

 private:
  std::shared_ptr<VAZMonitor> monitor_;
};

// require(name): the module of that name, made once per runtime.
class VAZPRequire final : public VAZPFunctionValue {
 public:
  VAZPRequire(VAZPHeap& heap, const VAZPDynamicProvider* provider);
  VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) override;
  void traverse(Visitor visit, void* state) const override;
  void clearReferences() override;

 private:
  const VAZPDynamicProvider* provider_;
  std::map<std::string, VAZPValue, std::less<>> modules_;
};

// A module whose methods are its properties; calling it does nothing.
class VAZPNativeModule : public VAZPFunctionValue {
 public:
  VAZPNativeModule(VAZPHeap& heap, std::u16string name) : VAZPFunctionValue(heap, std::move(name)) {}
  VAZPValue invokeWithArguments(VAZPContext&, VAZPArgs, VAZPScope*) override { return VAZPValue(); }
};

// "internal.platform" with getVersion.
class VAZPRuntimePlatform final : public VAZPNativeModule {
 public:
  explicit VAZPRuntimePlatform(VAZPHeap& heap);
};

// "internal.logger": log, silent.log, unmonitored.log.
class VAZPMessageLogger final : public VAZPNativeModule {
 public:
  VAZPMessageLogger(VAZPHeap& heap, std::shared_ptr<VAZPLoggerDelegate> logger);
};

// log([level,] message[, context ...]).
class VAZPFunctionLog final : public VAZPFunctionValue {
 public:
  VAZPFunctionLog(VAZPHeap& heap, bool silent, bool monitored, std::shared_ptr<VAZPLoggerDelegate> logger)
      : VAZPFunctionValue(heap, u"log"), silent_(silent), monitored_(monitored), logger_(std::move(logger)) {}
  VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) override;

 private:
  bool silent_;
  bool monitored_;
  std::shared_ptr<VAZPLoggerDelegate> logger_;
};

// A named module with getValue(key, default) over the getter.
class VAZPKeyValueStore final : public VAZPFunctionValue {
 public:
  using Getter = std::function<std::optional<std::string>(const std::string& key)>;
  VAZPKeyValueStore(VAZPHeap& heap, std::u16string name, Getter getter);
};

// A named module whose call gives the provider's host value.
class VAZPObjectProvider final : public VAZPFunctionValue {
 public:
  using Provider = std::function<std::optional<platform::Value>()>;
  VAZPObjectProvider(VAZPHeap& heap, std::u16string name, Provider provider)
      : VAZPFunctionValue(heap, std::move(name)), provider_(std::move(provider)) {}
  VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) override;

 private:
  Provider provider_;
};

}  // namespace measurement
