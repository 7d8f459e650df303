#pragma once
// On-device conversion measurement: the app hands over an e-mail address or
// a phone number shortly after install; the private-set-membership client
// turns it into a query URL, the reporter fetches the answer, and a match
// is kept as the user property "_psmvalue" with an "_fx" event. The
// address or number goes only to the client; it is neither stored nor
// logged.
//
// Everything but setUserData runs on the measurement worker queue; what it
// shares with the centre (the database, the upload state, user properties
// and the event write path) is reached through the centre's functions in
// the dependencies.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/attribution/VAZPrivateSetMembershipClient.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"
#include "platform/network/HttpClient.h"

namespace measurement {

class VAZOnDeviceConversionReporter : public std::enable_shared_from_this<VAZOnDeviceConversionReporter> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::dispatch::Clock> clock;  // the system clock when null
    std::shared_ptr<VAZMonitor> monitor;               // the process monitor when null
    std::shared_ptr<VULNetwork> network;               // no query without one
    // The client library; null when it is not linked.
    std::shared_ptr<const VAZPrivateSetMembershipClientClass> clientClass;
    std::optional<platform::Bundle> bundle;  // the main bundle when absent
    std::vector<std::string> launchArguments;
    // The centre's components, null until its start-up made them.
    std::function<VAZDatabase*()> database;
    std::function<std::shared_ptr<VAZRemoteConfig>()> remoteConfig;
    std::function<std::shared_ptr<VAZIdentity>()> identity;
    std::function<bool()> didInitializeComponents;
    std::function<double()> initTimestamp;
    // The centre's upload state and schedule.
    std::function<bool()> isNetworkReadyForRequest;
    std::function<void(bool)> setIsNetworkRequestPending;
    std::function<bool()> shouldUseBackgroundSession;
    std::function<void()> updateSchedule;
    // The centre's user properties and event write path.
    std::function<void(const VAZUserAttribute& attribute)> setUserAttribute;
    std::function<void(const std::string& name)> removeUserAttribute;
    std::function<void(const VAZEvent& event)> writeEvent;
  };

  static std::shared_ptr<VAZOnDeviceConversionReporter> initWithScheduler(
      std::shared_ptr<VAZScheduler> scheduler, std::shared_ptr<VAZPersistedConfig> persistedConfig,
      Dependencies dependencies);
  ~VAZOnDeviceConversionReporter();
  VAZOnDeviceConversionReporter(const VAZOnDeviceConversionReporter&) = delete;
  VAZOnDeviceConversionReporter& operator=(const VAZOnDeviceConversionReporter&) = delete;

  // The user data ("email_address" or "phone_number"), from any thread.
  void setUserData(const platform::Dictionary& userData);
  void setUserDataOnWorkerQueue(const platform::Dictionary& userData);
  // Null when the client library is not linked.
  std::shared_ptr<const VAZPrivateSetMembershipClientClass> PSMClientClass() const;
  void checkPSMDependencyOnWorkerQueue();
  bool shouldRetrievePSMResponse();
  bool shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress);
  bool shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber);
  std::shared_ptr<VAZPrivateSetMembershipClient> PSMClientWithEmailAddress(const std::string& emailAddress);
  std::shared_ptr<VAZPrivateSetMembershipClient> PSMClientWithPhoneNumber(const std::string& phoneNumber);
  void retrievePSMResponse();
  // The answer to the query made with `client`.
  void PSMResponseCompletionHandler(const std::shared_ptr<VAZPrivateSetMembershipClient>& client,
                                    const std::optional<platform::network::HttpResponse>& response,
                                    const platform::Data& body, const std::optional<platform::Error>& error);
  void maybeSchedulePSMRetry();
  void handlePSMValueOnWorkerQueue(const std::string& value);
  void incrementPSMCountOnWorkerQueueWithName(const std::string& name);
  void maybeDeleteExpiredPSMValueOnWorkerQueue();
  void resetPSMCounts();

  const std::shared_ptr<VAZPrivateSetMembershipClient>& privateSetMembershipClient() const {
    return privateSetMembershipClient_;
  }
  bool isPSMRequestInProgress() const { return isPSMRequestInProgress_; }
  bool isPSMRequestPostponed() const { return isPSMRequestPostponed_; }
  void setIsPSMRequestPostponed(bool value) { isPSMRequestPostponed_ = value; }
  std::int32_t PSMStartCount() const { return PSMStartCount_; }
  std::int32_t PSMRetryCount() const { return PSMRetryCount_; }
  const std::shared_ptr<VAZAlarm>& PSMRetryAlarm() const { return PSMRetryAlarm_; }

 private:
  VAZOnDeviceConversionReporter(std::shared_ptr<VAZScheduler> scheduler,
                                std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies);
  double now() const { return clock_->now(); }
  VAZDatabase* database() const;
  std::shared_ptr<VAZRemoteConfig> remoteConfig() const;
  std::shared_ptr<VAZIdentity> identity() const;
  bool isNetworkReadyForRequest() const;
  void setIsNetworkRequestPending(bool value) const;
  void setUserAttribute(const VAZUserAttribute& attribute) const;
  void removeUserAttribute(const std::string& name) const;

  std::shared_ptr<VAZScheduler> scheduler_;
  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Dependencies dependencies_;
  std::shared_ptr<VAZMonitor> monitor_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<VAZPrivateSetMembershipClient> privateSetMembershipClient_;
  bool isPSMRequestInProgress_ = false;
  bool isPSMRequestPostponed_ = false;
  std::int32_t PSMStartCount_ = 0;
  std::int32_t PSMRetryCount_ = 0;
  std::shared_ptr<VAZAlarm> PSMRetryAlarm_;  // made on first use
};

}  // namespace measurement
