/*
 * Typed reads over objectForKey: each looks the key up once and converts the result only when it
 * is a number, so a missing key or another kind of value gives zero or false.
 */
#include "measurement/storage/VAZConfigStore.h"

namespace measurement {

std::int64_t VAZConfigStore::integerForKey(std::string_view key) const {
  auto v = objectForKey(key);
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

}  // namespace measurement
