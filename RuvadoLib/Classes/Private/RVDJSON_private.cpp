#include "RuvadoLib/Classes/Private/RVDJSON_private.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

using platform::Value;

std::optional<std::string> rvd_JSONString(const platform::Array& array) {
  auto text = platform::json::write(Value(array));
  if (!text) {
    platform::logf("NSArray JSONString error: %s", text.error().description.c_str());
    return std::nullopt;
  }
  return std::move(text).value();
}

std::optional<std::string> rvd_JSONString(const platform::Dictionary& dictionary) {
  platform::json::WriteOptions options;
  options.pretty = true;
  auto text = platform::json::write(Value(dictionary), options);
  if (!text) {
    platform::logf("NSDictionary JSONString error: %s", text.error().description.c_str());
    return std::nullopt;
  }
  return std::move(text).value();
}

std::optional<Value> rvd_JSONObject(std::string_view text) {
  auto parsed = platform::json::parse(text);
  if (!parsed) {
    platform::logf("NSString JSONObject error: %s, Malformed Data: %.*s",
                   parsed.error().description.c_str(), static_cast<int>(text.size()), text.data());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

std::optional<Value> rvd_JSONFragment(std::string_view text) {
  auto parsed = platform::json::parseFragment(text);
  if (!parsed) {
    platform::logf("NSString JSONObject error: %s", parsed.error().description.c_str());
    return std::nullopt;
  }
  return std::move(parsed).value();
}
