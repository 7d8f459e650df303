/*
 * Collects a product's values under short keys and renames them only when a build method supplies
 * the index. The setters all end in setString or setNumber, and the builds leave the product
 * unchanged, so it can be built again under another index.
 */
#include "tracker/TRKEcommerceProduct.h"

#include "tracker/TRKEcommerceFields.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKUtil.h"

namespace tracker {

// Index 3 is stored as "&cd3"; the build drops that ampersand, which gives "&pr1cd3" for product
// 1.
TRKEcommerceProduct& TRKEcommerceProduct::setCustomDimension(unsigned long index, const Text& value) {
  return setString(value, TRKFields::customDimensionForIndex(index));
}

TRKEcommerceProduct& TRKEcommerceProduct::setCustomMetric(unsigned long index, const Number& value) {
  return setNumber(value, TRKFields::customMetricForIndex(index));
}

TRKEcommerceProduct& TRKEcommerceProduct::setString(const Text& value, const Text& key) {
  TRKUtil::setString(parameters_, value, key);
  return *this;
}

TRKEcommerceProduct& TRKEcommerceProduct::setNumber(const Number& value, const Text& key) {
  TRKUtil::setNumber(parameters_, value, key);
  return *this;
}

platform::Dictionary TRKEcommerceProduct::buildWithIndex(unsigned long index) const {
  platform::Dictionary built;
  // Keys "id" and "&id" both become "&pr1id", where one value overwrites the other.
  for (const auto& [key, value] : parameters_) built[TRKEcommerceFields::productFieldForIndex(index, key)] = value;
  return built;
}

platform::Dictionary TRKEcommerceProduct::buildWithListIndex(unsigned long listIndex, unsigned long index) const {
  platform::Dictionary built;
  const std::string list = TRKEcommerceFields::impressionListForIndex(listIndex);
  for (const auto& [key, value] : parameters_) {
    built[TRKEcommerceFields::productImpressionForList(list, index, key)] = value;
  }
  return built;
}

}  // namespace tracker
