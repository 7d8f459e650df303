/*
 * Answers how the app was installed and which device, language and time zone it runs with. Facts
 * set in VAZHostFacts come first, and the bundle's folders decide the install kind only when no
 * such fact is given. VAZEnvironmentInfo adds the values that can be missing and reports those
 * through the process monitor.
 */
#include "measurement/storage/VAZInstallEnvironment.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/foundation/Ascii.h"

namespace measurement {

namespace fs = std::filesystem;

std::string VULAppEnvironmentUtil::deviceModel() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.machine;
}

std::string VULAppEnvironmentUtil::systemVersion() { return VAZHostFacts::current().platformVersion; }

bool VULAppEnvironmentUtil::isFromAppStore() { return VAZAEU::isFAS(); }

std::optional<fs::path> VAZAEU::appStoreRURL(const platform::Bundle& bundle) {
  const platform::Value* check = bundle.objectForInfoDictionaryKey("ZidediriAppStoreReceiptURLCheckEnabled");
  // Only a numeric or boolean false switches the lookup off; a missing key or another type leaves
  // it on.
  if (check && check->isNumber() && !check->boolValue()) return std::nullopt;
  const fs::path folder = bundle.root() / "StoreKit";
  std::error_code ec;
  // The error_code overload does not throw, so an unreadable folder counts as having no sandbox
  // receipt.
  if (fs::exists(folder / "sandboxReceipt", ec)) return folder / "sandboxReceipt";
  return folder / "receipt";
}

bool VAZAEU::isASRS(const platform::Bundle& bundle) {
  auto url = appStoreRURL(bundle);
  return url && url->filename() == "sandboxReceipt";
}

bool VAZAEU::isNOD() { return VAZHostFacts::current().simulator; }

bool VAZAEU::isAEX(const platform::Bundle& bundle) {
  // Trailing slashes are cut first so that "/apps/Share.appex/" still ends in ".appex".
  std::string root = bundle.root().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root.size() >= 6 && root.compare(root.size() - 6, 6, ".appex") == 0;
}

bool VAZAEU::isExecutableEncrypted() { return false; }

bool VAZAEU::isFAS(const platform::Bundle& bundle) {
  static const bool encrypted = isExecutableEncrypted();
  // The order matters: an explicit host fact wins even on a simulator, and a sandbox receipt rules
  // out the store before the signature folder is looked at.
  if (auto fromStore = VAZHostFacts::current().fromAppStore) return *fromStore;
  if (isNOD()) return false;
  if (isASRS(bundle)) return false;
  std::error_code ec;
  if (fs::exists(bundle.root() / "SC_Info", ec)) return true;
  if (!encrypted) return false;
  return !bundle.pathForResource("embedded", "mobileprovision").has_value();
}

VAZEnvironmentInfo& VAZEnvironmentInfo::sharedInstance() {
  static VAZEnvironmentInfo info;
  return info;
}

const std::string& VAZEnvironmentInfo::deviceModel() {
  std::call_once(once_, [this] {
    deviceModel_ = VAZAEU::deviceModel();
    if (deviceModel_.empty()) {
      VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, 14000, "Failed to get device model",
                                                     VAZLogContext(std::string(std::strerror(errno))));
    }
  });
  return deviceModel_;
}

std::optional<std::string> VAZEnvironmentInfo::userDefaultLanguage() const {
  // The preferred languages as the process environment states them:
  // LANGUAGE (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG.
  std::string language;
  // The first usable variable wins. "en_US.UTF-8" is cut to "en_US" and ends as "en-us"; "C:de" is
  // cut to "C" and skipped, so the next variable is tried.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text(value);
    text = text.substr(0, text.find(':'));
    text = text.substr(0, text.find('.'));
    text = text.substr(0, text.find('@'));
    if (text.empty() || text == "C" || text == "POSIX") continue;
    language = text;
    break;
  }
  if (language.empty()) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, 14001,
                                                   "Failed to get preferred language");
    return std::nullopt;
  }
  std::replace(language.begin(), language.end(), '_', '-');
  return platform::asciiLowercase(language);
}

std::int32_t VAZEnvironmentInfo::timeZoneOffsetMinutes() const {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  ::tzset();
  ::localtime_r(&now, &local);
  // tm_gmtoff is in seconds and includes daylight saving in force now: 19800 gives 330, -12600
  // gives -210.
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace measurement
