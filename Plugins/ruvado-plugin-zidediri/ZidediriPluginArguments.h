#pragma once
// Reading a command's arguments the two ways the plugin's actions do.
// Positional access throws std::out_of_range when the call carries too few
// arguments and hands a JavaScript null on as a null value; the typed
// readers throw std::invalid_argument for a value of a kind they cannot
// read. The action's guard turns either into an ERROR answer.

#include <cstddef>
#include <string>

#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "platform/foundation/Value.h"

namespace zidediri {

const platform::Value& positionalArgument(const RVDInvokedUrlCommand& command, std::size_t index);

// A boolean, a number or a string read as a boolean; anything else throws.
bool boolValueOf(const platform::Value& value);
// A string as it is, a number as its decimal text; anything else throws.
std::string stringValueOf(const platform::Value& value, const char* what);

}  // namespace zidediri
