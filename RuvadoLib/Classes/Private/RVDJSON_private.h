#pragma once
// JSON text to and from the bridge's values, with the bridge's log lines on
// failure.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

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

// The JSON text of a value, as written by rvd_JSONString, made fit to be
// spliced into a script: there an object key "__proto__" would set the
// object's prototype instead of making a member, so such keys are written
// as computed keys (["__proto__"]:) and the script sees exactly the data.
// Any other text is returned unchanged.
std::string rvd_JSONScriptLiteral(const platform::Value& value, std::string json);
