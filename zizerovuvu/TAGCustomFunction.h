#pragma once
// An application-supplied function that containers call by class name
// ("customFunctionCall"). The application registers a factory under the
// name at start-up; a name without a factory behaves as a missing class.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace zizerovuvu {

class TAGCustomFunction {
 public:
  virtual ~TAGCustomFunction() = default;
  // The answer handed back to the script; none for nothing.
  virtual std::optional<platform::Value> executeWithParameters(const platform::Dictionary& parameters) = 0;

  using Factory = std::function<std::unique_ptr<TAGCustomFunction>()>;
  static void registerClass(const std::string& className, Factory factory);
  static void unregisterClass(const std::string& className);
  // A new instance, or none when no class of that name is registered or
  // its factory makes none.
  static std::unique_ptr<TAGCustomFunction> make(const std::string& className);
};

}  // namespace zizerovuvu
