/*
 * Turns one store transaction into the parameters of a purchase event. The product gives the base
 * amounts, the receipt's items decide the kind of purchase and add markers to a copy of the base,
 * and the markers "free_trial" and "price_is_discounted" cause the amounts to be rewritten
 * afterwards. An amount that fails shows as a missing key, and a last check gives no event when a
 * required key is absent. A doubtful transaction still yields parameters, marked "invalid". Items
 * are read by position: the last one of a product counts as its latest.
 */
#include "measurement/engine/purchase/VAZInAppPurchaseEventParameters.h"

#include <limits>

#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::storekit::Product;
using platform::storekit::ProductDiscountPaymentMode;
using Item = VAZInAppPurchaseItem;
using U128 = unsigned __int128;

// An item without a purchaseType equals none of these, because an empty optional compares unequal
// to a value.
constexpr std::int64_t kPurchaseTypeNonConsumable = 0;
constexpr std::int64_t kPurchaseTypeConsumable = 1;
constexpr std::int64_t kPurchaseTypeNonRenewingSubscription = 2;
constexpr std::int64_t kPurchaseTypeAutoRenewableSubscription = 3;

// Every message of the classification is a debug message.
void log(std::int64_t code, const char* message, const VAZLogContexts& contexts = {}) {
  VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::Verbose, code, message, contexts);
}

Value int64Value(std::int64_t value) { return Value(static_cast<long long>(value)); }

bool isOne(const Dictionary& parameters, const char* key) {
  auto it = parameters.find(key);
  return it != parameters.end() && it->second.isNumber() && it->second.integerValue() == 1;
}

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Both ids of the call are given and differ: a restore, repurchase or renewal.
bool differentIDs(const std::optional<std::string>& transactionID, const std::optional<std::string>& originalID) {
  return nonEmpty(transactionID) && nonEmpty(originalID) && *transactionID != *originalID;
}

std::int64_t dedupeIDOf(const Item& item, bool withWebOrderLineItem) {
  return VAZTransactionDedupeID(item.originalTransactionID,
                                withWebOrderLineItem ? item.webOrderLineItemID : std::nullopt, item.productID);
}

// What a free trial costs: nothing, with the regular price kept beside it.
void applyFreeTrialPricing(Dictionary& parameters) {
  // Copied before "price" is overwritten, or the regular price would be lost. With no price there
  // is no "original_price".
  if (auto price = parameters.find("price"); price != parameters.end()) parameters["original_price"] = price->second;
  parameters["price_is_discounted"] = int64Value(1);
  parameters["price"] = int64Value(0);
  parameters["value"] = int64Value(0);
}

// Replaces the regular amounts with those of the introductory offer; a product without an offer,
// or an offer without a price, keeps the regular ones unless the trial marker is set. With a
// regular price of 9990000 and an offer of "4.99" for quantity 2, original_price becomes 9990000,
// price 4990000 and value 9980000.
void applyDiscountPricing(Dictionary& parameters, const Product& product, std::int64_t quantity) {
  if (isOne(parameters, "free_trial")) {
    applyFreeTrialPricing(parameters);
    return;
  }
  if (!product.introductoryPrice) return;
  const auto& discount = *product.introductoryPrice;
  // The payment mode of an introductory offer is known from 11.2 on.
  if (VAZHostFacts::platformVersionAtLeast(11, 2) && discount.paymentMode == ProductDiscountPaymentMode::FreeTrial) {
    applyFreeTrialPricing(parameters);
    return;
  }
  if (!discount.price) return;
  if (auto price = parameters.find("price"); price != parameters.end()) parameters["original_price"] = price->second;
  auto micros = VAZValueInMicrosFromPriceAndQuantity(*discount.price, 1);
  if (micros) {
    parameters["price"] = int64Value(*micros);
  } else {
    log(40029, "Purchase amount is out of range. Product ID, price, quantity",
        {product.productIdentifier, *discount.price, static_cast<long long>(quantity)});
    // The regular price must not pass for the discounted one; without "price" the caller makes no
    // event.
    parameters.erase("price");
  }
  if (quantity != 0) {
    auto value = VAZValueInMicrosFromPriceAndQuantity(*discount.price, quantity);
    if (value) {
      parameters["value"] = int64Value(*value);
    } else {
      parameters.erase("value");
    }
  }
}

