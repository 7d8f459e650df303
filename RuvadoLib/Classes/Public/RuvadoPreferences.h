#pragma once
// Reading the settings dictionary: keys in any letter case name one
// preference, and booleans and numbers follow one rule everywhere.

#include <optional>
#include <string_view>

#include "platform/foundation/Value.h"

// The value under the lower-cased key, or nullptr.
const platform::Value* ruvadoSettingForKey(const platform::Dictionary& settings, std::string_view key);

// "true"/"1" (any case) and the numbers 1 and 0 read as true and false;
// anything else gives the default. An absent key is logged.
bool ruvadoBoolSettingForKey(const platform::Dictionary& settings, std::string_view key, bool defaultValue);

// The value read as a single-precision number and widened, or the default
// when the key is absent or the value is neither text nor a number.
double ruvadoFloatSettingForKey(const platform::Dictionary& settings, std::string_view key,
                                double defaultValue);

// Stores the value under the lower-cased key.
void setRuvadoSetting(platform::Dictionary& settings, platform::Value value, std::string_view key);
