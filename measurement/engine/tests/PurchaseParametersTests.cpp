/*
 * Checks how a store product, a transaction and the items of a receipt become the parameters of a
 * purchase event. Two helpers are tested alone first: the one that turns decimal price text into
 * integer micros, and the one that hashes ids into a de-duplication id. A table then runs the
 * whole classification, with small builders making the receipt items and the expected
 * dictionaries, so that a row states just what its case adds to the basic parameters. The outcome
 * can also depend on the host's platform version, which the fixture sets and one test replaces.
 */
#include <gtest/gtest.h>

#include "measurement/engine/purchase/VAZInAppPurchaseEventParameters.h"
#include "measurement/engine/tests/support/ReceiptFixture.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/foundation/DateFormat.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::storekit::Product;
using platform::storekit::ProductDiscount;
using platform::storekit::ProductDiscountPaymentMode;
using platform::storekit::ProductType;
using Item = VAZInAppPurchaseItem;
using Items = std::optional<std::vector<Item>>;

Value int64Value(long long value) { return Value(value); }

// Prices are kept as decimal text, the form in which the amount code takes them. The last field is
// the introductory offer, empty where a product has none.
const Product kCoins{"coins.100", "0.99", "EUR", "100 coins", ProductType::Consumable, std::nullopt};
const Product kUnlock{"unlock.all", "4.99", "EUR", "Everything", ProductType::NonConsumable, std::nullopt};
const Product kSeason{"season.pass", "9.99", "USD", "Season pass", ProductType::NonRenewingSubscription, std::nullopt};
// The regular price is 2.49 and the offer's price is 0. A trial event therefore shows price 0 and
// keeps 2490000 as its original price.
const Product kMonthly{"pro.monthly", "2.49", "USD", "Pro, monthly", ProductType::AutoRenewableSubscription,
                       ProductDiscount{"0", ProductDiscountPaymentMode::FreeTrial}};
// This product has no price and the next one no currency. Either gap is enough for the
// classification to return no parameters.
const Product kGift{"gift", std::nullopt, "EUR", "Gift", ProductType::Consumable, std::nullopt};
const Product kNoCurrency{"gift", "1", std::nullopt, "Gift", ProductType::Consumable, std::nullopt};
const Product kYearly{"pro.yearly", "24.99", "USD", "Pro, yearly", ProductType::AutoRenewableSubscription,
                      ProductDiscount{"0.99", ProductDiscountPaymentMode::PayAsYouGo}};

constexpr const char* kMay1 = "2024-05-01T10:00:00Z";
constexpr const char* kJune1 = "2024-06-01T10:00:00Z";
// Receipt items carry the date as text and transactions carry it as seconds. Deriving the seconds
// from the same text makes the two agree exactly. The result is dereferenced unchecked, so the
// text must stay a valid ISO 8601 date and time.
const double kMay1Seconds = *platform::parseIso8601DateTime(kMay1);
const double kJune1Seconds = *platform::parseIso8601DateTime(kJune1);

// Builds a receipt item for a product. The type numbers used with it are 0 for a non-consumable, 1
// for a consumable, 2 for a non-renewing and 3 for an auto-renewable subscription. The web order
// id is left empty unless a row gives one.
Item item(const Product& product, const char* transaction, const char* original, const char* date,
          std::int64_t type, bool freeTrial = false, bool intro = false,
          std::optional<std::uint64_t> webOrder = std::nullopt) {
  Item out;
  out.productID = product.productIdentifier;
  out.transactionID = transaction;
  out.originalTransactionID = original;
  out.purchaseDateIA5String = date;
  out.purchaseType = type;
  out.freeTrial = freeTrial;
  out.introductoryOffer = intro;
  out.webOrderLineItemID = webOrder;
  return out;
}

// What every event of a product carries before classification.
Dictionary base(const Product& product, long long price, long long value, long long quantity) {
  // Currency and title are dereferenced without a check, so this must not be called with a product
  // that lacks either one, such as kNoCurrency.
  return Dictionary{{"product_id", Value(product.productIdentifier)},
                    {"price", int64Value(price)},
                    {"value", int64Value(value)},
                    {"quantity", int64Value(quantity)},
                    {"currency", Value(*product.currencyCode)},
                    {"product_name", Value(*product.localizedTitle)}};
}

