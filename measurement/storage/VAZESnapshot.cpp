/*
 * Turns experiment snapshots into protobuf messages and back, and looks up flags by name in them.
 * A snapshot holds experiments keyed by id, and each experiment holds flags keyed by name, so
 * repeated ids or names collapse to the entry added last. Reading a message passes every flag
 * through addFlag, which drops those without a name, so a message written back can hold fewer
 * entries than the one read.
 */
#include "measurement/storage/VAZESnapshot.h"

namespace measurement {

using platform::Value;

namespace {
// These indexes select the field in the NANO accessors, and each must be used with the accessor of
// its own type, as in kFlagInt with the Int64 calls.
enum : std::int32_t { kFlagName = 0, kFlagInt = 1, kFlagString = 2, kFlagDouble = 3, kFlagBool = 4 };
enum : std::int32_t { kExperimentID = 0, kExperimentFlags = 1 };
enum : std::int32_t { kSnapshotSDKName = 0, kSnapshotExperiments = 1 };
}  // namespace

// Stores the value in exactly one typed field. The Double test stands before the integer branch so
// that 0.5 is kept as a double and not handed to integerValue. A bool goes into the integer field,
// so it reads back as a number. Any other kind of value gives no flag.
std::optional<VAZPBFlag> VAZEFlagWithName(const std::string& name, const Value& value) {
  if (name.empty()) return std::nullopt;
  VAZPBFlag flag;
  NANOSetString(flag, kFlagName, name);
  if (value.isString()) {
    NANOSetString(flag, kFlagString, *value.asString());
  } else if (value.type() == Value::Type::Double) {
    NANOSetDouble(flag, kFlagDouble, value.doubleValue());
  } else if (value.isBool() || value.isNumber()) {
    NANOSetInt64(flag, kFlagInt, value.integerValue());
  } else {
    return std::nullopt;
  }
  return flag;
}

// The first field present wins, in the order integer, double, string, bool. A flag with a name but
// no value field gives an empty optional.
std::optional<Value> VAZEValueFromFlagProto(const std::optional<VAZPBFlag>& flag) {
  if (!flag) return std::nullopt;
  if (NANOHasField(*flag, kFlagInt)) return Value(static_cast<long long>(NANOGetInt64(*flag, kFlagInt)));
  if (NANOHasField(*flag, kFlagDouble)) return Value(NANOGetDouble(*flag, kFlagDouble));
  if (NANOHasField(*flag, kFlagString)) return Value(NANOGetString(*flag, kFlagString).value_or(""));
  if (NANOHasField(*flag, kFlagBool)) return Value(NANOGetBool(*flag, kFlagBool));
  return std::nullopt;
}

VAZEExperiment VAZEExperiment::initWithProtobuf(const VAZPBExperiment& proto) {
  VAZEExperiment experiment;
  experiment.experimentID = NANOGetInt32(proto, kExperimentID);
  for (const VAZPBFlag& flag : NANOGetArray<VAZPBFlag>(proto, kExperimentFlags).value_or(std::vector<VAZPBFlag>{})) {
    experiment.addFlag(flag);
  }
  return experiment;
}

// A flag without a name could not be looked up, so it is ignored. A second flag of the same name
// replaces the first.
void VAZEExperiment::addFlag(const VAZPBFlag& flag) {
  auto name = NANOGetString(flag, kFlagName);
  if (!name || name->empty()) return;
  flagsByName.insert_or_assign(*name, flag);
}

VAZPBExperiment VAZEExperiment::proto() const {
  VAZPBExperiment out;
  NANOSetInt32(out, kExperimentID, experimentID);
  std::vector<VAZPBFlag> flags;
  for (const auto& [name, flag] : flagsByName) flags.push_back(flag);
  NANOSetArray(out, kExperimentFlags, flags);
  return out;
}

// The message carries no time, so the caller supplies it. Without an SDK name no snapshot is made;
// a missing experiment list merely gives an empty one.
std::optional<VAZESnapshot> VAZESnapshot::initWithProtobuf(const VAZPBSnapshot& proto, double timestamp) {
  const std::string name = NANOGetString(proto, kSnapshotSDKName).value_or("");
  if (name.empty()) return std::nullopt;
  VAZESnapshot snapshot(name, timestamp);
  for (const VAZPBExperiment& experiment :
       NANOGetArray<VAZPBExperiment>(proto, kSnapshotExperiments).value_or(std::vector<VAZPBExperiment>{})) {
    snapshot.addExperiment(VAZEExperiment::initWithProtobuf(experiment));
  }
  return snapshot;
}

// Replaces the whole experiment stored under the same id, flags included; use addFlags to merge.
// The id is copied first so that the key does not depend on an object being moved from.
void VAZESnapshot::addExperiment(VAZEExperiment experiment) {
  const std::int32_t id = experiment.experimentID;
  experiments_.insert_or_assign(id, std::move(experiment));
}

void VAZESnapshot::addFlags(const std::vector<VAZPBFlag>& flags, std::int32_t experimentID) {
  // The lookup creates an empty experiment when the id is new, even if the flag list is empty. Its
  // id then still has to be set, or proto would write the wrong one.
  VAZEExperiment& experiment = experiments_[experimentID];
  experiment.experimentID = experimentID;
  for (const VAZPBFlag& flag : flags) experiment.addFlag(flag);
}

// When two experiments carry the same flag name, the one met first in the container's order wins.
std::optional<VAZPBFlag> VAZESnapshot::flagByName(const std::string& name) const {
  for (const auto& [id, experiment] : experiments_) {
    auto found = experiment.flagsByName.find(name);
    if (found != experiment.flagsByName.end()) return found->second;
  }
  return std::nullopt;
}

// Writes the name and the experiments only; timestamp and manuallyActivated are lost on a round
// trip.
VAZPBSnapshot VAZESnapshot::proto() const {
  VAZPBSnapshot out;
  NANOSetString(out, kSnapshotSDKName, SDKName_);
  std::vector<VAZPBExperiment> experiments;
  for (const auto& [id, experiment] : experiments_) experiments.push_back(experiment.proto());
  NANOSetArray(out, kSnapshotExperiments, experiments);
  return out;
}

// The copy starts as not manually activated, even when this snapshot was; the original is left
// unchanged.
VAZESnapshot VAZESnapshot::copyAt(double time) const {
  VAZESnapshot copy = *this;
  copy.timestamp = time;
  copy.manuallyActivated = false;
  return copy;
}

}  // namespace measurement
