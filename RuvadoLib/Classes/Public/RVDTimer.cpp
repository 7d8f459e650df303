/*
 * Keeps running stopwatches in one process-wide map behind a mutex, where start adds an entry and
 * the matching stop logs its age and removes it.
 */
#include "RuvadoLib/Classes/Public/RVDTimer.h"

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Log.h"

RVDTimer& RVDTimer::sharedInstance() {
  static RVDTimer timer;
  return timer;
}

void RVDTimer::start(std::string_view name) {
  RVDTimer& self = sharedInstance();
  std::lock_guard lock(self.mutex_);
  const std::string key = rvdLowercase(name);
  // A second start under the same lower-cased name is logged and dropped, so the first start time
  // stands.
  if (self.items_.count(key)) {
    platform::logf("Timer called '%.*s' already exists.", static_cast<int>(name.size()), name.data());
    return;
  }
  self.items_.emplace(key, Item{std::string(name), platform::dispatch::Clock::system()->uptime()});
}

void RVDTimer::stop(std::string_view name) {
  RVDTimer& self = sharedInstance();
  std::lock_guard lock(self.mutex_);
  auto it = self.items_.find(rvdLowercase(name));
  if (it == self.items_.end()) {
    platform::logf("Timer called '%.*s' does not exist.", static_cast<int>(name.size()), name.data());
    return;
  }
  const double ended = platform::dispatch::Clock::system()->uptime();
  // The uptimes are taken as seconds, so 10.0 to 10.5 logs 500.000000ms, under the spelling given
  // to start.
  platform::logf("[RVDTimer][%s] %fms", it->second.name.c_str(), (ended - it->second.started) * 1000.0);
  self.items_.erase(it);
}

void RVDTimer::clearAll() {
  RVDTimer& self = sharedInstance();
  std::lock_guard lock(self.mutex_);
  self.items_.clear();
}
