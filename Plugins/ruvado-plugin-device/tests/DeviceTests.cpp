/*
 * Checks the device facts at two levels: a platform Device reading a made-up host folder, and the
 * plugin's answer as the page receives it. The host folder holds small copies of the system files
 * the facts come from, so results do not depend on the machine running the tests, apart from the
 * kernel's machine name. The later tests follow the identifier through the user defaults,
 * including a simulated restart.
 */
#include <sys/utsname.h>

#include <fstream>

#include "Plugins/ruvado-plugin-device/RVDDevice.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/foundation/Json.h"
#include "platform/uikit/Device.h"

using namespace ruvado_plugin_test;
using platform::Value;

namespace {

// A host of its own: firmware tables, os-release and cpuinfo below a folder.
struct HostFiles {
  // A null member means the file is not written at all, which is how a host without firmware
  // tables or cpuinfo is made.
  const char* vendor;
  const char* product;
  const char* osRelease;
  const char* cpuFlags;
};

void writeHost(const std::filesystem::path& root, const HostFiles& host) {
  auto put = [&](const std::string& relative, const char* text) {
    if (!text) return;
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  };
  put("sys/class/dmi/id/sys_vendor", host.vendor);
  put("sys/class/dmi/id/product_name", host.product);
  put("etc/os-release", host.osRelease);
  // The flags are wrapped in the layout of a real cpuinfo file. The null check comes first because
  // a null pointer must not be added to a string.
  if (host.cpuFlags) put("proc/cpuinfo", (std::string("processor\t: 0\nflags\t\t: ") + host.cpuFlags + "\n").c_str());
}

// The model expected when the host has no product name. It is asked of the running kernel because
// the host folder has no file for it.
std::string kernelMachine() {
  utsname names{};
  ::uname(&names);
  return names.machine;
}

class DeviceTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    writeHost(data_.path() / "host",
              {"Acme Computers\n", "Workstation 7\n", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "fpu vme sse2"});
    device_ = std::make_unique<platform::uikit::Device>(data_.path() / "host");
    // The device is looked up when a plugin is made, not when the class is registered, so a host
    // built after device_ has been replaced gets the new one.
    factory_.registerClass("RVDDevice", [this] { return std::make_shared<RVDDevice>(*device_); });
    host_ = ruvado_test::TestHost::make(factory_);
    host_->registry->setPluginsMap({{"device", "RVDDevice"}});
    service_ = "Device";
  }
  // The plugin keeps a reference to this object, so replacing it calls for a new host as well.
  std::unique_ptr<platform::uikit::Device> device_;
};

TEST(DeviceFacts, ComeFromTheHostsFirmwareAndSystemFiles) {
  platform::testing::TempSandbox scratch;
  // The hosts separate the signs of a virtual machine: QEMU has no hypervisor flag and is known by
  // its firmware, the EC2 host carries the flag, and Hyper-V has no cpuinfo at all. VERSION_ID
  // appears in double quotes, single quotes and bare, and is expected without quotes each time.
  struct Row {
    const char* name;
    HostFiles host;
    std::string manufacturer, model, version;
    bool isVirtual;
  } rows[] = {
      {"physical machine", {"Dell Inc.", "OptiPlex 7090", "VERSION_ID=\"12\"\n", "fpu sse2"},
       "Dell Inc.", "OptiPlex 7090", "12", false},
      {"virtual machine by its firmware", {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "VERSION_ID=24.04\n", "fpu"},
       "QEMU", "Standard PC (Q35 + ICH9, 2009)", "24.04", true},
      {"virtual machine by its processor", {"Amazon EC2", "m5.large", "VERSION_ID='3.19'\n", "fpu hypervisor sse2"},
       "Amazon EC2", "m5.large", "3.19", true},
      {"hyper-v", {"Microsoft Corporation", "Virtual Machine", "VERSION_ID=\"11\"\n", nullptr},
       "Microsoft Corporation", "Virtual Machine", "11", true},
      {"no firmware tables", {nullptr, nullptr, "VERSION_ID=\"12\"\n", nullptr}, "Linux", kernelMachine(), "12", false},
  };
  for (const auto& row : rows) {
    // Each row has a folder of its own, so a file left out by one host cannot be supplied by
    // another.
    const auto root = scratch.path() / row.name;
    writeHost(root, row.host);
    platform::uikit::Device device(root);
    EXPECT_EQ(device.manufacturer(), row.manufacturer) << row.name;
    EXPECT_EQ(device.modelVersion(), row.model) << row.name;
    EXPECT_EQ(device.systemVersion(), row.version) << row.name;
    EXPECT_EQ(device.isVirtual(), row.isVirtual) << row.name;
    EXPECT_EQ(device.systemName(), "Linux");
  }
}

TEST_F(DeviceTest, AnswersTheEightFactsAsThePageReceivesThemWhateverTheArguments) {
  call("Device1", "getDeviceInfo", {Value("ignored"), Value(42)});
  // Read after the call, because it is the call that stores the identifier.
  const std::string uuid = *platform::UserDefaults::standard()->stringForKey("RVDUUID");
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid, *device_->identifierForVendor());
  EXPECT_EQ(lastAnswer(), callbackFor("Device1", 1,
                                      "{\"isVirtual\":false,\"isiOSAppOnMac\":false,\"manufacturer\":\"Acme "
                                      "Computers\",\"model\":\"Workstation 7\",\"platform\":\"Linux\",\"ruvado\":\"7.0.1\","
                                      "\"uuid\":\"" + uuid + "\",\"version\":\"12\"}"));
}

TEST_F(DeviceTest, IdentifierIsMadeOnceAndOutlivesARestartAndADifferentVendorIdentifier) {
  auto uuidOf = [](const std::string& script) {
    // The 8 skips the searched text itself, from the quote before uuid to the quote that opens the
    // value.
    auto start = script.find("\"uuid\":\"") + 8;
    return script.substr(start, script.find('"', start) - start);
  };
  call("Device1", "getDeviceInfo");
  call("Device2", "getDeviceInfo");
  auto first = answers(2);
  ASSERT_EQ(first.size(), 2u);
  const std::string uuid = uuidOf(first[0]);
  EXPECT_EQ(uuidOf(first[1]), uuid);

  // A new process on the same data: another vendor identifier, the kept one wins.
  platform::UserDefaults::resetSharedSuites();
  device_ = std::make_unique<platform::uikit::Device>(data_.path() / "host");
  // The case depends on this: if the new device gave the same identifier, the last check would
  // pass without showing that the kept one wins.
  ASSERT_NE(*device_->identifierForVendor(), uuid);
  host_ = ruvado_test::TestHost::make(factory_);
  host_->registry->setPluginsMap({{"device", "RVDDevice"}});
  call("Device3", "getDeviceInfo");
  EXPECT_EQ(uuidOf(lastAnswer()), uuid);
}

TEST_F(DeviceTest, AKeptIdentifierIsReturnedUnchangedWhateverItsForm) {
  auto defaults = platform::UserDefaults::standard();
  // Put in place before the first call, so the plugin finds a value and neither checks its form
  // nor replaces it.
  defaults->setObject(Value("not a uuid at all"), "RVDUUID");
  call("Device1", "getDeviceInfo");
  EXPECT_NE(lastAnswer().find("\"uuid\":\"not a uuid at all\""), std::string::npos) << lastAnswer();
}

}  // namespace
