#pragma once
// Named stopwatches that log how long something took ("[RVDTimer][name]
// 12.345000ms"). Names are compared in lower case.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

class RVDTimer {
 public:
  static void start(std::string_view name);
  static void stop(std::string_view name);
  static void clearAll();

 private:
  struct Item {
    std::string name;
    double started = 0;
  };
  static RVDTimer& sharedInstance();
  std::mutex mutex_;
  std::map<std::string, Item> items_;
};
