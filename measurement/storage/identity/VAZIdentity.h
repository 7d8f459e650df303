#pragma once
// The install's identifiers: the app instance id, the advertising
// identifier with its hash and gates, the identifier for vendor, the app
// ids and versions, the session-stitching token, the diversion key and the
// ephemeral app instance id. Fields live on the identity's serial queue:
// getters are synchronous hand-offs to it, refreshes and setters queued.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/identity/VAZIdentitySupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Sandbox.h"

namespace measurement {

class VAZPersistedConfig;
class VAZRemoteConfig;

inline constexpr std::size_t VAZDiversionKeyLength = 5;
inline constexpr double VAZSessionStitchingTokenExpirationTimeInterval = 86400.0;
inline constexpr const char* VAZLibraryVersionString = "101700000";

class VAZIdentity : public std::enable_shared_from_this<VAZIdentity> {
 public:
  struct Dependencies {
    std::shared_ptr<VAZIdentitySupport> identitySupport;                   // the shared broker when null
    std::function<std::shared_ptr<const VAZRemoteConfig>()> remoteConfig;  // the engine's settings when empty
    std::shared_ptr<platform::dispatch::Clock> clock;                      // the system clock when null
    std::shared_ptr<platform::dispatch::Executor> queue;  // a serial queue "VAZIdentityWorkerQueue" when null
    std::shared_ptr<VAZMonitor> monitor;                  // the process monitor when null
    std::optional<platform::Bundle> bundle;               // the main bundle when absent
    std::optional<platform::Sandbox> sandbox;             // the current sandbox when absent
  };

  // The process default over the shared persisted config; nullptr (logged,
  // 20003 at every call) when it could not be made.
  static std::shared_ptr<VAZIdentity> sharedInstance();
  // nullptr (logged, 20004) without a persisted config.
  static std::shared_ptr<VAZIdentity> initWithPersistedConfig(std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                              Dependencies dependencies = {});
  static std::int64_t dazErezuzirureLibraryVersion();
  // 32 upper-case hexadecimal characters.
  static std::string randomAppInstanceID();
  static std::vector<std::int64_t> numericFieldsFromAppVersionNumeric(const std::string& version,
                                                                      VAZMonitor* monitor = nullptr);

  // Every identifier a bundle carries, read in one hand-off to the
  // identity's queue (each getter below is a hand-off of its own).
  struct Snapshot {
    std::uint64_t appleConsentStatus = 0;
    bool hasLimitedAdTracking = false;
    bool limitedAdTracking = false;
    std::optional<std::string> resettableDeviceID;
    std::optional<std::string> appInstanceID;
    std::optional<std::string> appIDFromRUD;
    std::optional<std::string> appIDFromDeZid;
    std::optional<std::string> identifierForVendor;
    bool shouldSetLastAdvertisingIDResetUserProperty = false;
    std::optional<std::string> sessionStitchingToken;  // only when asked for
  };
  Snapshot snapshot();
  // The same with the session-stitching token of
  // sessionStitchingTokenWithSessionNumber.
  Snapshot snapshotWithSessionNumber(std::int64_t sessionNumber, bool sessionExpired, bool userIDAvailable);

  void enforceConsentSettings();
  void updateIdentifiers();
  void updateIdentifiersAndWait();

  std::uint64_t appleConsentStatus();
  bool hasLimitedAdTracking();
  bool limitedAdTracking();
  std::optional<std::string> resettableDeviceID();
  std::optional<std::string> appInstanceID();
  std::optional<std::string> hashedResettableDeviceID();
  void setAppInstanceID(const std::optional<std::string>& appInstanceID);

  std::optional<std::string> appIDFromRUD();
  std::optional<std::string> appIDFromDeZid();
  // Only the first non-empty call takes effect.
  void setAppIDFromRUD(const std::string& appID);
  void setAppIDFromDeZid(const std::string& appID);

  // The identifier for vendor: nil while an advertising identifier is known,
  // when its collection is switched off or analytics storage is denied.
  std::optional<std::string> identifierForVendor();

  bool shouldSetLastAdvertisingIDResetUserProperty();
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value);

  std::optional<std::string> sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber, bool sessionExpired,
                                                                    bool userIDAvailable);
  void resetSessionStitchingToken();
  std::string diversionKey();
  std::string ephemeralAppInstanceID();
  void resetEphemeralAppInstanceID();

  const std::string& appID() const { return appID_; }
  const std::string& appVersion() const { return appVersion_; }
  std::optional<std::int64_t> appVersionMajor() const { return appVersionMajor_; }
  std::optional<std::int64_t> appVersionMinor() const { return appVersionMinor_; }
  std::optional<std::int64_t> appVersionRelease() const { return appVersionRelease_; }

  std::optional<std::string> zidediriInstallationID() const;
  void setZidediriInstallationID(const std::optional<std::string>& installationID);

 private:
  VAZIdentity(std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies);
  VAZMonitor& monitor() const;
  double now() const;
  std::shared_ptr<const VAZRemoteConfig> settings() const;
  template <class T>
  T onQueue(const std::function<T()>& block);
  void refresh();  // on the queue
  void enforceConsentSettingsOnQueue();
  Snapshot takeSnapshot(const std::optional<std::tuple<std::int64_t, bool, bool>>& stitching);
  std::optional<std::string> sessionStitchingTokenOnQueue(std::int64_t sessionNumber, bool sessionExpired,
                                                          bool userIDAvailable);

  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Dependencies dependencies_;
  std::shared_ptr<VAZIdentitySupport> support_;

  // Identity queue state.
  std::optional<double> lastAppInstanceIDUpdateTimestamp_;
  std::uint64_t appleConsentStatus_ = 0;
  std::optional<std::string> resettableDeviceID_;
  bool limitedAdTracking_ = false;
  std::optional<std::string> identifierForVendorString_;
  std::optional<std::string> appIDFromRUD_;
  std::optional<std::string> appIDFromDeZid_;
  std::optional<bool> isIDFVCollectionEnabled_;
  std::optional<std::string> sessionStitchingToken_;
  std::int64_t lastSessionNumber_ = 0;
  bool lastIsSessionExpired_ = false;
  std::optional<double> sessionStitchingTokenExpirationTime_;
  std::optional<std::string> ephemeralAppInstanceID_;
  std::atomic<bool> appIDFromRUDSet_{false};
  std::atomic<bool> appIDFromDeZidSet_{false};

  mutable std::mutex installationMutex_;
  std::optional<std::string> zidediriInstallationID_;

  std::string appID_;
  std::string appVersion_;
  std::optional<std::int64_t> appVersionMajor_;
  std::optional<std::int64_t> appVersionMinor_;
  std::optional<std::int64_t> appVersionRelease_;
};

}  // namespace measurement
