#pragma once
// Program nodes to runtime values, and runtime values to and from the host's
// values (event parameters, module data).

#include <memory>
#include <optional>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/script/VAZPStatement.h"
#include "platform/foundation/Value.h"

namespace measurement {

class VAZPRuntimeEntityConverter {
 public:
  // Where converted statements live (the runtime keeps them for its life).
  using StatementStore = std::vector<std::unique_ptr<VAZPStatement>>;

  // One node and everything below it; undefined with error 12 (a type that
  // is not 1 to 4, or a tree deeper than the depth guard) or 14 (a
  // statement without a function name).
  static VAZPValue runtimeValueFromRuntimeEntity(VAZPContext& cx, StatementStore& store,
                                                 const VAZPBRuntimeEntity& entity);
  static VAZPValue stringValueFromRuntimeEntity(const VAZPBRuntimeEntity& entity);
  static VAZPValue numberValueFromRuntimeEntity(const VAZPBRuntimeEntity& entity);
  static VAZPValue booleanValueFromRuntimeEntity(const VAZPBRuntimeEntity& entity);

  // A host value (nullopt: nothing) as a runtime value; error 13 for data
  // and dates.
  static VAZPValue runtimeValueFromHost(VAZPContext& cx, const std::optional<platform::Value>& value);
  // A runtime value as a host value; nullopt for null (nothing). Maps leave
  // out members that convert to nothing; an array element that is null
  // stays as a null Value. A map or array that contains itself fails with
  // error 10.
  static std::optional<platform::Value> hostFromRuntimeValue(VAZPContext& cx, const VAZPValue& value);
};

}  // namespace measurement
