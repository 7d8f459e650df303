/*
 * Describes the machine from text files under root_, falling back to uname(), which reports the
 * running kernel whatever root_ is. An empty string from dmi() means no value and moves the
 * callers on to their next source.
 */
#include "platform/uikit/Device.h"

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include "platform/foundation/Ascii.h"

namespace platform::uikit {

namespace {

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  // base() points just past the last non-space character. An all-space string is already empty by
  // now.
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::string lower(const std::string& s) { return platform::asciiLowercase(s); }

// The value of KEY=value in an os-release file, unquoted.
std::optional<std::string> osReleaseValue(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Including the "=" keeps a longer key with the same start from matching. The first match
    // wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = trim(line.substr(key.size() + 1));
    // The length check stops a lone quote from counting as both ends. VERSION_ID="24.04" gives
    // 24.04.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

// The identifier is random per Device object, so it lasts only as long as the object and differs
// in the next process.
Device::Device(std::filesystem::path root) : root_(std::move(root)) {
  char* uuid = g_uuid_string_random();
  identifier_ = platform::asciiUppercase(uuid);
  g_free(uuid);
}

Device& Device::currentDevice() {
  static Device* device = new Device();  // lives for the whole process
  return *device;
}

// An unreadable file leaves the line empty.
std::string Device::dmi(const char* field) const {
  std::ifstream in(root_ / "sys/class/dmi/id" / field);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

std::string Device::manufacturer() const {
  std::string vendor = dmi("sys_vendor");
  return vendor.empty() ? systemName() : vendor;
}

std::string Device::modelVersion() const {
  std::string product = dmi("product_name");
  if (!product.empty()) return product;
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.machine) : std::string();
}

std::string Device::systemVersion() const {
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    // A file with a missing or empty VERSION_ID passes the search to the next one, then to the
    // kernel release.
    if (auto version = osReleaseValue(root_ / file, "VERSION_ID"); version && !version->empty()) return *version;
  }
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.release) : std::string();
}

bool Device::isVirtual() const {
  static const std::array<const char*, 10> hypervisors = {
      "qemu", "kvm", "virtualbox", "vmware", "xen", "bochs", "parallels", "virtual machine", "cloud hypervisor", "bhyve"};
  const std::string firmware = lower(dmi("sys_vendor") + " " + dmi("product_name"));
  for (const char* name : hypervisors)
    if (firmware.find(name) != std::string::npos) return true;
  std::ifstream cpuinfo(root_ / "proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    // The first flags line decides. The added space lets "hypervisor" match as the last flag too,
    // and the spaces around it demand a whole word.
    return (line + " ").find(" hypervisor ") != std::string::npos;
  }
  return false;
}

std::optional<std::string> Device::identifierForVendor() const { return identifier_; }

}  // namespace platform::uikit
