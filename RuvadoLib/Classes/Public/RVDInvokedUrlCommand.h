#pragma once
// One call from the page: [callbackId, service, action, arguments].

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/foundation/Value.h"

// The kinds an argument can be asked for; Number covers booleans too, as
// the page's numbers and booleans arrive as one kind of number.
enum class RVDArgumentClass { String, Number, Array, Dictionary, Data };

// Thrown by requiredArgumentAtIndex for an argument of the wrong kind; the
// command queue answers the call with its text.
class RVDArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class RVDInvokedUrlCommand {
 public:
  // A command from the page's message. The message must be an array of four:
  // a string or null callback id, a string service, a string action and an
  // array of arguments; anything else (a page can post anything) is nullopt.
  static std::optional<RVDInvokedUrlCommand> commandFromJson(const platform::Value& json);

  // Top-level ArrayBuffer dictionaries among the arguments become Data.
  RVDInvokedUrlCommand(platform::Array arguments, std::optional<std::string> callbackId,
                       std::string className, std::string methodName);

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  // The service name as sent.
  const std::string& className() const { return className_; }
  // The action name as sent.
  const std::string& methodName() const { return methodName_; }
  const platform::Array& arguments() const { return arguments_; }

  // The argument at index, or defaultValue when the index is out of range,
  // the argument is null, or a class is given and the argument is not of it.
  std::optional<platform::Value> argumentAtIndex(
      std::size_t index, std::optional<platform::Value> defaultValue = std::nullopt,
      std::optional<RVDArgumentClass> argumentClass = std::nullopt) const;
  // The argument at index, which must be of the class: a missing or null
  // argument gives defaultValue when one is given; any other argument that
  // is not of the class (a string where a number is needed) throws
  // RVDArgumentError ("argument 0 must be a number").
  platform::Value requiredArgumentAtIndex(std::size_t index, RVDArgumentClass argumentClass,
                                          std::optional<platform::Value> defaultValue = std::nullopt) const;

 private:
  void massageArguments();

  std::optional<std::string> callbackId_;
  std::string className_;
  std::string methodName_;
  platform::Array arguments_;
};