// Product id, price, value, quantity, currency and name of the product.
Dictionary baseParameters(const Product& product, std::int64_t quantity) {
  Dictionary base{{"product_id", Value(product.productIdentifier)}};
  if (product.price) {
    auto price = VAZValueInMicrosFromPriceAndQuantity(*product.price, 1);
    // A quantity of 0 gives no value but is not an amount out of range, which is why the test
    // below checks the quantity again before it logs.
    auto value = quantity != 0 ? VAZValueInMicrosFromPriceAndQuantity(*product.price, quantity) : std::nullopt;
    if (!price || (quantity != 0 && !value)) {
      // An amount the event cannot carry is left out, so no event is made
      // rather than one with a wrapped or clipped amount.
      log(40029, "Purchase amount is out of range. Product ID, price, quantity",
          {product.productIdentifier, *product.price, static_cast<long long>(quantity)});
    }
    if (price) base["price"] = int64Value(*price);
    // The quantity is written only beside the value computed from it. "0.99" and 3 give price
    // 990000, value 2970000 and quantity 3.
    if (price && value) {
      base["value"] = int64Value(*value);
      base["quantity"] = int64Value(quantity);
    }
  }
  if (product.currencyCode) base["currency"] = Value(*product.currencyCode);
  if (product.localizedTitle) base["product_name"] = Value(*product.localizedTitle);
  return base;
}

// A purchase the receipt confirms as bought once: a consumable or a
// non-consumable.
Dictionary oneTimePurchase(Dictionary parameters, const Item& item) {
  // An item with no type logs nothing here but is reported all the same.
  if (item.purchaseType == kPurchaseTypeConsumable) {
    log(40021, "Transaction of consumable item will be reported");
  } else if (item.purchaseType == kPurchaseTypeNonConsumable) {
    log(40022, "Transaction of non-consumable item will be reported");
  }
  // A one-time purchase is identified by its original id and product id alone, without a web order
  // line item id.
  parameters["_did"] = int64Value(dedupeIDOf(item, false));
  return parameters;
}

Dictionary invalid(Dictionary parameters, bool subscription) {
  parameters["invalid"] = int64Value(1);
  if (subscription) parameters["subscription"] = int64Value(1);
  return parameters;
}

