#pragma once
// Classes that other components look up by name at run time. A component
// that is linked in registers its name at start-up; an absent name behaves as
// the absent class.

#include <functional>
#include <string>
#include <string_view>

namespace measurement {

class VAZRuntimeClasses {
 public:
  static void registerClass(std::string name);
  static void unregisterClass(std::string_view name);
  static bool isPresent(std::string_view name);

  // Class operations reached by class name and selector (the tag manager's
  // "initializeSharedInstance"). Registering one does not make the class
  // present; an absent operation answers an empty function.
  static void registerClassOperation(std::string className, std::string selector, std::function<void()> operation);
  static std::function<void()> classOperation(std::string_view className, std::string_view selector);
};

}  // namespace measurement
