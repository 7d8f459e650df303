#include "tracker/TRKEcommercePromotion.h"

#include "tracker/TRKEcommerceFields.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKUtil.h"

namespace tracker {

TRKEcommercePromotion& TRKEcommercePromotion::setString(const Text& value, const Text& key) {
  if (!key) {
    TRK_LOG_BARE_AT(kTRKLogLevelWarning, "nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = TRKUtil::valueForString(value);
  return *this;
}

platform::Dictionary TRKEcommercePromotion::buildWithIndex(unsigned long index) const {
  platform::Dictionary built;
  for (const auto& [key, value] : parameters_) built[TRKEcommerceFields::promotionForIndex(index, key)] = value;
  return built;
}

}  // namespace tracker