// Steps of the classification up to the discount pricing.
Dictionary classify(const Dictionary& base, const std::string& productID,
                    const std::optional<std::string>& transactionID, const std::optional<std::string>& originalID,
                    std::optional<double> transactionDate, const std::optional<std::vector<Item>>& items) {
  std::optional<std::vector<Item>> ofProduct;
  if (items) ofProduct = VAZMatchingInAppPurchaseItems(*items, productID, std::nullopt);
  if (!ofProduct || ofProduct->empty()) {
    log(40020, "Transaction missing in receipt will be reported as invalid", {productID});
    return invalid(base, false);
  }
  // back() relies on the empty test above. The reference points into ofProduct, which must stay
  // unchanged until the return.
  const Item& latest = ofProduct->back();
  if (latest.purchaseType == kPurchaseTypeNonConsumable && differentIDs(transactionID, originalID)) {
    log(40005, "Restore/repurchase of non-consumable item will be reported as invalid");
    return invalid(base, false);
  }
  // A web order line item id marks a subscription even when the receipt gives no type; an item
  // without a type is then handled as auto-renewable.
  const bool subscription = latest.purchaseType == kPurchaseTypeNonRenewingSubscription ||
                            latest.purchaseType == kPurchaseTypeAutoRenewableSubscription ||
                            latest.webOrderLineItemID.has_value();
  const bool oneItem = ofProduct->size() == 1;
  const bool sameIDs = latest.transactionID == latest.originalTransactionID;
  if (oneItem && !subscription) {
    if (sameIDs) return oneTimePurchase(base, latest);
    log(40007, "Transaction with mismatched transaction ID and original transaction ID will be reported as consumable");
    // Returned without "_did", unlike a one-time purchase whose two ids agree.
    return base;
  }

  // With several items, or with a subscription, the date picks out the item of this transaction.
  // Without a date the count stays 0 and the result is marked invalid.
  std::optional<std::vector<Item>> dated;
  if (transactionDate) dated = VAZMatchingInAppPurchaseItems(*ofProduct, std::nullopt, transactionDate);
  const std::size_t count = dated ? dated->size() : 0;
  // Items that share the date cannot be told apart, so none of them is picked.
  if (count > 1) {
    log(40024, "Subscription transaction with duplicate transaction date will be reported as invalid",
        {productID, static_cast<long long>(count)});
    return invalid(base, true);
  }
  if (count == 0) {
    if (subscription) {
      log(40023, "Subscription transaction missing in receipt will be reported as invalid", {productID});
      return invalid(base, true);
    }
    // Several purchases of a one-time product, none of them this one: the
    // receipt does not confirm the transaction.
    log(40020, "Transaction missing in receipt will be reported as invalid", {productID});
    return invalid(base, false);
  }
  const Item& item = dated->front();
  if (!subscription) {
    // One of several purchases of a one-time product, found by its date: a
    // purchase like any other, never a subscription.
    return oneTimePurchase(base, item);
  }
  // The kind comes from the latest item, while the ids come from the item of this date.
  if (latest.purchaseType == kPurchaseTypeNonRenewingSubscription) {
    Dictionary result = base;
    result["subscription"] = int64Value(1);
    result["_did"] = int64Value(dedupeIDOf(item, false));
    log(40025, "Transaction of non-renewing subscription will be reported");
    return result;
  }

  // An auto-renewable subscription.
  Dictionary result = base;
  // Marks the first purchase only: an item with id 200 and original id 100 is a later period and
  // gets no "subscription" here.
  if (item.originalTransactionID == item.transactionID) result["subscription"] = int64Value(1);
  // Periods of one subscription share the original id, so the web order line item id, when
  // present, is what gives each period its own "_did".
  result["_did"] = int64Value(dedupeIDOf(item, true));
  if (!item.isFreeTrial() && !item.isIntroductoryOffer()) {
    log(40008, "Transaction of auto-renewable subscription will be reported");
    // Gets all items of the product and not just the dated one, because it looks at the item
    // before this one.
    VAZMaybeAddSubscriptionParameters(result, *ofProduct, &item);
    return result;
  }
  if (item.isFreeTrial()) {
    result["free_trial"] = int64Value(1);
    // A repurchased trial keeps "free_trial" beside "invalid", so the caller still sets its price
    // to zero.
    if (differentIDs(transactionID, originalID)) {
      log(40011, "Repurchase of free-trial auto-renewable subscription will be reported as invalid");
      result["invalid"] = int64Value(1);
      return result;
    }
    log(40009, "Transaction of free-trial auto-renewable subscription will be reported");
  }
  // An item flagged as both trial and offer gets both markers; the pricing step tests "free_trial"
  // first, so the trial price applies.
  if (item.isIntroductoryOffer()) {
    result["price_is_discounted"] = int64Value(1);
    VAZMaybeAddSubscriptionParameters(result, *ofProduct, &item);
    log(40018, "Transaction of introductory offer will be reported");
  }
  log(40010, "Transaction of auto-renewable subscription renewal will be reported");
  return result;
}

}  // namespace

