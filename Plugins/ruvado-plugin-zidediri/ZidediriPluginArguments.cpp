/*
 * Turns the raw arguments of a command into checked values, or into exceptions whose text names
 * the problem. Position and kind are tested separately, so a null passes positionalArgument and is
 * refused only by a typed reader. Both readers test the kind before they convert and share
 * kindName to word the refusal.
 */
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"

#include <stdexcept>

namespace zidediri {

namespace {

const char* kindName(const platform::Value& value) {
  if (value.isNull()) return "null";
  if (value.isArray()) return "an array";
  if (value.isDictionary()) return "an object";
  if (value.isData()) return "binary data";
  if (value.isDate()) return "a date";
  // Neither reader gets here with a boolean, number or string, since both accept those first.
  return "a value";
}

}  // namespace

const platform::Value& positionalArgument(const RVDInvokedUrlCommand& command, std::size_t index) {
  const auto& arguments = command.arguments();
  if (index >= arguments.size()) {
    // The empty array has its own wording because size() - 1 would wrap around at zero; index 1 of
    // one argument gives "index 1 beyond bounds [0 .. 0]".
    throw std::out_of_range(arguments.empty() ? "index " + std::to_string(index) + " beyond bounds for empty array"
                                              : "index " + std::to_string(index) + " beyond bounds [0 .. " +
                                                    std::to_string(arguments.size() - 1) + "]");
  }
  return arguments[index];
}

bool boolValueOf(const platform::Value& value) {
  if (value.isBool() || value.isNumber() || value.isString()) return value.boolValue();
  throw std::invalid_argument(std::string("boolValue cannot be read from ") + kindName(value));
}

std::string stringValueOf(const platform::Value& value, const char* what) {
  if (value.isString() || value.isNumber() || value.isBool()) return value.stringValue();
  throw std::invalid_argument(std::string(what) + " must be a string, not " + kindName(value));
}

}  // namespace zidediri
