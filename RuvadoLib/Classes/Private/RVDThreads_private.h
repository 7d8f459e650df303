#pragma once

#include "platform/dispatch/MainLoop.h"

// A thread is the main thread or not for its whole life, so the answer is
// asked once per thread: the bridge asks it for every result it sends.
inline bool rvdOnMainThread() {
  static thread_local const bool isMain = platform::dispatch::isMainThread();
  return isMain;
}
