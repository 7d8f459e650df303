/*
 * Keeps one launch URL and its storage time as two entries in a config store. Setting and clearing
 * touch both and then synchronize, while the readers check presence and type, since either entry
 * may be missing or hold something else. Expiry looks at the time alone.
 */
#include "measurement/engine/attribution/VAZAttributionCache.h"

#include <cmath>

#include "measurement/storage/config/VAZRemoteConfig.h"

namespace measurement {

void VAZSetAttributionCache(VAZConfigStore& defaults, const std::string& url, double now) {
  defaults.setObject(platform::Value(url), VAZAttributionCacheDeepLinkKey);
  defaults.setObject(platform::Value(now), VAZAttributionCacheTimestampKey);
  defaults.synchronize();
}

void VAZClearAttributionCache(VAZConfigStore& defaults) {
  defaults.removeObjectForKey(VAZAttributionCacheDeepLinkKey);
  defaults.removeObjectForKey(VAZAttributionCacheTimestampKey);
  defaults.synchronize();
}

bool VAZAttributionCacheExists(const VAZConfigStore& defaults) {
  auto link = defaults.objectForKey(VAZAttributionCacheDeepLinkKey);
  auto time = defaults.objectForKey(VAZAttributionCacheTimestampKey);
  return link && link->isString() && time && time->isNumber();
}

// With a ttl of 60 and now at 1000, a time of 940 is kept and 939 is expired. The comparison is
// negated because NaN fails `<=` and must end up expired.
bool VAZIsAttributionCacheExpired(const VAZConfigStore& defaults, double ttl, double now) {
  auto time = defaults.objectForKey(VAZAttributionCacheTimestampKey);
  if (!time || !time->isNumber()) return false;
  // A stored time that is no time at all (not finite) counts as expired.
  return !(std::fabs(now - time->doubleValue()) <= ttl);
}

bool VAZClearAttributionCacheIfExpired(VAZConfigStore& defaults, const VAZRemoteConfig& remoteConfig, double now) {
  if (!VAZIsAttributionCacheExpired(defaults, remoteConfig.attributionCacheTTLInterval(), now)) return false;
  VAZClearAttributionCache(defaults);
  return true;
}

// Integer division drops the part hour, then one more hour comes off: 7500000 becomes 7200000,
// then 3600000.
std::int64_t VAZAttributionTimestampMillisRoundedToPreviousHour(std::int64_t millis) {
  return (millis / 3600000) * 3600000 - 3600000;
}

}  // namespace measurement
