/*
 * Stores promotion values under short keys and puts "&promo" and the index in front at build time:
 * "cr" at index 2 becomes "&promo2cr", and the stored keys stay unchanged.
 */
#include "tracker/TRKEcommercePromotion.h"

#include "tracker/TRKEcommerceFields.h"
#include "tracker/TRKUtil.h"

namespace tracker {

TRKEcommercePromotion& TRKEcommercePromotion::setString(const Text& value, const Text& key) {
  TRKUtil::setString(parameters_, value, key);
  return *this;
}

platform::Dictionary TRKEcommercePromotion::buildWithIndex(unsigned long index) const {
  platform::Dictionary built;
  for (const auto& [key, value] : parameters_) built[TRKEcommerceFields::promotionForIndex(index, key)] = value;
  return built;
}

}  // namespace tracker
