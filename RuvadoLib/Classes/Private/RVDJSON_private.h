#pragma once
// JSON text to and from the bridge's values, with the bridge's log lines on
// failure.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Compact JSON text of an array; nullopt (logged) when it cannot be written.
std::optional<std::string> rvd_JSONString(const platform::Array& array);
// Pretty JSON text of a dictionary; nullopt (logged) when it cannot be written.
std::optional<std::string> rvd_JSONString(const platform::Dictionary& dictionary);
// An array or object parsed from text; nullopt (logged) when it does not parse.
std::optional<platform::Value> rvd_JSONObject(std::string_view text);
// Any JSON value parsed from text, bare literals included; nullopt (logged).
std::optional<platform::Value> rvd_JSONFragment(std::string_view text);
