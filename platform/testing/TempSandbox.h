#pragma once
// A fresh folder under /tmp (mkdtemp) with a Sandbox rooted in it (its
// Library/, Documents/ and tmp/ folders made), removed with everything in
// it when the object is destroyed.

#include <filesystem>

#include "platform/foundation/Sandbox.h"

namespace platform::testing {

class TempSandbox {
 public:
  TempSandbox();
  ~TempSandbox();

  TempSandbox(const TempSandbox&) = delete;
  TempSandbox& operator=(const TempSandbox&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const platform::Sandbox& sandbox() const { return sandbox_; }

 private:
  std::filesystem::path path_;
  platform::Sandbox sandbox_;
};

}  // namespace platform::testing
