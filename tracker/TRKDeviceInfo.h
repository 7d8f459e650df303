#pragma once
// The device facts hits carry: model, system, languages, region and screen.
// One process-wide provider answers them; the default reads this machine
// (uname, the locale environment, the first connected display) and tests
// install their own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tracker {

struct TRKScreen {
  double boundsWidth = 0;   // points, as the screen is held
  double boundsHeight = 0;
  // Pixels, always in portrait orientation, when the screen reports them.
  std::optional<double> nativeWidth;
  std::optional<double> nativeHeight;
};

struct TRKDeviceInfo {
  std::string model;          // the device's model name (user agent)
  std::string machine;        // the hardware model string ("&dm")
  std::string systemName;
  std::string systemVersion;
  std::vector<std::string> preferredLanguages;  // such as "en-US", most preferred first
  std::optional<std::string> countryCode;       // the region of the current locale, such as "US"
  std::optional<TRKScreen> screen;              // none without a display

  // The facts of this machine.
  static TRKDeviceInfo readFromSystem();

  // The current facts: read once from the provider and kept.
  static std::shared_ptr<const TRKDeviceInfo> current();
  // Replaces the provider (an empty one restores the default); the next
  // current() asks it again.
  static void setProvider(std::function<TRKDeviceInfo()> provider);
};

}  // namespace tracker
