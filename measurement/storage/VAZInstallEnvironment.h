#pragma once
// How and where the app runs: the install kind and the device fields of
// every upload bundle.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Sandbox.h"

namespace measurement {

// Device values of the utilities library.
class VULAppEnvironmentUtil {
 public:
  static std::string deviceModel();    // the machine name, e.g. "x86_64"
  static std::string systemVersion();  // the emulated platform version (VAZHostFacts)
  // Installed from the App Store (the same answer as VAZAEU::isFAS).
  static bool isFromAppStore();
};

class VAZAEU {
 public:
  // The bundle's store receipt (StoreKit/sandboxReceipt when that exists,
  // else StoreKit/receipt), unless the Info.plist sets
  // "ZidediriAppStoreReceiptURLCheckEnabled" to NO.
  static std::optional<std::filesystem::path> appStoreRURL(const platform::Bundle& bundle = platform::Bundle::main());
  // A sandbox or test-flight receipt.
  static bool isASRS(const platform::Bundle& bundle = platform::Bundle::main());
  // A simulator (VAZHostFacts; the processor never decides it).
  static bool isNOD();
  static std::string deviceModel() { return VULAppEnvironmentUtil::deviceModel(); }
  static std::string systemVersion() { return VULAppEnvironmentUtil::systemVersion(); }
  // Running in an app extension.
  static bool isAEX(const platform::Bundle& bundle = platform::Bundle::main());
  // Installed from the App Store.
  static bool isFAS(const platform::Bundle& bundle = platform::Bundle::main());
  // Whether the main executable is store-encrypted. Executables of this
  // platform carry no store encryption, so this answers false.
  static bool isExecutableEncrypted();
};

class VAZEnvironmentInfo {
 public:
  static VAZEnvironmentInfo& sharedInstance();
  // Computed once; an empty model is logged (14000).
  const std::string& deviceModel();
  std::string deviceOSVersion() const { return VULAppEnvironmentUtil::systemVersion(); }
  // The first preferred language, lower-cased ("en-us"); nullopt (logged,
  // 14001) when none is set.
  std::optional<std::string> userDefaultLanguage() const;
  // The local zone's offset from GMT in minutes, truncated toward zero.
  std::int32_t timeZoneOffsetMinutes() const;

 private:
  std::once_flag once_;
  std::string deviceModel_;
};

}  // namespace measurement
