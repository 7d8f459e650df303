/*
 * Looks up a creator by name and runs it on the context's heap at each request, without caching
 * the module.
 */
#include "measurement/script/VAZPDynamicProvider.h"

namespace measurement {

VAZPValue VAZPDynamicProvider::moduleForName(VAZPContext& cx, const std::string& name) const {
  auto it = creators_.find(name);
  if (it == creators_.end()) return VAZPValue();
  std::optional<VAZPValue> module = it->second(cx.heap());
  if (!module) return cx.fail(VAZPErrorModuleCreation);
  return *module;
}

}  // namespace measurement
