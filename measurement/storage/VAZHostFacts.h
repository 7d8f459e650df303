#pragma once
// Facts of the device the engine would read from the phone, which this host
// cannot answer truthfully: the platform version its version gates compare
// (and that bundles report as the OS version), and how the app was
// installed. They are set by the embedding application or a test; the
// defaults describe a device install of a current platform version, not
// from the store. The processor architecture never decides them.

#include <optional>
#include <string>

namespace measurement {

struct VAZHostFacts {
  // The emulated platform version ("major.minor").
  std::string platformVersion = "17.4";
  // Running on a simulator rather than a device.
  bool simulator = false;
  // Installed from the App Store; when absent, decided from the bundle (a
  // store signature folder).
  std::optional<bool> fromAppStore;

  static VAZHostFacts current();
  static void setCurrent(VAZHostFacts facts);
  // The platform version's leading number compared with `major` (14 for
  // "14.0 or above").
  static bool platformVersionAtLeast(int major, int minor = 0);
};

}  // namespace measurement
