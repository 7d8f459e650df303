/*
 * Lookups and stores both lower-case the key, so an entry stored here under one spelling is found
 * under any other. The typed readers build on the plain lookup and fall back to the caller's
 * default when a value does not fit.
 */
#include "RuvadoLib/Classes/Public/RuvadoPreferences.h"

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/foundation/Log.h"

using platform::Value;

const Value* ruvadoSettingForKey(const platform::Dictionary& settings, std::string_view key) {
  auto it = settings.find(rvdLowercase(key));
  return it == settings.end() ? nullptr : &it->second;
}

bool ruvadoBoolSettingForKey(const platform::Dictionary& settings, std::string_view key, bool defaultValue) {
  const Value* value = ruvadoSettingForKey(settings, key);
  if (!value) {
    platform::logf("The preference key \"%.*s\" is not defined and will default to \"%s\"",
                   static_cast<int>(key.size()), key.data(), defaultValue ? "TRUE" : "FALSE");
    return defaultValue;
  }
  if (const std::string* text = value->asString()) {
    const std::string lower = rvdLowercase(*text);
    if (lower == "true" || lower == "1") return true;
    if (lower == "false" || lower == "0") return false;
    return defaultValue;
  }
  if (value->isNumber()) {
    // Numbers other than 1 and 0, such as 2, do not count as true but fall through to the default.
    if (*value == Value(1)) return true;
    if (*value == Value(0)) return false;
  }
  return defaultValue;
}

double ruvadoFloatSettingForKey(const platform::Dictionary& settings, std::string_view key,
                                double defaultValue) {
  const Value* value = ruvadoSettingForKey(settings, key);
  if (!value) return defaultValue;
  if (!value->isString() && !value->isNumber()) return defaultValue;
  // Going through float drops the digits beyond single precision: 0.1 comes back as about
  // 0.100000001.
  return static_cast<double>(static_cast<float>(value->doubleValue()));
}

void setRuvadoSetting(platform::Dictionary& settings, Value value, std::string_view key) {
  settings.insert_or_assign(rvdLowercase(key), std::move(value));
}
