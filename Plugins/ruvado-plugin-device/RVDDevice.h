#pragma once
// Facts about the device, its system and this installation, for the page:
// one action, getDeviceInfo, answering the eight-key dictionary.

#include <string>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "platform/foundation/Value.h"

namespace platform::uikit {
class Device;
}

class RVDDevice : public RVDPlugin {
 public:
  RVDDevice();
  // A plugin describing another device (tests).
  explicit RVDDevice(platform::uikit::Device& device);

  const RVDActionTable& actionTable() const override;

  void getDeviceInfo(const RVDInvokedUrlCommand& command);

  // The dictionary getDeviceInfo answers; nullopt when the installation
  // has no identifier and none can be made now.
  std::optional<platform::Dictionary> deviceProperties();
  // The identifier kept under "RVDUUID" in the standard user defaults,
  // made from the device's vendor identifier when absent.
  std::optional<std::string> uniqueAppInstanceIdentifier(platform::uikit::Device& device);
  static std::string ruvadoVersion();
  bool isVirtual() const;
  bool isiOSAppOnMac() const { return false; }

 private:
  platform::uikit::Device& device_;
};
