#pragma once
// The ad network's postback conversion values: the measurement service
// computes them from the uploaded data; after uploads (and when the app
// becomes active) the centre asks the reporter to fetch them, and it
// applies them through the store's ad network, reports "_skan" and retries
// on its own alarms while the postback windows of the install are open. It
// also registers the app for ad network attribution with the first open.
//
// Everything runs on the measurement worker queue; the upload state it
// shares with the centre (a network request pending) is reached through
// the centre's functions in the dependencies.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Value.h"
#include "platform/network/HttpClient.h"
#include "platform/storekit/AdNetwork.h"

namespace measurement {

inline constexpr const char* VAZSKANRetryAlarmName = "SKAN conversion value fetch timer";
inline constexpr const char* VAZSKANDelayAlarmName = "SKAN conversion value delay fetch";
// The postback windows of an install, counted from its first open.
inline constexpr double VAZSKANFirstPostbackWindowInterval = 172800.0;  // 2 days
inline constexpr double VAZSKANTotalPostbackWindowInterval = 3024000.0;  // 35 days
inline constexpr std::int64_t VAZSKANFineConversionValueMax = 63;
// The conversion-value service's path under the measurement host.
inline constexpr const char* VAZSKANConversionValuePath = "/skan";

class VAZSKANReporter : public std::enable_shared_from_this<VAZSKANReporter> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::dispatch::Clock> clock;  // the system clock when null
    std::shared_ptr<VAZMonitor> monitor;               // the process monitor when null
    std::shared_ptr<VULNetwork> network;               // no fetch without one
    // The store's ad network; the process's (AdNetwork::shared()) when null.
    std::shared_ptr<platform::storekit::AdNetwork> adNetwork;
    // The centre's settings and identity, null until its start-up made them.
    std::function<std::shared_ptr<VAZRemoteConfig>()> remoteConfig;
    std::function<std::shared_ptr<VAZIdentity>()> identity;
    // The centre's upload state: whether the network is free for a request,
    // and marking one pending.
    std::function<bool()> isNetworkReadyForRequest;
    std::function<void(bool)> setIsNetworkRequestPending;
    // Whether consent allows registering for ad network attribution.
    std::function<bool()> shouldAllowAdNetworkRegistration;
    // Handles "_skan" as the centre's internal events.
    std::function<void(const VAZEvent& event)> handleInternalEvent;
  };

  static std::shared_ptr<VAZSKANReporter> initWithScheduler(std::shared_ptr<VAZScheduler> scheduler,
                                                            std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                            Dependencies dependencies);
  ~VAZSKANReporter();
  VAZSKANReporter(const VAZSKANReporter&) = delete;
  VAZSKANReporter& operator=(const VAZSKANReporter&) = delete;

  // The ad network version of the emulated platform ("4.0" from 16.1 ... "0").
  static std::string SKANVersion();
  static bool isValidFineConversionValue(std::int64_t value);
  static platform::storekit::CoarseConversionValue convertCoarseConversionValueFromProtoValue(std::uint32_t value);
  // The measurement host (or its override) and the service's path.
  static std::string SKANConversionValueURL();

  bool isInFirstSKANPostbackWindow();
  bool isPastAllSKANPostbackWindows();
  std::int32_t SKANFetchRetryLimit();
  bool shouldFetchSKANConversionValue();
  void scheduleSKANCVFetchAfterDataUpload();
  void fetchSKANCV();
  void handleSKANFetchResponse(const std::optional<platform::network::HttpResponse>& response,
                               const platform::Data& data, const std::optional<platform::Error>& error);
  void updateSKANPostbackConversionValueFromResponse(const VAZPBSkAdNetworkConversionValueResponse& response);
  void handleSKANUpdatePostbackCompletion(const VAZPBSkAdNetworkConversionValueResponse& response,
                                          const std::optional<platform::Error>& error);
  void maybeScheduleSKANCVFetchRetry();
  void stopProcessingSKANResponseAndResetRetryCount();
  void maybeFetchSKANCVAfterReachabilityChange();
  // Registration for install attribution, once, with the first open.
  void registerAppForAdNetworkAttributionOnWorkerQueue();
  std::shared_ptr<platform::storekit::AdNetwork> adNetwork() const;

  bool isSKANRequestInProgress() const { return isSKANRequestInProgress_; }
  void setIsSKANRequestInProgress(bool value) { isSKANRequestInProgress_ = value; }
  bool fetchSKANWhenNetworkConnected() const { return fetchSKANWhenNetworkConnected_; }
  void setFetchSKANWhenNetworkConnected(bool value) { fetchSKANWhenNetworkConnected_ = value; }
  std::int32_t SKANRetryCount() const { return SKANRetryCount_; }
  void setSKANRetryCount(std::int32_t value) { SKANRetryCount_ = value; }
  // Null until first used.
  const std::shared_ptr<VAZAlarm>& SKANRetryAlarm() const { return SKANRetryAlarm_; }
  const std::shared_ptr<VAZAlarm>& SKANDelayAlarm() const { return SKANDelayAlarm_; }

 private:
  VAZSKANReporter(std::shared_ptr<VAZScheduler> scheduler, std::shared_ptr<VAZPersistedConfig> persistedConfig,
                  Dependencies dependencies);
  VAZMonitor& monitor() const { return *monitor_; }
  double now() const { return clock_->now(); }
  std::shared_ptr<VAZRemoteConfig> remoteConfig() const;
  bool isNetworkReadyForRequest() const;
  void setIsNetworkRequestPending(bool value) const;

  std::shared_ptr<VAZScheduler> scheduler_;
  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Dependencies dependencies_;
  std::shared_ptr<VAZMonitor> monitor_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  bool isSKANRequestInProgress_ = false;
  bool fetchSKANWhenNetworkConnected_ = false;
  std::int32_t SKANRetryCount_ = 0;
  std::shared_ptr<VAZAlarm> SKANRetryAlarm_;  // made on first use
  std::shared_ptr<VAZAlarm> SKANDelayAlarm_;
};

}  // namespace measurement
