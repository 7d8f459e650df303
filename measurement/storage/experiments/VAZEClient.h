#pragma once
// One SDK's handle on the experiments: its property (name, version, app id,
// diversion key, custom properties), its registered default flags, and the
// flag lookups and activation it forwards to the manager.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace measurement {

class VAZEClient;
class VAZEManager;

// What a client's owner hears from the experiments.
class VAZEExperimentObserverDelegate {
 public:
  virtual ~VAZEExperimentObserverDelegate() = default;
  virtual void clientDidReceiveNewSnapshot(VAZEClient& client) = 0;
  virtual void clientDidReceiveFetchError(VAZEClient&, const platform::Error&) {}
  // nullopt: no opinion (fetching goes on).
  virtual std::optional<bool> shouldFetchExperimentsForClient(VAZEClient&) { return std::nullopt; }
  // Where new-snapshot notices are delivered; the main queue when null.
  virtual std::shared_ptr<platform::dispatch::Executor> queue() { return nullptr; }
};

struct VAZESDKProperty {
  std::string name;
  std::int64_t version = 0;
  std::string appID;
  std::string diversionKey;  // the identity's when empty
  std::map<std::string, std::string> customProperties;
  // Extra custom properties asked at every fetch (they win over the fixed ones).
  std::function<std::map<std::string, std::string>()> dynamicCustomProperties;

  // The request's client property; nullopt (logged, 860001) when neither
  // the property nor `identityDiversionKey` has a diversion key.
  std::optional<VAZPBClientProperty> proto(const std::string& identityDiversionKey) const;
};

class VAZEClient {
 public:
  VAZEClient(VAZESDKProperty property, std::vector<VAZPBFlag> defaultFlags, std::weak_ptr<VAZEManager> manager)
      : property_(std::move(property)), defaultFlags_(std::move(defaultFlags)), manager_(std::move(manager)) {}

  // The flag's value: activated snapshot, then launched snapshot, then the
  // registered default.
  std::optional<platform::Value> valueForFlag(const std::string& name) const;
  std::optional<platform::Value> operator[](const std::string& name) const { return valueForFlag(name); }
  bool activateLatestSnapshot(platform::Error* error);
  bool hasStaleSnapshot() const;
  void resetToDefaults();

  const std::string& SDKName() const { return property_.name; }
  const VAZESDKProperty& SDKProperty() const { return property_; }
  const std::vector<VAZPBFlag>& defaultFlags() const { return defaultFlags_; }
  std::weak_ptr<VAZEExperimentObserverDelegate> delegate;

 private:
  VAZESDKProperty property_;
  std::vector<VAZPBFlag> defaultFlags_;
  std::weak_ptr<VAZEManager> manager_;
};

}  // namespace measurement
