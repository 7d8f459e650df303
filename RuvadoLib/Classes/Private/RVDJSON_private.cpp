/*
 * Writes arrays and dictionaries as JSON text, parses such text back into values, and turns a
 * value into a JavaScript literal. Writing and parsing log a failure and return nullopt, so
 * callers must test the result. The literal function has no failure result: it relies on its value
 * having been written as JSON before.
 */
#include "RuvadoLib/Classes/Private/RVDJSON_private.h"

#include "RuvadoLib/Classes/Public/RVDText.h"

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
  // A page script writes a lone surrogate of its string as "\ud800"; only
  // that character is lost, not the whole text it came in.
  platform::json::ParseOptions options;
  options.replaceLoneSurrogates = true;
  auto parsed = platform::json::parse(text, options);
  if (!parsed) {
    platform::logf("NSString JSONObject error: %s, Malformed Data: %s",
                   rvdLoggableText(parsed.error().description).c_str(), rvdLoggableText(text).c_str());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

std::optional<Value> rvd_JSONFragment(std::string_view text) {
  auto parsed = platform::json::parseFragment(text);
  if (!parsed) {
    platform::logf("NSString JSONObject error: %s", rvdLoggableText(parsed.error().description).c_str());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

namespace {

constexpr std::string_view kProtoKey = "__proto__";

// Containers are walked by hand because the special key may sit at any depth; everything else goes
// to the JSON writer.
void appendScriptLiteral(std::string& out, const Value& value) {
  if (const platform::Array* array = value.asArray()) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i) out += ',';
      appendScriptLiteral(out, (*array)[i]);
    }
    out += ']';
  } else if (const platform::Dictionary* dictionary = value.asDictionary()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : *dictionary) {
      if (!first) out += ',';
      first = false;
      // The value was written as JSON already, so every key can be quoted.
      const std::string quoted = platform::json::quote(key).value();
      // In a JavaScript object literal a plain "__proto__" key sets the prototype instead of
      // making a property. A computed key makes an ordinary property, so {"__proto__":1} is
      // written as {["__proto__"]:1}.
      if (key == kProtoKey) {
        out += '[' + quoted + ']';
      } else {
        out += quoted;
      }
      out += ':';
      appendScriptLiteral(out, member);
    }
    out += '}';
  } else {
    out += platform::json::write(value).value();
  }
}

}  // namespace

// The json argument must be the text of value: it is returned unchanged in the usual case and
// otherwise discarded for a rebuild from value. A string member equal to __proto__ also causes the
// rebuild, which then only costs time.
std::string rvd_JSONScriptLiteral(const Value& value, std::string json) {
  // The quoted key can only appear in the text if some key or string holds it.
  if (json.find("\"__proto__\"") == std::string::npos) return json;
  std::string out;
  // Each special key adds two brackets, so the 8 spare characters cover four of them; with more
  // the string simply grows.
  out.reserve(json.size() + 8);
  appendScriptLiteral(out, value);
  return out;
}
