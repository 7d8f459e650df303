#pragma once
// A fresh folder under /tmp (mkdtemp), removed with everything in it when
// the object is destroyed.

#include <filesystem>

namespace platform::testing {

class TempSandbox {
 public:
  TempSandbox();
  ~TempSandbox();

  TempSandbox(const TempSandbox&) = delete;
  TempSandbox& operator=(const TempSandbox&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testing
