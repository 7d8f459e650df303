/*
 * Implements typed reads on top of the virtual objectForKey, so each store gets the same rules
 * whatever it keeps its data in. A value of another type is treated like a missing key.
 */
#include "measurement/storage/config/VAZConfigStore.h"

namespace measurement {

std::int64_t VAZConfigStore::integerForKey(std::string_view key) const {
  auto v = objectForKey(key);
  // A stored string "12" gives 0, not 12: nothing is parsed.
  return v && v->isNumber() ? v->integerValue() : 0;
}

double VAZConfigStore::doubleForKey(std::string_view key) const {
  auto v = objectForKey(key);
  return v && v->isNumber() ? v->doubleValue() : 0.0;
}

bool VAZConfigStore::boolForKey(std::string_view key) const {
  auto v = objectForKey(key);
  return v && v->isNumber() ? v->boolValue() : false;
}

std::optional<std::string> VAZConfigStore::stringForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isString()) return std::nullopt;
  // asString is dereferenced only after the type check above.
  return *v->asString();
}

std::optional<platform::Dictionary> VAZConfigStore::dictionaryForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isDictionary()) return std::nullopt;
  return *v->asDictionary();
}

}  // namespace measurement