Dictionary with(Dictionary parameters, const Dictionary& added) {
  // The parameters were taken by value, so the caller's dictionary stays as it was. An added key
  // that is already present replaces the earlier value.
  for (const auto& [key, value] : added) parameters[key] = value;
  return parameters;
}

// Gives the expected de-duplication id. The first argument is the original transaction id, which
// for a renewal differs from the renewal's own id.
long long did(const char* original, std::optional<std::uint64_t> webOrder, const Product& product) {
  return VAZTransactionDedupeID(std::string(original), webOrder, product.productIdentifier);
}

TEST(PurchaseAmountTest, PricesAreTakenExactlyFromTheirDecimalText) {
  struct Case {
    const char* price;
    std::int64_t quantity;
    std::optional<std::int64_t> micros;
  };
  // The quantity is multiplied in before the fraction of a micro is cut off. For 0.1234567 and 3
  // that gives 370370.1, so 370370, while cutting first would give 123456 times 3, or 370368.
  // Nothing is rounded up: 0.0000019 is 1.9 micros and yields 1. The upper bound is the largest
  // int64, 9223372036854775807, and one micro more gives no value. Negative amounts and exponent
  // notation give none either.
  const Case cases[] = {
      {"0.99", 1, 990000},
      // 0.99 × 3 × 10^6 in binary floating point is 2969999.99...
      {"0.99", 3, 2970000},
      {"1.005", 1, 1005000},
      {"10", 2, 20000000},
      {"0", 5, 0},
      {"0.99", 0, 0},
      {"0.0000019", 1, 1},
      {"0.0000019", 10, 19},
      {"0.1234567", 3, 370370},
      {"0.333333333333333333333333333333", 3, 999999},
      {"4.99", 1000000000000, 4990000000000000000},
      {"9223372036854.775807", 1, 9223372036854775807},
      // Amounts that an int64 of micros cannot hold, and text that is no price.
      {"9223372036854.775808", 1, std::nullopt},
      {"9223372036855", 1, std::nullopt},
      {"4.99", 2000000000000, std::nullopt},
      {"100000000000000000000000000000000000000000", 1, std::nullopt},
      {"0.99", -1, std::nullopt},
      {"-1", 1, std::nullopt},
      {"1e3", 1, std::nullopt},
      {"", 1, std::nullopt},
      {"0.9.9", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VAZValueInMicrosFromPriceAndQuantity(c.price, c.quantity), c.micros) << c.price << " x " << c.quantity;
  }
}

TEST(PurchaseAmountTest, DedupeIDHashesOriginalIDWebOrderAndProduct) {
  // The hashed text is the original id, the web order id in decimal and the product id, joined
  // without separators: 3001, 77 and pro.monthly become 300177pro.monthly. A missing web order id
  // adds nothing to the text.
  EXPECT_EQ(VAZTransactionDedupeID(std::string("3001"), 77, std::string("pro.monthly")),
            vaz_64LSBMD5(std::string_view("300177pro.monthly")));
  EXPECT_EQ(VAZTransactionDedupeID(std::string("1001"), std::nullopt, std::string("coins.100")),
            vaz_64LSBMD5(std::string_view("1001coins.100")));
  // Without an original id or a product id there is nothing to tell purchases apart by, and -1 is
  // returned in place of a hash. An empty string counts as missing.
  EXPECT_EQ(VAZTransactionDedupeID(std::nullopt, 77, std::string("pro.monthly")), -1);
  EXPECT_EQ(VAZTransactionDedupeID(std::string(""), 77, std::string("pro.monthly")), -1);
  EXPECT_EQ(VAZTransactionDedupeID(std::string("3001"), 77, std::string("")), -1);
}

class PurchaseParametersTest : public ::testing::Test {
 protected:
  test::LocatorMonitor rec;
  // Default host facts stand for the length of a test, so the results do not depend on the
  // machine. A test that needs a certain platform version sets up a scope of its own.
  test::HostFactsScope facts{VAZHostFacts{}};
};

