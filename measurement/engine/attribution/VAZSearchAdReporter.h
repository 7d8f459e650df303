#pragma once
// Finds out, once per install, whether the install came from a search-ads
// campaign: asks the ad-services token source for an attribution token,
// posts it to the attribution service and, when the answer says the install
// is attributed, logs the campaign event "_cmp" (source "Apple", medium
// "search"). It tries once a day on its alarm until an answer is recorded or
// ten attempts were made. Scheduling, the alarm and the answer run on the
// measurement worker queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "platform/adservices/Attribution.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Value.h"
#include "platform/network/HttpClient.h"

namespace measurement {

// Where the attribution token is posted: a deployment constant that one
// environment variable overrides (a bare host gets https, a URL keeps its
// scheme), so that tests and demos can point it at a loopback server.
inline constexpr const char* kVAZSearchAdAttributionHost = "adservices.vevuzo.com";
inline constexpr const char* kVAZSearchAdAttributionHostEnvironmentVariable = "VEVUZO_ADSERVICES_HOST";
inline constexpr const char* kVAZSearchAdAttributionPath = "/api/v1/";
// "https://adservices.vevuzo.com/api/v1/" or the override's.
std::string VAZSearchAdAttributionURL();

inline constexpr const char* VAZSearchAdReporterAlarmName = "Search Ad campaign report alarm";
inline constexpr std::int64_t VAZSearchAdMaxRetryCount = 10;
inline constexpr double VAZSearchAdReportInterval = 86400;
inline constexpr double VAZSearchAdRequestTimeout = 10;

class VAZSearchAdReporter : public std::enable_shared_from_this<VAZSearchAdReporter> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::dispatch::Clock> clock;  // the system clock when null
    std::shared_ptr<VAZMonitor> monitor;               // the process monitor when null
    // The token source; the process's (Attribution::shared()) when null. No
    // source at all is the framework being absent.
    std::shared_ptr<platform::adservices::Attribution> attribution;
    // What the attribution request is sent with; a client of its own when null.
    std::shared_ptr<platform::network::HttpClient> httpClient;
    // Logs the campaign event; the entry's internal-event logging when empty.
    std::function<void(const std::string& origin, const std::string& name, const platform::Dictionary& parameters)>
        logInternalEvent;
  };

  // nullptr: without a queue (32000) or persisted settings (32001), after
  // ten attempts, or when an answer is already recorded (32002).
  static std::shared_ptr<VAZSearchAdReporter> initWithWorkerQueue(
      std::shared_ptr<platform::dispatch::Executor> workerQueue, std::shared_ptr<VAZPersistedConfig> persistedConfig,
      Dependencies dependencies = {});
  ~VAZSearchAdReporter();
  VAZSearchAdReporter(const VAZSearchAdReporter&) = delete;
  VAZSearchAdReporter& operator=(const VAZSearchAdReporter&) = delete;

  // The rest runs on the worker queue.
  void start();
  void scheduleSearchAdReport();
  void maybeLogIAdCampaignEvent();
  void fetchAttributionDetails();
  void requestAttributionPayloadWithToken(const std::string& token);
  void logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, const std::string& campaign,
                                            const std::string& term);
  void cancelScheduling();
  // The token source on platform 14.3 and later when one exists, else null.
  std::shared_ptr<platform::adservices::Attribution> adClientInstance() const;

  bool isSearchAdReporterEnabled() const;
  // Switching off stops a pending attempt; switching on again after a start
  // schedules the next one.
  void setSearchAdReporterEnabled(bool enabled);
  const std::shared_ptr<VAZAlarm>& searchAdReporterAlarm() const { return searchAdReporterAlarm_; }

  // What the attribution service answered, on the worker queue.
  void handleAttributionResponse(const std::optional<platform::network::HttpResponse>& response,
                                 const platform::Data& body, const std::optional<platform::Error>& error);

 private:
  VAZSearchAdReporter(std::shared_ptr<platform::dispatch::Executor> workerQueue,
                      std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies);
  VAZMonitor& monitor() const { return *monitor_; }

  std::shared_ptr<platform::dispatch::Executor> workerQueue_;
  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Dependencies dependencies_;
  std::shared_ptr<VAZMonitor> monitor_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<VAZAlarm> searchAdReporterAlarm_;  // null once scheduling is cancelled
  std::mutex campaignLock_;                          // the recorded answer
  mutable std::mutex enabledLock_;
  bool searchAdReporterEnabled_ = false;
  bool started_ = false;  // start() found a token source on a device
};

}  // namespace measurement
