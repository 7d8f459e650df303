/*
 * Parses bytes as JSON and checks the shape step by step, stopping at the first mismatch, so a
 * caller gets either the dictionary or one reason.
 */
#include "zizerovuvu/TAGContainerFormat.h"

#include "platform/foundation/Json.h"

namespace zizerovuvu {

std::optional<platform::Dictionary> TAGContainerFormat::parse(std::string_view bytes, std::string* reason) {
  auto fail = [&](std::string why) -> std::optional<platform::Dictionary> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  auto parsed = platform::json::parse(bytes);
  if (!parsed) return fail("not JSON: " + parsed.error().description);
  if (!parsed->isDictionary()) return fail("not a JSON object");
  const platform::Value* tags = parsed->find("tags");
  if (!tags || !tags->isArray()) return fail("\"tags\" is not an array");
  // An empty array passes, as there is no tag to refuse: "tags": [] is accepted, while "tags":
  // [{}] fails for the missing type.
  for (const platform::Value& tag : *tags->asArray()) {
    const platform::Value* type = tag.find("type");
    if (!type || !type->isString()) return fail("a tag without a \"type\"");
  }
  for (const char* key : {"variables", "triggers"}) {
    const platform::Value* member = parsed->find(key);
    // Leaving the member out is fine, but "variables": [] is refused.
    if (member && !member->isDictionary()) return fail(std::string("\"") + key + "\" is not an object");
  }
  return std::move(*parsed->asDictionary());
}

}  // namespace zizerovuvu
