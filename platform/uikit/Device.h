#pragma once
// Facts about the machine the application runs on, read from the host:
// the maker and model from the firmware tables (/sys/class/dmi/id, the
// kernel's machine name when they are missing), the system's name and
// version (/etc/os-release), whether it is a virtual machine, and a
// per-process identifier for this application's vendor.
//
// Every file is read below a root folder ("/" for the real machine), so
// that tests can stand in a host of their own.

#include <filesystem>
#include <optional>
#include <string>

namespace platform::uikit {

class Device {
 public:
  explicit Device(std::filesystem::path root = "/");

  static Device& currentDevice();

  // The firmware's system vendor; "Linux" when the firmware names none.
  std::string manufacturer() const;
  // The firmware's product name, else the kernel's machine name (uname -m).
  std::string modelVersion() const;
  // "Linux".
  std::string systemName() const { return "Linux"; }
  // VERSION_ID of os-release, else the kernel release.
  std::string systemVersion() const;
  // True when the firmware names a hypervisor's machine or the processor
  // reports running under a hypervisor.
  bool isVirtual() const;
  // A random identifier (upper-case 8-4-4-4-12 form) made once per Device
  // object. It is not derived from the machine id, which must not leak.
  std::optional<std::string> identifierForVendor() const;

 private:
  std::string dmi(const char* field) const;

  std::filesystem::path root_;
  std::string identifier_;
};

}  // namespace platform::uikit
