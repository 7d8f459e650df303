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

  // A class operation ("initializeSharedInstance") that callers reach by
  // the class's and the operation's names. Registering one also registers
  // the class; unregistering the class removes its operations.
  using ClassOperation = std::function<void()>;
  static void registerClassOperation(std::string className, std::string operation, ClassOperation body);
  // Whether the class is present and has the operation.
  static bool respondsToOperation(std::string_view className, std::string_view operation);
  // Runs the operation (outside the registry's lock); false when the class
  // or the operation is absent.
  static bool performClassOperation(std::string_view className, std::string_view operation);
};

}  // namespace measurement
