/*
 * Builds one shared defaults object on the first call; later calls return it.
 */
#include "measurement/storage/VAZRemoteConfig.h"

namespace measurement {

std::shared_ptr<const VAZRemoteConfig> VAZRemoteConfig::defaultInstance() {
  static const auto instance = std::make_shared<const VAZRemoteConfig>();
  return instance;
}

}  // namespace measurement
