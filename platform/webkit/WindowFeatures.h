#pragma once
// The window a page asks for when it opens a new one.

#include <optional>

namespace platform::webkit {

struct WindowFeatures {
  std::optional<double> x, y, width, height;
  std::optional<bool> menuBarVisibility, statusBarVisibility, toolbarsVisibility, allowsResizing;
};

}  // namespace platform::webkit
