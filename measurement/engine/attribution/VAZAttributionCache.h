#pragma once
// The launch link kept for the next start-up of the engine: the URL that
// launched the application, and when it was stored, in the standard user
// defaults. The engine reports it as a campaign once it has started.

#include <cstdint>
#include <string>

#include "measurement/storage/config/VAZConfigStore.h"

namespace measurement {

class VAZRemoteConfig;

inline constexpr const char* VAZAttributionCacheDeepLinkKey = "/vevuzo/measurement/deep_link";
inline constexpr const char* VAZAttributionCacheTimestampKey = "/vevuzo/measurement/deep_link_timestamp_seconds";

// Stores the link and `now` (seconds since 1970).
void VAZSetAttributionCache(VAZConfigStore& defaults, const std::string& url, double now);
void VAZClearAttributionCache(VAZConfigStore& defaults);
// True when the link is a string and the time a number.
bool VAZAttributionCacheExists(const VAZConfigStore& defaults);
// True when a time is stored and it lies more than `ttl` seconds from `now`
// (either way) or is not finite; false without a stored time.
bool VAZIsAttributionCacheExpired(const VAZConfigStore& defaults, double ttl, double now);
// Clears an expired cache with the settings' attribution TTL; answers
// whether it was expired.
bool VAZClearAttributionCacheIfExpired(VAZConfigStore& defaults, const VAZRemoteConfig& remoteConfig, double now);
// The start of the hour before the one that contains the time.
std::int64_t VAZAttributionTimestampMillisRoundedToPreviousHour(std::int64_t millis);

}  // namespace measurement
