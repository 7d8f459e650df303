#pragma once
// Classes that other components look up by name at run time. A component
// that is linked in registers its name at start-up; an absent name behaves as
// the absent class.

#include <string>
#include <string_view>

namespace measurement {

class VAZRuntimeClasses {
 public:
  static void registerClass(std::string name);
  static void unregisterClass(std::string_view name);
  static bool isPresent(std::string_view name);
};

}  // namespace measurement
