#pragma once
// Experiment snapshots: per SDK, a set of experiments, each a set of typed
// flags. Experiment id 0 is the launched experiment whose flags apply to
// everyone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/foundation/Value.h"

namespace measurement {

inline constexpr std::int32_t VAZELaunchedExperimentID = 0;

// A flag message for a string or number value: strings as text, floating
// numbers as double, other numbers (booleans too) as int64. nullopt for an
// empty name or another kind of value.
std::optional<VAZPBFlag> VAZEFlagWithName(const std::string& name, const platform::Value& value);
// The first value set, in the order int64, double, string, bool.
std::optional<platform::Value> VAZEValueFromFlagProto(const std::optional<VAZPBFlag>& flag);

struct VAZEExperiment {
  std::int32_t experimentID = 0;
  std::map<std::string, VAZPBFlag> flagsByName;

  static VAZEExperiment initWithProtobuf(const VAZPBExperiment& proto);
  void addFlag(const VAZPBFlag& flag);
  VAZPBExperiment proto() const;
};

class VAZESnapshot {
 public:
  VAZESnapshot(std::string SDKName, double time) : timestamp(time), SDKName_(std::move(SDKName)) {}
  // nullopt for a snapshot without SDK name.
  static std::optional<VAZESnapshot> initWithProtobuf(const VAZPBSnapshot& proto, double timestamp);

  const std::string& SDKName() const { return SDKName_; }
  const std::map<std::int32_t, VAZEExperiment>& experimentsByExperimentID() const { return experiments_; }
  void addExperiment(VAZEExperiment experiment);
  void addFlags(const std::vector<VAZPBFlag>& flags, std::int32_t experimentID);
  // The flag in the first experiment (by id) that has it.
  std::optional<VAZPBFlag> flagByName(const std::string& name) const;
  VAZPBSnapshot proto() const;
  // A copy stamped with a new time, not manually activated.
  VAZESnapshot copyAt(double time) const;

  double timestamp = 0;
  bool manuallyActivated = false;

 private:
  std::string SDKName_;
  std::map<std::int32_t, VAZEExperiment> experiments_;
};

}  // namespace measurement
