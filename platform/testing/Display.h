#pragma once
// Whether tests that show windows or web pages can run here. They skip only
// when GTK cannot open a display (no X server: run them under xvfb-run); with
// a display, a window or web view that fails to appear is a failure of the
// test, never a reason to skip it. Header only: the tests that use it link
// the user-interface layer already.

#include <gtest/gtest.h>

#include "platform/uikit/Gtk.h"

namespace platform::testing {

inline bool displayAvailable() { return uikit::ensureGtk(); }

}  // namespace platform::testing

// Skips the current test (from the test body or SetUp) without a display.
#define RUVADO_SKIP_WITHOUT_DISPLAY() \
  if (!::platform::testing::displayAvailable()) GTEST_SKIP() << "no display"
