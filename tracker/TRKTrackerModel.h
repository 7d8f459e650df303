#pragma once
// A tracker's parameters, and the default, forced and computed parameters
// (application, device, client id, advertising id, cache buster...) that
// every hit carries. A parameter set to none holds the null marker: it hides
// the default or computed value and never reaches the wire.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Value.h"
#include "tracker/TRKDataStore.h"

namespace tracker {

// Where the advertising identifier comes from; without one no advertising
// data is collected.
class TRKAdvertisingIdProvider {
 public:
  virtual ~TRKAdvertisingIdProvider() = default;
  virtual std::optional<std::string> retrieveId() = 0;
  virtual bool retrieveTrackingFlag() = 0;
};

class TRKTrackerModel {
 public:
  TRKTrackerModel(std::shared_ptr<TRKDataStore> dataStore,
                  std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());

  // The entry of the parameters (the null marker included), else the
  // computed value, else none.
  std::optional<platform::Value> valueForKey(std::string_view name);
  // None is stored as the null marker; an empty name does nothing.
  void setValue(std::optional<platform::Value> value, std::string_view name);

  // Advances the process-wide ad hit id.
  void willSendScreenView();
  std::unique_ptr<TRKTrackerModel> copy() const;
  std::unique_ptr<TRKTrackerModel> copyWithOverride(const platform::Dictionary& override) const;
  // Required parameters, then the parameters, then the forced ones; an
  // empty or null "&cid" gets the stored client id; "&z" the next cache
  // buster.
  platform::Dictionary buildDictionary();

  bool allowIDFACollection() const { return allowIDFACollection_; }
  void setAllowIDFACollection(bool allow) { allowIDFACollection_ = allow; }
  bool allowAdPersonalizationSignals() const { return allowAdPersonalizationSignals_; }
  void setAllowAdPersonalizationSignals(bool allow);

  const platform::Dictionary& parameters() const { return parameters_; }
  const std::shared_ptr<TRKDataStore>& dataStore() const { return dataStore_; }

  // The computing operations.
  std::optional<std::string> language();
  std::optional<std::string> deviceModelVersion();
  std::optional<std::string> screenResolution();
  std::optional<std::string> dataSource() { return "app"; }
  std::optional<std::string> clientId();
  std::optional<std::string> dezidId();
  std::optional<std::string> cacheBuster();
  std::optional<std::string> crc();
  std::optional<std::string> idfa();
  std::optional<std::string> adTargetingEnabled();

  // The process-wide advertising-id source (none by default).
  static void setAdvertisingIdProvider(std::shared_ptr<TRKAdvertisingIdProvider> provider);
  // "&an", "&av", "&aid" and "gaiVersion" from the main bundle, read once.
  static const platform::Dictionary& defaultParameters();

 private:
  std::optional<std::string> computed(std::string_view name, bool& isComputed);

  bool allowIDFACollection_ = false;
  bool allowAdPersonalizationSignals_ = true;
  platform::Dictionary parameters_;
  std::shared_ptr<TRKDataStore> dataStore_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
};

}  // namespace tracker
