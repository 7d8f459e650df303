/*
 * Keeps one process-wide VAZHostFacts behind a mutex and passes it in and out as whole copies, so
 * a reader never holds a reference that setCurrent could change.
 */
#include "measurement/storage/VAZHostFacts.h"

#include <cstdlib>
#include <mutex>

namespace measurement {

namespace {

std::mutex& factsMutex() {
  static std::mutex mutex;
  return mutex;
}

VAZHostFacts& facts() {
  static VAZHostFacts value;
  return value;
}

}  // namespace

VAZHostFacts VAZHostFacts::current() {
  std::lock_guard lock(factsMutex());
  return facts();
}

void VAZHostFacts::setCurrent(VAZHostFacts value) {
  std::lock_guard lock(factsMutex());
  facts() = std::move(value);
}

bool VAZHostFacts::platformVersionAtLeast(int major, int minor) {
  const std::string version = current().platformVersion;
  char* end = nullptr;
  const long hasMajor = std::strtol(version.c_str(), &end, 10);
  long hasMinor = 0;
  // Without a dot the minor number stays 0: "17" satisfies (17, 0) but not (17, 1).
  if (end && *end == '.') hasMinor = std::strtol(end + 1, nullptr, 10);
  return hasMajor > major || (hasMajor == major && hasMinor >= minor);
}

}  // namespace measurement
