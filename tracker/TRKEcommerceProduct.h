/*
 * Holds one product's values until its position in the hit is known. The setters return the
 * product itself, so calls can be chained, and they store under suffixes without an index. The two
 * build methods then return new dictionaries with full names, one for a product of the hit and one
 * for a product in an impression list.
 */
#pragma once
// One product of an ecommerce hit; flattened into "&pr<i>..." or
// "&il<j>pi<k>..." names when the hit is built.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace tracker {

class TRKEcommerceProduct {
 public:
  using Text = std::optional<std::string>;
  using Number = std::optional<platform::Value>;

  TRKEcommerceProduct& setId(const Text& value) { return setString(value, "id"); }
  TRKEcommerceProduct& setName(const Text& value) { return setString(value, "nm"); }
  TRKEcommerceProduct& setBrand(const Text& value) { return setString(value, "br"); }
  TRKEcommerceProduct& setCategory(const Text& value) { return setString(value, "ca"); }
  TRKEcommerceProduct& setVariant(const Text& value) { return setString(value, "va"); }
  TRKEcommerceProduct& setPrice(const Number& value) { return setNumber(value, "pr"); }
  TRKEcommerceProduct& setQuantity(const Number& value) { return setNumber(value, "qt"); }
  TRKEcommerceProduct& setCouponCode(const Text& value) { return setString(value, "cc"); }
  TRKEcommerceProduct& setPosition(const Number& value) { return setNumber(value, "ps"); }
  // The index belongs to the dimension, not to the product, and is not range-checked here.
  TRKEcommerceProduct& setCustomDimension(unsigned long index, const Text& value);
  TRKEcommerceProduct& setCustomMetric(unsigned long index, const Number& value);
  // Without a key: the warning "nil key not allowed in setString", nothing changes.
  TRKEcommerceProduct& setString(const Text& value, const Text& key);
  TRKEcommerceProduct& setNumber(const Number& value, const Text& key);

  platform::Dictionary buildWithIndex(unsigned long index) const;
  // List 2 and product 1 turn "nm" into "&il2pi1nm".
  platform::Dictionary buildWithListIndex(unsigned long listIndex, unsigned long index) const;
  // Refers to the live dictionary: later setter calls show through it, and it must not outlive the
  // product.
  const platform::Dictionary& parameters() const { return parameters_; }

 private:
  platform::Dictionary parameters_;
};

}  // namespace tracker