TEST_F(PurchaseParametersTest, ClassifiesTheTransactionAgainstTheReceipt) {
  // The trial and the paid item share their ids, date and web order id and differ just in the
  // trial flag. Exchanging one for the other therefore shows what the earlier period does to the
  // classification of a renewal.
  const Item trial = item(kMonthly, "3001", "3001", kMay1, 3, true, false, 77);
  const Item paid = item(kMonthly, "3001", "3001", kMay1, 3, false, false, 77);
  // The renewal has its own transaction id and web order id but keeps the original id 3001. Its
  // de-duplication id is thus made from 3001 and 78, which sets it apart from the first period's
  // 3001 and 77.
  const Item renewal = item(kMonthly, "3002", "3001", kJune1, 3, false, false, 78);
  struct Case {
    const char* name;
    const Product* product;
    std::int64_t quantity;
    std::optional<std::string> transaction;
    std::optional<std::string> original;
    std::optional<double> date;
    // An empty optional stands for no receipt at all, which differs from a receipt that lacks the
    // product.
    Items items;
    // Left empty where the input cannot make an event. An event that the receipt does not confirm
    // still has parameters, with "invalid" set to 1.
    std::optional<Dictionary> expected;
  };
  // Where several items are of the same product, the transaction's date picks the one that belongs
  // to it. In the renewal after a trial, 1 June selects item 3002; the other item is a trial, so
  // the result is "sub_convert", and a paid one gives "sub_renew". If two subscription items have
  // that date, or none has, the result is "invalid" with "subscription" and no "_did". A quantity
  // of 0 gives no parameters, although the amount helper alone answers 0 for it, whereas a trial
  // with value 0 is a proper event.
  const Case cases[] = {
      {"consumable confirmed by the receipt", &kCoins, 3, "1001", std::nullopt, kMay1Seconds,
       std::vector{item(kCoins, "1001", "1001", kMay1, 1)},
       with(base(kCoins, 990000, 2970000, 3), {{"_did", int64Value(did("1001", std::nullopt, kCoins))}})},
      {"non-consumable confirmed by the receipt", &kUnlock, 1, "2001", std::nullopt, kMay1Seconds,
       std::vector{item(kUnlock, "2001", "2001", kMay1, 0)},
       with(base(kUnlock, 4990000, 4990000, 1), {{"_did", int64Value(did("2001", std::nullopt, kUnlock))}})},
      {"no receipt", &kCoins, 1, "1001", std::nullopt, kMay1Seconds, std::nullopt,
       with(base(kCoins, 990000, 990000, 1), {{"invalid", int64Value(1)}})},
      {"receipt without the product", &kCoins, 1, "1001", std::nullopt, kMay1Seconds,
       std::vector{item(kUnlock, "2001", "2001", kMay1, 0)},
       with(base(kCoins, 990000, 990000, 1), {{"invalid", int64Value(1)}})},
      {"restored non-consumable", &kUnlock, 1, "2002", "2001", kJune1Seconds,
       std::vector{item(kUnlock, "2001", "2001", kMay1, 0)},
       with(base(kUnlock, 4990000, 4990000, 1), {{"invalid", int64Value(1)}})},
      {"one item with mismatched ids", &kCoins, 1, "1002", std::nullopt, kMay1Seconds,
       std::vector{item(kCoins, "1002", "1001", kMay1, 1)}, base(kCoins, 990000, 990000, 1)},
      {"consumable bought twice, this one dated", &kCoins, 1, "1002", std::nullopt, kJune1Seconds,
       std::vector{item(kCoins, "1001", "1001", kMay1, 1), item(kCoins, "1002", "1002", kJune1, 1)},
       with(base(kCoins, 990000, 990000, 1), {{"_did", int64Value(did("1002", std::nullopt, kCoins))}})},
      {"consumable bought twice, neither dated", &kCoins, 1, "1003", std::nullopt, kJune1Seconds + 86400,
       std::vector{item(kCoins, "1001", "1001", kMay1, 1), item(kCoins, "1002", "1002", kJune1, 1)},
       with(base(kCoins, 990000, 990000, 1), {{"invalid", int64Value(1)}})},
      {"non-renewing subscription", &kSeason, 1, "4001", std::nullopt, kMay1Seconds,
       std::vector{item(kSeason, "4001", "4001", kMay1, 2)},
       with(base(kSeason, 9990000, 9990000, 1),
            {{"subscription", int64Value(1)}, {"_did", int64Value(did("4001", std::nullopt, kSeason))}})},
      {"first auto-renewable purchase with a free trial", &kMonthly, 1, "3001", std::nullopt, kMay1Seconds,
       std::vector{trial},
       with(base(kMonthly, 0, 0, 1), {{"subscription", int64Value(1)},
                                      {"free_trial", int64Value(1)},
                                      {"price_is_discounted", int64Value(1)},
                                      {"original_price", int64Value(2490000)},
                                      {"_did", int64Value(did("3001", 77, kMonthly))}})},
      {"free trial bought again", &kMonthly, 1, "3005", "3001", kMay1Seconds, std::vector{trial},
       with(base(kMonthly, 0, 0, 1), {{"subscription", int64Value(1)},
                                      {"free_trial", int64Value(1)},
                                      {"invalid", int64Value(1)},
                                      {"price_is_discounted", int64Value(1)},
                                      {"original_price", int64Value(2490000)},
                                      {"_did", int64Value(did("3001", 77, kMonthly))}})},
      {"renewal after a free trial", &kMonthly, 1, "3002", "3001", kJune1Seconds, std::vector{trial, renewal},
       with(base(kMonthly, 2490000, 2490000, 1), {{"sub_convert", int64Value(1)}, {"_did", int64Value(did("3001", 78, kMonthly))}})},
      {"renewal after a paid period", &kMonthly, 1, "3002", "3001", kJune1Seconds, std::vector{renewal, paid},
       with(base(kMonthly, 2490000, 2490000, 1), {{"sub_renew", int64Value(1)}, {"_did", int64Value(did("3001", 78, kMonthly))}})},
      {"two subscription items of the transaction's date", &kMonthly, 1, "3002", "3001", kJune1Seconds,
       std::vector{renewal, item(kMonthly, "3003", "3001", kJune1, 3, false, false, 79)},
       with(base(kMonthly, 2490000, 2490000, 1), {{"invalid", int64Value(1)}, {"subscription", int64Value(1)}})},
      {"subscription item of another date", &kMonthly, 1, "3009", "3001", kJune1Seconds + 86400,
       std::vector{paid, renewal}, with(base(kMonthly, 2490000, 2490000, 1), {{"invalid", int64Value(1)}, {"subscription", int64Value(1)}})},
      {"introductory offer at a price", &kYearly, 2, "5001", std::nullopt, kMay1Seconds,
       std::vector{item(kYearly, "5001", "5001", kMay1, 3, false, true, 90)},
       with(base(kYearly, 990000, 1980000, 2), {{"subscription", int64Value(1)},
                                                {"price_is_discounted", int64Value(1)},
                                                {"original_price", int64Value(24990000)},
                                                {"_did", int64Value(did("5001", 90, kYearly))}})},
      {"no product", nullptr, 1, "1001", std::nullopt, kMay1Seconds, std::nullopt, std::nullopt},
      {"product without price", &kGift, 1, "1001", std::nullopt, kMay1Seconds, std::nullopt, std::nullopt},
      {"product without currency", &kNoCurrency, 1, "1001", std::nullopt, kMay1Seconds, std::nullopt, std::nullopt},
      {"quantity 0, so no value", &kCoins, 0, "1001", std::nullopt, kMay1Seconds,
       std::vector{item(kCoins, "1001", "1001", kMay1, 1)}, std::nullopt},
      {"amount beyond micros", &kCoins, 9223372036854775807LL, "1001", std::nullopt, kMay1Seconds,
       std::vector{item(kCoins, "1001", "1001", kMay1, 1)}, std::nullopt},
      {"empty transaction id goes on", &kCoins, 1, "", std::nullopt, kMay1Seconds,
       std::vector{item(kCoins, "1001", "1001", kMay1, 1)},
       with(base(kCoins, 990000, 990000, 1), {{"_did", int64Value(did("1001", std::nullopt, kCoins))}})},
  };
  for (const Case& c : cases) {
    auto parameters = VAZInAppPurchaseEventParametersFromProductAndTransactionFields(
        c.product, c.quantity, c.transaction, c.original, c.date, c.items);
    // Whole dictionaries are compared, so a parameter too many fails a row just as a missing or
    // wrong one does.
    EXPECT_EQ(parameters, c.expected) << c.name;
  }
}

