#include "tracker/TRKEcommerceProductAction.h"

#include "tracker/TRKLogger.h"
#include "tracker/TRKUtil.h"

namespace tracker {

TRKEcommerceProductAction& TRKEcommerceProductAction::setString(const Text& value, const Text& key) {
  if (!key) {
    TRK_LOG_BARE_AT(kTRKLogLevelWarning, "nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = TRKUtil::valueForString(value);
  return *this;
}

TRKEcommerceProductAction& TRKEcommerceProductAction::setNumber(const Number& value, const Text& key) {
  if (!key) {
    TRK_LOG_BARE_AT(kTRKLogLevelWarning, "nil key not allowed in setNumber");
    return *this;
  }
  parameters_[*key] = TRKUtil::valueForNumber(value);
  return *this;
}

}  // namespace tracker
