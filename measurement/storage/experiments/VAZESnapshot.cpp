/*
 * Converts experiment snapshots between protobuf messages and maps keyed by experiment id and flag
 * name. Reading goes from VAZESnapshot::initWithProtobuf through VAZEExperiment::initWithProtobuf
 * to addFlag, and the proto() methods take the same path back. A repeated flag name within an
 * experiment, or a repeated id among decoded experiments, leaves the last one in place. As the
 * maps are sorted, messages are written in key order, whatever the order of insertion.
 */
#include "measurement/storage/experiments/VAZESnapshot.h"

namespace measurement {

using platform::Value;

namespace {
}  // namespace

std::optional<VAZPBFlag> VAZEFlagWithName(const std::string& name, const Value& value) {
  if (name.empty()) return std::nullopt;
  VAZPBFlag flag;
  NANOSetString(flag, FlagField::kName, name);
  if (value.isString()) {
    NANOSetString(flag, FlagField::kStringValue, *value.asString());
  } else if (value.type() == Value::Type::Double) {
    NANOSetDouble(flag, FlagField::kDoubleValue, value.doubleValue());
  } else if (value.isBool() || value.isNumber()) {
    NANOSetInt64(flag, FlagField::kIntValue, value.integerValue());
  } else {
    return std::nullopt;
  }
  return flag;
}

// Tests whether a field is present, not what it holds, so a stored 0 or empty string is a real
// value and does not send the caller on to its next source.
std::optional<Value> VAZEValueFromFlagProto(const std::optional<VAZPBFlag>& flag) {
  if (!flag) return std::nullopt;
  if (NANOHasField(*flag, FlagField::kIntValue)) return Value(static_cast<long long>(NANOGetInt64(*flag, FlagField::kIntValue)));
  if (NANOHasField(*flag, FlagField::kDoubleValue)) return Value(NANOGetDouble(*flag, FlagField::kDoubleValue));
  if (NANOHasField(*flag, FlagField::kStringValue)) return Value(NANOGetString(*flag, FlagField::kStringValue).value_or(""));
  if (NANOHasField(*flag, FlagField::kBoolValue)) return Value(NANOGetBool(*flag, FlagField::kBoolValue));
  return std::nullopt;
}

VAZEExperiment VAZEExperiment::initWithProtobuf(const VAZPBExperiment& proto) {
  VAZEExperiment experiment;
  experiment.experimentID = NANOGetInt32(proto, ExperimentField::kExperimentId);
  for (const VAZPBFlag& flag : NANOGetArray<VAZPBFlag>(proto, ExperimentField::kFlags).value_or(std::vector<VAZPBFlag>{})) {
    experiment.addFlag(flag);
  }
  return experiment;
}

void VAZEExperiment::addFlag(const VAZPBFlag& flag) {
  auto name = NANOGetString(flag, FlagField::kName);
  // The name is the map key, so a flag without one could not be looked up and is dropped.
  if (!name || name->empty()) return;
  flagsByName.insert_or_assign(*name, flag);
}

VAZPBExperiment VAZEExperiment::proto() const {
  VAZPBExperiment out;
  NANOSetInt32(out, ExperimentField::kExperimentId, experimentID);
  std::vector<VAZPBFlag> flags;
  for (const auto& [name, flag] : flagsByName) flags.push_back(flag);
  NANOSetArray(out, ExperimentField::kFlags, flags);
  return out;
}

std::optional<VAZESnapshot> VAZESnapshot::initWithProtobuf(const VAZPBSnapshot& proto, double timestamp) {
  const std::string name = NANOGetString(proto, SnapshotField::kSdkName).value_or("");
  if (name.empty()) return std::nullopt;
  VAZESnapshot snapshot(name, timestamp);
  for (const VAZPBExperiment& experiment :
       NANOGetArray<VAZPBExperiment>(proto, SnapshotField::kExperiments).value_or(std::vector<VAZPBExperiment>{})) {
    snapshot.addExperiment(VAZEExperiment::initWithProtobuf(experiment));
  }
  return snapshot;
}

// Replaces a whole experiment with the same id, whereas addFlags merges into it.
void VAZESnapshot::addExperiment(VAZEExperiment experiment) {
  const std::int32_t id = experiment.experimentID;
  experiments_.insert_or_assign(id, std::move(experiment));
}

void VAZESnapshot::addFlags(const std::vector<VAZPBFlag>& flags, std::int32_t experimentID) {
  VAZEExperiment& experiment = experiments_[experimentID];
  // operator[] creates a missing experiment with id 0, the launched one, so the id has to be set
  // here.
  experiment.experimentID = experimentID;
  for (const VAZPBFlag& flag : flags) experiment.addFlag(flag);
}

std::optional<VAZPBFlag> VAZESnapshot::flagByName(const std::string& name) const {
  // The map runs in ascending id order: if experiments 3 and 7 both have the flag, the one in 3 is
  // returned.
  for (const auto& [id, experiment] : experiments_) {
    auto found = experiment.flagsByName.find(name);
    if (found != experiment.flagsByName.end()) return found->second;
  }
  return std::nullopt;
}

VAZPBSnapshot VAZESnapshot::proto() const {
  VAZPBSnapshot out;
  NANOSetString(out, SnapshotField::kSdkName, SDKName_);
  std::vector<VAZPBExperiment> experiments;
  for (const auto& [id, experiment] : experiments_) experiments.push_back(experiment.proto());
  NANOSetArray(out, SnapshotField::kExperiments, experiments);
  return out;
}

VAZESnapshot VAZESnapshot::copyAt(double time) const {
  VAZESnapshot copy = *this;
  copy.timestamp = time;
  copy.manuallyActivated = false;
  return copy;
}

}  // namespace measurement
