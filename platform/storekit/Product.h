#pragma once
// What the store sells: products with their price (decimal text, exactly as
// the catalogue states it), currency, title, kind and introductory offer,
// and the catalogue that holds them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Sandbox.h"

namespace platform::storekit {

enum class ProductType { Consumable, NonConsumable, NonRenewingSubscription, AutoRenewableSubscription };

enum class ProductDiscountPaymentMode : std::int64_t { PayAsYouGo = 0, PayUpFront = 1, FreeTrial = 2 };

// An introductory offer of a subscription.
struct ProductDiscount {
  std::optional<std::string> price;  // decimal text; "0" for a free trial
  ProductDiscountPaymentMode paymentMode = ProductDiscountPaymentMode::PayAsYouGo;
  friend bool operator==(const ProductDiscount&, const ProductDiscount&) = default;
};

struct Product {
  std::string productIdentifier;
  std::optional<std::string> price;         // decimal text such as "0.99"; absent for no price
  std::optional<std::string> currencyCode;  // of the price locale, "EUR"
  std::optional<std::string> localizedTitle;
  ProductType type = ProductType::Consumable;
  std::optional<ProductDiscount> introductoryPrice;
  friend bool operator==(const Product&, const Product&) = default;
};

// True for plain decimal text: digits with at most one "." between digits,
// no sign, no exponent ("0.99", "10", "0").
bool isDecimalPriceText(std::string_view text);

inline constexpr const char* kProductCatalogueErrorDomain = "platform.storekit.catalogue";

class ProductCatalogue {
 public:
  ProductCatalogue() = default;
  explicit ProductCatalogue(std::vector<Product> products);

  // {"products": [{"id": "coins.100", "price": "0.99", "currency": "EUR",
  //   "title": "100 coins", "type": "consumable" | "nonConsumable" |
  //   "nonRenewable" | "autoRenewable", "introductoryOffer": {"price": "0",
  //   "paymentMode": "freeTrial" | "payAsYouGo" | "payUpFront"}}]}
  // Only "id" is required. A document that is not of this shape fails; an
  // entry with a malformed field (a price that is not decimal text, an
  // unknown type, an empty or repeated id) fails the whole document, so that
  // a mistake in the catalogue is seen rather than a product quietly missing.
  static Result<ProductCatalogue> fromJSON(std::string_view text);
  // The bundle's StoreKit/Products.json; empty without that file, empty with
  // a log line when it cannot be read or understood.
  static ProductCatalogue fromBundle(const Bundle& bundle);

  const std::vector<Product>& products() const { return products_; }
  std::optional<Product> product(std::string_view productIdentifier) const;

 private:
  std::vector<Product> products_;
};

}  // namespace platform::storekit
