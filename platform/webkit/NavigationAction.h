#pragma once
// A navigation the navigation delegate decides, and its answer.

#include <optional>

#include "platform/webkit/URLRequest.h"

namespace platform::webkit {

enum class NavigationType : int {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

struct FrameInfo {
  bool mainFrame = true;
  URLRequest request;
};

struct NavigationAction {
  URLRequest request;
  NavigationType navigationType = NavigationType::Other;
  // Absent when the navigation asks for a new window.
  std::optional<FrameInfo> targetFrame;
  bool userGesture = false;
};

}  // namespace platform::webkit
