/*
 * Collects the fields of one product action under their final names. Nothing is renamed later,
 * because the names take no index, so build() simply hands out the dictionary that the setters
 * filled.
 */
#pragma once
// The product action of an ecommerce hit ("&pa" and its transaction fields);
// its parameters are already wire names.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace tracker {

class TRKEcommerceProductAction {
 public:
  using Text = std::optional<std::string>;
  using Number = std::optional<platform::Value>;

  // The text is passed on without a check against the action values, such as "purchase", listed in
  // TRKFields.h.
  TRKEcommerceProductAction& setAction(const Text& value) { return setString(value, "&pa"); }
  // This name and those for affiliation, revenue, tax and shipping equal the transaction constants
  // in TRKFields.h, so both uses share one entry in a dictionary.
  TRKEcommerceProductAction& setTransactionId(const Text& value) { return setString(value, "&ti"); }
  TRKEcommerceProductAction& setAffiliation(const Text& value) { return setString(value, "&ta"); }
  TRKEcommerceProductAction& setRevenue(const Number& value) { return setNumber(value, "&tr"); }
  TRKEcommerceProductAction& setTax(const Number& value) { return setNumber(value, "&tt"); }
  TRKEcommerceProductAction& setShipping(const Number& value) { return setNumber(value, "&ts"); }
  TRKEcommerceProductAction& setCouponCode(const Text& value) { return setString(value, "&tcc"); }
  TRKEcommerceProductAction& setCheckoutStep(const Number& value) { return setNumber(value, "&cos"); }
  TRKEcommerceProductAction& setCheckoutOption(const Text& value) { return setString(value, "&col"); }
  TRKEcommerceProductAction& setProductActionList(const Text& value) { return setString(value, "&pal"); }
  TRKEcommerceProductAction& setProductListSource(const Text& value) { return setString(value, "&pls"); }
  TRKEcommerceProductAction& setString(const Text& value, const Text& key);
  TRKEcommerceProductAction& setNumber(const Number& value, const Text& key);

  // Returns a reference, not a copy, so it lives only as long as the action.
  const platform::Dictionary& build() const { return parameters_; }

 private:
  platform::Dictionary parameters_;
};

}  // namespace tracker
