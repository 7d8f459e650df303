#pragma once
// A bundle folder with an Info.plist and a store receipt, the install's
// identifier for vendor, and the receipt scanner's last monitor message.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempSandbox.h"

namespace measurement::test {

inline constexpr const char* kDevice = "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8";
inline constexpr const char* kOtherDevice = "0F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8";

// The receipt messages are sampled, not printed: a monitor whose sample
// always takes the latest message shows the last one logged.
class ReceiptLog {
 public:
  ReceiptLog() {
    VAZMonitor::Dependencies deps;
    deps.monitorDefaults = std::make_shared<MemoryConfigStore>();
    deps.standardDefaults = std::make_shared<MemoryConfigStore>();
    deps.queue = queue_;
    deps.clock = queue_->clock();
    deps.logger = std::make_shared<RecordingLogger>();
    deps.uniformRandom = [](std::uint32_t) { return 0u; };
    monitor_ = VAZMonitor::create(kVAZLibraryVersion, std::move(deps));
    queue_->runUntilIdle();
    VAZMeasurementLocator::setMonitorForTesting(monitor_);
  }
  ~ReceiptLog() { VAZMeasurementLocator::setMonitorForTesting(nullptr); }

  // The message (with its contexts) logged last since the previous call;
  // "" when none was.
  std::string last() {
    queue_->runUntilIdle();
    queue_->clock()->advance(1);
    auto sample = monitor_->monitoringDataForDispatchWithSamplePeriod(0, 0);
    if (!sample) return "";
    const std::string marker = "W_" + std::to_string(kVAZLibraryVersion) + ":";
    const auto at = sample->find(marker);
    return at == std::string::npos ? *sample : sample->substr(at + marker.size());
  }

 private:
  std::shared_ptr<platform::dispatch::ManualExecutor> queue_ = std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<VAZMonitor> monitor_;
};

class ReceiptBundle {
 public:
  explicit ReceiptBundle(std::string bundleIdentifier = "com.example.shop", std::string version = "42") {
    platform::Dictionary info{{"CFBundleIdentifier", platform::Value(bundleIdentifier)},
                              {"CFBundleVersion", platform::Value(version)}};
    platform::plist::writeFile(platform::Value(info), root() / "Info.plist");
    std::filesystem::create_directories(root() / "StoreKit");
  }
  const std::filesystem::path& root() const { return folder_.path(); }

  void writeReceipt(const platform::Data& bytes, const char* name = "receipt") const {
    std::ofstream(root() / "StoreKit" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void removeReceipt() const { std::filesystem::remove(root() / "StoreKit" / "receipt"); }

  VAZReceiptEnvironment environment(std::optional<std::string> device = std::string(kDevice)) const {
    return VAZReceiptEnvironment{platform::Bundle(root()), std::move(device)};
  }

 private:
  platform::testing::TempSandbox folder_;
};

// Sets the host facts for the life of the object.
class HostFactsScope {
 public:
  explicit HostFactsScope(VAZHostFacts facts) : saved_(VAZHostFacts::current()) { VAZHostFacts::setCurrent(facts); }
  ~HostFactsScope() { VAZHostFacts::setCurrent(saved_); }

 private:
  VAZHostFacts saved_;
};

}  // namespace measurement::test
