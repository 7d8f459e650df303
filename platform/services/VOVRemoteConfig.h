#pragma once
// Remote config: in-app defaults, values fetched from the service host and
// activated on request, and the state of the last fetch, all kept in the
// data folder. A fetch POSTs {"appId", "projectId"} as JSON to
// <service host>/remoteconfig/v1/fetch and takes the "entries" object of
// the answer (key to value; an answer without it is an empty config).
// Within the minimum fetch interval (or the expiration a caller gives) of
// the last successful fetch, a fetch answers success from the data it has
// without asking the host. Timeouts run on the injected clock.
//
// Completions run on the context's queue. Instances live in a shared_ptr:
// a fetch holds the instance weakly, and answers nothing once it is gone.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/VOVRemoteConfigSettings.h"
#include "platform/services/VOVRemoteConfigValue.h"
#include "platform/services/VOVServiceContext.h"
#include "platform/services/VOVServiceStore.h"

namespace services {

// The status numbers are part of the interface: callers pass them through.
enum VOVRemoteConfigFetchStatus : int {
  VOVRemoteConfigFetchStatusNoFetchYet = 0,
  VOVRemoteConfigFetchStatusSuccess = 1,
  VOVRemoteConfigFetchStatusFailure = 2,
  VOVRemoteConfigFetchStatusThrottled = 3,
};

enum VOVRemoteConfigFetchAndActivateStatus : int {
  VOVRemoteConfigFetchAndActivateStatusSuccessFetchedFromRemote = 0,
  VOVRemoteConfigFetchAndActivateStatusSuccessUsingPreFetchedData = 1,
  VOVRemoteConfigFetchAndActivateStatusError = 2,
};

inline constexpr const char* kVOVRemoteConfigErrorDomain = "VOVRemoteConfigErrorDomain";
enum VOVRemoteConfigError : std::int64_t {
  VOVRemoteConfigErrorUnknown = 1,      // the host could not be reached or failed
  VOVRemoteConfigErrorThrottled = 2,    // the host answered 429
  VOVRemoteConfigErrorInternalError = 3 // the answer was not a config
};

class VOVRemoteConfig : public std::enable_shared_from_this<VOVRemoteConfig> {
 public:
  using FetchCompletion = std::function<void(VOVRemoteConfigFetchStatus, std::optional<platform::Error>)>;
  using ActivateCompletion = std::function<void(bool changed, std::optional<platform::Error>)>;
  using FetchAndActivateCompletion =
      std::function<void(VOVRemoteConfigFetchAndActivateStatus, std::optional<platform::Error>)>;

  // The default app's instance in the current sandbox.
  static std::shared_ptr<VOVRemoteConfig> remoteConfig();
  // Replaces the shared instance (tests); nullptr restores the default.
  static void setRemoteConfig(std::shared_ptr<VOVRemoteConfig> remoteConfig);

  explicit VOVRemoteConfig(VOVServiceContext context);

  VOVRemoteConfigSettings configSettings() const;
  void setConfigSettings(const VOVRemoteConfigSettings& settings);

  // Replaces the in-app defaults (kept in the data folder). Values are kept
  // as text: numbers by their description, booleans as "1"/"0", arrays and
  // dictionaries as JSON.
  void setDefaults(const platform::Dictionary& defaults);

  // With the settings' minimum fetch interval as the expiration.
  void fetchWithCompletionHandler(FetchCompletion completion);
  // A negative or non-finite expiration counts as zero (always ask).
  void fetchWithExpirationDuration(double expirationDuration, FetchCompletion completion);
  // Makes the last fetched config the active one; `changed` tells whether
  // anything new was activated. Nothing fetched is not an error.
  void activateWithCompletion(ActivateCompletion completion);
  void fetchAndActivateWithCompletionHandler(FetchAndActivateCompletion completion);

  // The activated value, else the default, else the static empty value.
  VOVRemoteConfigValue configValueForKey(const std::string& key) const;
  VOVRemoteConfigValue objectForKeyedSubscript(const std::string& key) const { return configValueForKey(key); }
  // The value of one source only (the static source has no keys).
  VOVRemoteConfigValue configValueForKey(const std::string& key, VOVRemoteConfigSource source) const;
  // The keys of one source, sorted.
  std::vector<std::string> allKeysFromSource(VOVRemoteConfigSource source) const;

  // The end of the last fetch that reached an outcome; absent before any.
  std::optional<platform::Date> lastFetchTime() const;
  VOVRemoteConfigFetchStatus lastFetchStatus() const;

 private:
  using InternalCompletion =
      std::function<void(VOVRemoteConfigFetchStatus, std::optional<platform::Error>, bool fromHost)>;
  void fetch(double expirationDuration, InternalCompletion completion);
  void finishFetch(int status, const platform::Data& body, std::optional<platform::Error> error);
  bool activateLocked();
  void persistLocked();

  VOVServiceContext context_;
  VOVServiceStore store_;

  mutable std::mutex mutex_;
  VOVRemoteConfigSettings settings_;
  platform::Dictionary defaults_;
  platform::Dictionary fetched_;
  std::int64_t fetchedSerial_ = 0;  // counts the successful fetches
  platform::Dictionary active_;
  std::int64_t activatedSerial_ = 0;  // the fetch the active config came from
  std::optional<double> lastFetchTime_;
  std::optional<double> lastSuccessfulFetchTime_;
  VOVRemoteConfigFetchStatus lastFetchStatus_ = VOVRemoteConfigFetchStatusNoFetchYet;
  // Callers waiting for the fetch under way; one request serves them all.
  std::vector<InternalCompletion> waiting_;
};

}  // namespace services
