#pragma once
// The parameters of an automatic purchase event: a store transaction
// classified against the receipt's in-app items (consumable, non-consumable,
// non-renewing subscription, auto-renewable subscription with free trial,
// introductory offer, renewal or conversion), with its amounts in micros.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/engine/purchase/VAZInAppPurchaseItem.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/PaymentTransaction.h"
#include "platform/storekit/Product.h"

namespace measurement {

// The parameters for one transaction of `product`, or nullopt when no event
// can be made (no product, no product id, no price, a quantity of 0, an
// amount that does not fit in micros). `items` are the receipt's in-app
// items; nullopt when there is no readable receipt.
std::optional<platform::Dictionary> VAZInAppPurchaseEventParametersFromProductAndTransactionFields(
    const platform::storekit::Product* product, std::int64_t quantity,
    const std::optional<std::string>& transactionIdentifier,
    const std::optional<std::string>& originalTransactionIdentifier, std::optional<double> transactionDate,
    const std::optional<std::vector<VAZInAppPurchaseItem>>& items);

// The same for a payment-queue transaction (its quantity, identifier, its
// original's identifier and its date); nullopt (logged) without one.
std::optional<platform::Dictionary> VAZInAppPurchaseEventParametersFromProductAndTransactionV2(
    const platform::storekit::Product* product, const platform::storekit::PaymentTransaction* transaction,
    const std::optional<std::vector<VAZInAppPurchaseItem>>& items);

// quantity × price × 1,000,000, computed exactly on the decimal text and
// truncated toward zero; nullopt when the price is not plain decimal text,
// the quantity is negative or the result does not fit in an int64.
std::optional<std::int64_t> VAZValueInMicrosFromPriceAndQuantity(std::string_view price, std::int64_t quantity);

// The 64-bit de-duplication id of a purchase: -1 when the original id or the
// product id is empty; else the low 64 bits of the MD5 of the original id,
// the decimal web order line item id (when given) and the product id.
std::int64_t VAZTransactionDedupeID(const std::optional<std::string>& originalTransactionID,
                                    std::optional<std::uint64_t> webOrderLineItemID,
                                    const std::optional<std::string>& productID);

// For a renewal of `item` (its original id differs from its own), marks
// "sub_convert" when the item before it in `items` was a free trial, else
// "sub_renew".
void VAZMaybeAddSubscriptionParameters(platform::Dictionary& parameters,
                                       const std::vector<VAZInAppPurchaseItem>& items,
                                       const VAZInAppPurchaseItem* item);

}  // namespace measurement
