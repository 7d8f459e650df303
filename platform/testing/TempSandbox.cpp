#include "platform/testing/TempSandbox.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::testing {
namespace {

std::filesystem::path makeTemporaryFolder() {
  std::string pattern = "/tmp/ruvado-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    // A fixture that cannot make its folder cannot run its test at all.
    throw std::runtime_error("TempSandbox: mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  return pattern;
}

}  // namespace

TempSandbox::TempSandbox() : path_(makeTemporaryFolder()), sandbox_(path_) {}

TempSandbox::~TempSandbox() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace platform::testing
