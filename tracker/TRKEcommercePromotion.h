#pragma once
// One promotion of an ecommerce hit; flattened into "&promo<i>..." names.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace tracker {

class TRKEcommercePromotion {
 public:
  using Text = std::optional<std::string>;

  TRKEcommercePromotion& setId(const Text& value) { return setString(value, "id"); }
  TRKEcommercePromotion& setName(const Text& value) { return setString(value, "nm"); }
  TRKEcommercePromotion& setCreative(const Text& value) { return setString(value, "cr"); }
  // A string here (a number for products).
  TRKEcommercePromotion& setPosition(const Text& value) { return setString(value, "ps"); }
  TRKEcommercePromotion& setString(const Text& value, const Text& key);

  platform::Dictionary buildWithIndex(unsigned long index) const;

 private:
  platform::Dictionary parameters_;
};

}  // namespace tracker
