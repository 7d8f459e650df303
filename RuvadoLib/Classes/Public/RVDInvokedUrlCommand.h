#pragma once
// One call from the page: [callbackId, service, action, arguments].

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>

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

// One argument of a call, or a member or element of one, read by the kind
// an action needs. A missing or null value is none (the action keeps its
// default); a value of another kind throws RVDArgumentError, whose text
// names the value and the kind expected ("argument 0 must be a number",
// "argument 0.startTime must be a number", "argument 2[1] must be a
// string"), and the command queue answers the call with that text. Every
// plugin reads its arguments through here, so all of them answer alike.
class RVDArgument {
 public:
  RVDArgument(const platform::Value* value, std::string name);

  // The value, nullptr when it is missing or null.
  const platform::Value* value() const { return value_; }
  bool isAbsent() const { return value_ == nullptr; }
  const std::string& name() const { return name_; }

  // A member of this object; none when this is none. This must be an object.
  RVDArgument member(std::string_view key) const;
  // An element of this array (none past its end). This must be an array.
  RVDArgument element(std::size_t index) const;

  // A string.
  std::optional<std::string> string() const;
  // A string, or a number as its text ("5", "0.5").
  std::optional<std::string> text() const;
  // A finite number (a boolean counts as 0 or 1); NaN and the infinities,
  // which a posted message can carry, are refused.
  std::optional<double> number() const;
  // A finite number, or a text that is wholly one (blanks around it
  // allowed): "7" is 7, "7abc" is refused.
  std::optional<double> numberOrNumericText() const;
  // A whole number from minimum to maximum.
  std::optional<std::int64_t> integer(std::int64_t minimum, std::int64_t maximum) const;
  const platform::Array* array() const;
  // An object (a dictionary).
  const platform::Value* object() const;

  [[noreturn]] void fail(const std::string& expected) const;

 private:
  const platform::Value* value_;
  std::string name_;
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
  // The argument at index, to be read by kind ("argument <index>").
  RVDArgument argument(std::size_t index) const;

 private:
  void massageArguments();

  std::optional<std::string> callbackId_;
  std::string className_;
  std::string methodName_;
  platform::Array arguments_;
};
