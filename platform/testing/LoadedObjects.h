#pragma once
// The shared objects loaded into this process, by path, for tests that
// check what a program pulls in (a library that must run without the GTK
// toolkit). Header-only: such a program links as little as it can.

#include <link.h>

#include <string>
#include <vector>

namespace platform::testing {

inline std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

}  // namespace platform::testing
