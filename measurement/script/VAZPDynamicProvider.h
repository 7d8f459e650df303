#pragma once
// Module creators by name, asked by require.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "measurement/script/VAZPContext.h"

namespace measurement {

class VAZPDynamicProvider {
 public:
  // Makes a new module in the heap; nullopt when it cannot.
  using Creator = std::function<std::optional<VAZPValue>(VAZPHeap& heap)>;

  void setModuleCreator(Creator creator, const std::string& name) { creators_[name] = std::move(creator); }
  // The new module; undefined (no error) when no creator has the name,
  // error 15 when the creator makes nothing.
  VAZPValue moduleForName(VAZPContext& cx, const std::string& name) const;

 private:
  std::map<std::string, Creator, std::less<>> creators_;
};

}  // namespace measurement
