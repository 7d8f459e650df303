/*
 * Answers the page's request for device facts by gathering them from a platform Device and sending
 * them as one dictionary. The identifier is settled first, from the user defaults or else from the
 * device's vendor identifier, and without one the whole request is answered as an error. The
 * device is held by reference, so it has to outlive the plugin.
 */
#include "Plugins/ruvado-plugin-device/RVDDevice.h"

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"

namespace {
// Changing this key would orphan the stored value, and existing installations would be given a new
// identifier.
constexpr const char* kUUIDKey = "RVDUUID";
}

RVDDevice::RVDDevice() : device_(platform::uikit::Device::currentDevice()) {}

RVDDevice::RVDDevice(platform::uikit::Device& device) : device_(device) {}

const RVDActionTable& RVDDevice::actionTable() const {
  static const RVDActionTable table = rvdActionTable<RVDDevice>({{"getDeviceInfo", &RVDDevice::getDeviceInfo}});
  return table;
}

void RVDDevice::getDeviceInfo(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  // Without a delegate there is nowhere to send an answer, so nothing is read or stored either.
  if (!delegate) return;
  auto properties = deviceProperties();
  if (!properties) {
    // No identifier to hand out: an answer with a hole in it would be
    // taken for a device without one.
    delegate->sendPluginResult(
        RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "No device identifier is available"),
        command.callbackId());
    return;
  }
  delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, *properties),
                             command.callbackId());
}

std::optional<platform::Dictionary> RVDDevice::deviceProperties() {
  auto uuid = uniqueAppInstanceIdentifier(device_);
  if (!uuid) return std::nullopt;
  return platform::Dictionary{
      {"manufacturer", platform::Value(device_.manufacturer())},
      {"model", platform::Value(device_.modelVersion())},
      {"platform", platform::Value(device_.systemName())},
      {"version", platform::Value(device_.systemVersion())},
      {"uuid", platform::Value(*uuid)},
      {"ruvado", platform::Value(ruvadoVersion())},
      {"isVirtual", platform::Value(isVirtual())},
      {"isiOSAppOnMac", platform::Value(isiOSAppOnMac())},
  };
}

std::optional<std::string> RVDDevice::uniqueAppInstanceIdentifier(platform::uikit::Device& device) {
  auto defaults = platform::UserDefaults::standard();
  // Whatever is kept wins, in whatever form it was kept.
  if (auto kept = defaults->stringForKey(kUUIDKey)) return kept;
  auto made = device.identifierForVendor();
  if (!made) {
    platform::logLine("RVDDevice: the device has no vendor identifier yet");
    return std::nullopt;
  }
  // Stored before it is returned, so later calls take the branch above and give the same
  // identifier even if the vendor identifier changes. A failed attempt stores nothing, and the
  // next call tries again.
  defaults->setObject(platform::Value(*made), kUUIDKey);
  defaults->synchronize();
  return made;
}

std::string RVDDevice::ruvadoVersion() { return platform::format("%d.%d.%d", 7, 0, 1); }

bool RVDDevice::isVirtual() const { return device_.isVirtual(); }
