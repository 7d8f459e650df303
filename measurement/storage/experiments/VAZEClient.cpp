/*
 * Builds the client property message for one SDK and passes flag reads, activation and reset on to
 * the manager under that SDK's name. Each forwarding call locks the weak manager pointer for as
 * long as it runs; once the manager is gone it answers nullopt or false, or does nothing.
 */
#include "measurement/storage/experiments/VAZEClient.h"

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/experiments/VAZEManager.h"

namespace measurement {

std::optional<VAZPBClientProperty> VAZESDKProperty::proto(const std::string& identityDiversionKey) const {
  const std::string key = diversionKey.empty() ? identityDiversionKey : diversionKey;
  if (key.empty()) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorMonitored, 860001, "Diversion key is empty");
    return std::nullopt;
  }
  VAZPBClientProperty out;
  NANOSetString(out, ClientPropertyField::kSdkName, name);
  // The SDK name is part of the id, so one key gives each SDK its own: key "k1" with name "maps"
  // becomes "k1-maps".
  NANOSetString(out, ClientPropertyField::kDiversionId, key + "-" + name);
  NANOSetInt64(out, ClientPropertyField::kSdkVersion, version);
  NANOSetString(out, ClientPropertyField::kAppId, appID);
  std::map<std::string, std::string> custom = customProperties;
  // Merged into a copy, so the stored fixed properties stay as they are. Fixed {a:1, b:2} with
  // dynamic {b:3} sends a:1 and b:3.
  if (dynamicCustomProperties) {
    for (auto& [k, v] : dynamicCustomProperties()) custom.insert_or_assign(k, v);
  }
  if (!custom.empty()) {
    std::vector<VAZPBCustomProperty> list;
    for (const auto& [k, v] : custom) {
      VAZPBCustomProperty property;
      NANOSetString(property, CustomPropertyField::kKey, k);
      NANOSetString(property, CustomPropertyField::kValue, v);
      list.push_back(property);
    }
    NANOSetArray(out, ClientPropertyField::kCustomProperties, list);
  }
  return out;
}

std::optional<platform::Value> VAZEClient::valueForFlag(const std::string& name) const {
  auto manager = manager_.lock();
  if (!manager || name.empty()) return std::nullopt;
  return manager->flagValueForFlagName(name, property_.name);
}

bool VAZEClient::activateLatestSnapshot(platform::Error* error) {
  auto manager = manager_.lock();
  return manager && manager->activateSnapshotOfSDK(property_.name, error);
}

bool VAZEClient::hasStaleSnapshot() const {
  auto manager = manager_.lock();
  return manager && manager->activatedSnapshotStatusOfSDKName(property_.name) == 1;
}

void VAZEClient::resetToDefaults() {
  if (auto manager = manager_.lock()) manager->resetToDefaultsOfSDKName(property_.name);
}

}  // namespace measurement