// The payment mode counts from platform version 11.2 on. Below that the offer is charged at its
// stated price: 0.49 is 490000 micros, and two of them make a value of 980000.
TEST_F(PurchaseParametersTest, AFreeTrialOfferIsPricedAtZeroOnlyWhereItsPaymentModeIsKnown) {
  // An introductory offer whose payment mode says free trial, at a price.
  const Product odd{"pro.weekly", "1.99", "USD", "Pro, weekly", ProductType::AutoRenewableSubscription,
                    ProductDiscount{"0.49", ProductDiscountPaymentMode::FreeTrial}};
  // The item is flagged as an introductory offer and not as a free trial. A price of 0 can then
  // come only from the product's payment mode, not from the receipt.
  const std::vector items{item(odd, "6001", "6001", kMay1, 3, false, true, 91)};
  struct Case {
    const char* version;
    long long price;
    long long value;
  };
  // 11.2 and 11.1 lie on the two sides of the boundary. 17.4 and 10.3 also catch a comparison that
  // works just next to it.
  for (const Case& c : {Case{"11.2", 0, 0}, Case{"17.4", 0, 0}, Case{"11.1", 490000, 980000}, Case{"10.3", 490000, 980000}}) {
    VAZHostFacts facts;
    facts.platformVersion = c.version;
    // Declared inside the loop, so the facts of one version end before those of the next are set.
    test::HostFactsScope scope(facts);
    auto parameters =
        VAZInAppPurchaseEventParametersFromProductAndTransactionFields(&odd, 2, "6001", std::nullopt, kMay1Seconds, items);
    ASSERT_TRUE(parameters) << c.version;
    EXPECT_EQ(parameters->at("price"), int64Value(c.price)) << c.version;
    EXPECT_EQ(parameters->at("value"), int64Value(c.value)) << c.version;
    // The original price is the regular price of one unit, 1.99, and is not multiplied by the
    // quantity of 2. It is the same on both sides of the version boundary.
    EXPECT_EQ(parameters->at("original_price"), int64Value(1990000)) << c.version;
    EXPECT_EQ(parameters->at("price_is_discounted"), int64Value(1)) << c.version;
  }
}