// Uses 128-bit integers, so no binary rounding enters. For "0.99" and 3, the whole part gives 0,
// the six decimals 990000 and the product 2970000. For "0.0000015" and 3, the six decimals give 1
// and the product 3; the seventh decimal adds 5 * 3 / 10 = 1, which makes 4.
std::optional<std::int64_t> VAZValueInMicrosFromPriceAndQuantity(std::string_view price, std::int64_t quantity) {
  if (quantity < 0 || !platform::storekit::isDecimalPriceText(price)) return std::nullopt;
  if (quantity == 0) return 0;
  constexpr U128 kMax = static_cast<U128>(std::numeric_limits<std::int64_t>::max());
  const std::size_t point = price.find('.');
  const std::string_view whole = price.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : price.substr(point + 1);
  // The price in micros, its first six decimals included.
  U128 micros = 0;
  // Tested after each digit, so a long whole part returns before the 128 bits can wrap.
  for (char c : whole) {
    micros = micros * 10 + static_cast<unsigned>(c - '0');
    if (micros > kMax) return std::nullopt;
  }
  // A short fraction is filled up with zeros: "0.5" becomes 500000.
  for (std::size_t i = 0; i < 6; ++i) {
    micros = micros * 10 + (i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0u);
  }
  if (micros > kMax) return std::nullopt;
  // Both factors are below 2^63, so the product stays below 2^126.
  U128 total = micros * static_cast<U128>(quantity);
  // The decimals beyond the sixth (the first nineteen of them count) add
  // quantity × 0.ddd micros, truncated.
  if (fraction.size() > 6) {
    // Nineteen digits stay below 10^19 and the quantity below 2^63, so their product is under 9.3
    // * 10^37 and fits; a twentieth digit could overflow 128 bits.
    const std::string_view rest = fraction.substr(6, 19);
    U128 digits = 0;
    U128 scale = 1;
    for (char c : rest) {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      scale *= 10;
    }
    total += digits * static_cast<U128>(quantity) / scale;
  }
  if (total > kMax) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

std::int64_t VAZTransactionDedupeID(const std::optional<std::string>& originalTransactionID,
                                    std::optional<std::uint64_t> webOrderLineItemID,
                                    const std::optional<std::string>& productID) {
  if (!nonEmpty(originalTransactionID) || !nonEmpty(productID)) return -1;
  // The parts are joined in this order with no separator: "100", 7 and "pro" give "1007pro".
  // Another order or format would change the ids of purchases already reported.
  std::string text = *originalTransactionID;
  if (webOrderLineItemID) text += std::to_string(*webOrderLineItemID);
  text += *productID;
  return vaz_64LSBMD5(std::string_view(text));
}

void VAZMaybeAddSubscriptionParameters(Dictionary& parameters, const std::vector<Item>& items, const Item* item) {
  if (items.empty() || !item || item->originalTransactionID == item->transactionID) return;
  const Item* previous = nullptr;
  // Starts at 1 because the first item has nothing before it. Items are compared field by field,
  // so `item` need not point into `items`; one that is not found counts as a renewal. For a trial
  // with id 100 followed by items 200 and 300, all with original id 100, item 200 gets
  // "sub_convert" and item 300 "sub_renew".
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i] == *item) {
      previous = &items[i - 1];
      break;
    }
  }
  if (previous && previous->isFreeTrial()) {
    parameters["sub_convert"] = int64Value(1);
  } else {
    parameters["sub_renew"] = int64Value(1);
  }
}

std::optional<Dictionary> VAZInAppPurchaseEventParametersFromProductAndTransactionFields(
    const Product* product, std::int64_t quantity, const std::optional<std::string>& transactionIdentifier,
    const std::optional<std::string>& originalTransactionIdentifier, std::optional<double> transactionDate,
    const std::optional<std::vector<Item>>& items) {
  if (!product) {
    log(40026, "IAP Transaction cannot be created from nil product");
    return std::nullopt;
  }
  if (product->productIdentifier.empty()) {
    log(40027, "IAP Transaction cannot be created from empty or nil product ID");
    return std::nullopt;
  }
  const Dictionary base = baseParameters(*product, quantity);
  // Only logged: without this id the two ids do not count as different, and the classification
  // goes on.
  if (!nonEmpty(transactionIdentifier)) log(40003, "Transaction ID cannot be nil or empty.");
  Dictionary result = classify(base, product->productIdentifier, transactionIdentifier, originalTransactionIdentifier,
                               transactionDate, items);
  // Has to follow the classification, which sets these markers. Results marked invalid are priced
  // as well.
  if (isOne(result, "free_trial") || isOne(result, "price_is_discounted")) {
    applyDiscountPricing(result, *product, quantity);
  }
  // Here a missing amount turns into no event, for results marked invalid too. The product name
  // and the quantity may be absent.
  for (const char* required : {"price", "value", "currency", "product_id"}) {
    if (!result.count(required)) return std::nullopt;
  }
  return result;
}

std::optional<Dictionary> VAZInAppPurchaseEventParametersFromProductAndTransactionV2(
    const Product* product, const platform::storekit::PaymentTransaction* transaction,
    const std::optional<std::vector<Item>>& items) {
  if (!transaction) {
    log(40028, "IAP Transaction cannot be created from nil transaction");
    return std::nullopt;
  }
  // Stays empty when there is no original transaction, and the classification then does not see a
  // restore or repurchase.
  std::optional<std::string> originalID;
  if (transaction->originalTransaction) originalID = transaction->originalTransaction->transactionIdentifier;
  return VAZInAppPurchaseEventParametersFromProductAndTransactionFields(
      product, transaction->payment.quantity, transaction->transactionIdentifier, originalID,
      transaction->transactionDate, items);
}

}  // namespace measurement