// Takes the fields from a transaction object instead of separate arguments: the quantity from its
// payment, the original id from the linked original transaction.
TEST_F(PurchaseParametersTest, PaymentQueueTransactionsGiveTheirQuantityIdsAndDate) {
  auto original = std::make_shared<platform::storekit::PaymentTransaction>();
  original->transactionIdentifier = "3001";
  platform::storekit::PaymentTransaction renewal;
  renewal.payment = {"pro.monthly", 1, std::nullopt};
  renewal.transactionState = platform::storekit::PaymentTransactionState::Purchased;
  renewal.transactionIdentifier = "3002";
  renewal.transactionDate = kJune1Seconds + 0.25;  // receipts date purchases in whole seconds
  renewal.originalTransaction = original;
  const std::vector items{item(kMonthly, "3001", "3001", kMay1, 3, true, false, 77),
                          item(kMonthly, "3002", "3001", kJune1, 3, false, false, 78)};
  // The transaction's quarter of a second must not keep it from matching the June item. Without
  // that match the result would be "invalid" with "subscription", and neither of the parameters
  // checked below would be there.
  auto parameters = VAZInAppPurchaseEventParametersFromProductAndTransactionV2(&kMonthly, &renewal, items);
  ASSERT_TRUE(parameters);
  EXPECT_EQ(parameters->at("sub_convert"), int64Value(1));
  // The id is the hash of 300178pro.monthly: the original's id, then the web order id of the June
  // item, then the product.
  EXPECT_EQ(parameters->at("_did"), int64Value(did("3001", 78, kMonthly)));

  // A null transaction is accepted and gives no parameters, even with a product and a receipt at
  // hand.
  EXPECT_FALSE(VAZInAppPurchaseEventParametersFromProductAndTransactionV2(&kMonthly, nullptr, items));
}

}  // namespace
}  // namespace measurement
