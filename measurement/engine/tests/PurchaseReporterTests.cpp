/*
 * Drives the purchase reporter against a simulated store and checks which events it logs and which
 * transactions it hands back. A transaction is bought or renewed on the store's queue, a receipt
 * is written, and the batch is then reported. The reporter fetches missing products, classifies
 * the purchase and calls the logging callback, which the fixture records. Store and reporter work
 * on two manually run queues that share one clock, so nothing moves until a test pumps them.
 * Further tests cover signed transaction records, the product cache and transaction fingerprints.
 */
#include <gtest/gtest.h>


#include "measurement/engine/purchase/VAZInAppPurchaseTransactionReporter.h"
#include "measurement/engine/tests/support/PurchaseFixture.h"
#include "measurement/engine/tests/support/ReceiptFixture.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/foundation/Ascii.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::storekit::PaymentTransaction;
using platform::storekit::PaymentTransactions;
using platform::storekit::PaymentTransactionState;
using platform::storekit::Product;
using platform::storekit::ProductCatalogue;
using platform::storekit::ProductType;
using Transaction = std::shared_ptr<const PaymentTransaction>;

Value reportedInt64(long long value) { return Value(value); }

// One call of the logging callback. The parameters are held as a copy, so they can be checked
// after the call has ended.
struct Logged {
  std::string origin;
  std::string name;
  Dictionary parameters;
};

class PurchaseReporterTest : public ::testing::Test {
 protected:
  PurchaseReporterTest() {
    // Runs after the members are initialised, so the store, the queue, the receipts and the device
    // identifier are ready to be passed in. The callback holds a bare pointer to the fixture and
    // writes to the list of events. The reporter is declared last and so lets go of its share
    // first, while that list still exists.
    reporter = VAZInAppPurchaseTransactionReporter::create(
        {shop.store, global, receipts.environment(device),
         [this](const std::string& origin, const std::string& name, const Dictionary& parameters) {
           logged.push_back({origin, name, parameters});
         }});
  }

  void pump() {
    // Work on one queue can post to the other, so both are run until a whole round does nothing.
    // Adding the two counts makes both calls happen in each round; a logical "or" would skip the
    // second queue whenever the first had work.
    while (shop.queue->runUntilIdle() + global->runUntilIdle() > 0) {
    }
  }
  Transaction buy(const std::string& product, std::int64_t quantity = 1) {
    return test::buy(*shop.store, product, quantity, [this] { pump(); });
  }
  Transaction renew(const std::string& product) {
    // The observer is added before the renewal is made, because the update reaches it while the
    // queues are pumped. The latest update is the one returned, or null if none came.
    auto observer = std::make_shared<platform::storekit::test::RecordingObserver>();
    shop.store->paymentQueue()->addTransactionObserver(observer);
    // This is an EXPECT because an ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(shop.store->paymentQueue()->renewSubscription(product));
    pump();
    shop.store->paymentQueue()->removeTransactionObserver(observer);
    auto updates = observer->updated();
    return updates.empty() ? nullptr : updates.back();
  }
  // A receipt of this device holding the given purchases.
  void writeReceipt(const std::vector<test::ReceiptItem>& items, const char* name = "receipt") {
    test::ReceiptWriter writer;
    writer.hashFor(device);
    for (const auto& item : items) writer.item(item);
    receipts.writeReceipt(writer.build(), name);
  }
  // Reports one batch; answers the transactions given back as unreported.
  std::optional<PaymentTransactions> report(const PaymentTransactions& batch) {
    // Stays empty if the callback is never called, which is a different answer from an empty list.
    // The tests read the empty optional as "nothing was given back". The callback writes to this
    // local, so the queues have to be pumped before the function returns.
    std::optional<PaymentTransactions> unreported;
    reporter->paymentQueueUpdatedFilteredTransactions(batch,
                                                      [&](PaymentTransactions left) { unreported = std::move(left); });
    pump();
    return unreported;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : logged) out.push_back(event.name);
    return out;
  }

  test::LocatorMonitor rec;
  test::HostFactsScope facts{VAZHostFacts{}};
  platform::testing::TempSandbox data;
  platform::storekit::test::StoreFixture shop{data};
  test::ReceiptBundle receipts;
  // Derived from the sandbox declared above, which must therefore come first. Receipts are hashed
  // for this identifier, and a transaction record is accepted just when it was made for it.
  const std::string device = platform::security::identifierForVendor(data.sandbox()).value_or("");
  // Uses the store queue's clock, so advancing that one clock moves both queues.
  std::shared_ptr<platform::dispatch::ManualExecutor> global =
      std::make_shared<platform::dispatch::ManualExecutor>(shop.queue->clock(), "global");
  std::vector<Logged> logged;
  std::shared_ptr<VAZInAppPurchaseTransactionReporter> reporter;
};

// The event name tells whether the receipt confirmed the purchase: "_iap" if it did, "_iapx" if
// not. An unconfirmed purchase is still logged and is not given back for another attempt.
TEST_F(PurchaseReporterTest, APurchaseIsConfirmedOnlyByAReceiptOfThisDevice) {
  ASSERT_FALSE(device.empty());
  auto coins = buy("coins.100", 2);
  ASSERT_TRUE(coins && coins->transactionState == PaymentTransactionState::Purchased);
  const Dictionary paid{{"product_id", Value("coins.100")}, {"price", reportedInt64(990000)},  {"value", reportedInt64(1980000)},
                        {"quantity", reportedInt64(2)},                {"currency", Value("EUR")}, {"product_name", Value("100 coins")}};
  // A first purchase has no earlier original and a consumable no web order id, so the hashed text
  // is the transaction's own id followed by the product id.
  const long long did = vaz_64LSBMD5(std::string_view(*coins->transactionIdentifier + "coins.100"));
  struct Case {
    const char* name;
    std::function<void()> receipt;
    const char* event;
    Dictionary added;
  };
  // A receipt of another device and a sandbox receipt both contain the purchase, so the "_did" can
  // be made, yet neither confirms it. Without a matching item there is no "_did" either. The
  // classification's "invalid" mark shows up as the event name and is not among the logged
  // parameters.
  const Case cases[] = {
      {"receipt of this device with the purchase", [&] { writeReceipt({test::receiptItemFor(*coins, 1)}); }, "_iap",
       {{"_did", reportedInt64(did)}}},
      {"no receipt", [&] {}, "_iapx", {}},
      {"receipt without the purchase", [&] { writeReceipt({}); }, "_iapx", {}},
      {"receipt of another device",
       [&] {
         // The fixture's helper hashes for this device, so this case needs a writer of its own.
         test::ReceiptWriter writer;
         writer.hashFor(test::kOtherDevice).item(test::receiptItemFor(*coins, 1));
         receipts.writeReceipt(writer.build());
       },
       "_iapx", {{"_did", reportedInt64(did)}}},
      {"sandbox receipt", [&] { writeReceipt({test::receiptItemFor(*coins, 1)}, "sandboxReceipt"); }, "_iapx",
       {{"_did", reportedInt64(did)}, {"sandbox", reportedInt64(1)}}},
  };
  for (const Case& c : cases) {
    // Both names are removed before a case writes its receipt, or the file of the case before
    // would decide this one. Removing a file that does not exist is no error.
    std::filesystem::remove(receipts.root() / "StoreKit" / "receipt");
    std::filesystem::remove(receipts.root() / "StoreKit" / "sandboxReceipt");
    c.receipt();
    logged.clear();
    EXPECT_EQ(report({coins}), std::nullopt) << c.name;
    ASSERT_EQ(logged.size(), 1u) << c.name;
    EXPECT_EQ(logged[0].origin, "auto") << c.name;
    EXPECT_EQ(logged[0].name, c.event) << c.name;
    Dictionary expected = paid;
    for (const auto& [key, value] : c.added) expected[key] = value;
    EXPECT_EQ(logged[0].parameters, expected) << c.name;
  }
}

TEST_F(PurchaseReporterTest, SubscriptionRenewalsAreNamedAfterWhatCameBefore) {
  // The catalogue's monthly subscription starts with a free trial.
  auto first = buy("pro.monthly");
  // Moves the clock on by 30 days, or 2592000 seconds, so that each period gets its own purchase
  // date. The date is what picks a period's item out of the receipt.
  shop.queue->clock()->advance(30 * 86400);
  auto converted = renew("pro.monthly");
  shop.queue->clock()->advance(30 * 86400);
  auto renewed = renew("pro.monthly");
  ASSERT_TRUE(first && converted && renewed);
  ASSERT_EQ(converted->originalTransaction->transactionIdentifier, first->transactionIdentifier);
  // The receipt holds the three periods together, so the reporter can see what came before a
  // renewal. The first item is marked as a trial; type 3 is the auto-renewable subscription.
  writeReceipt({test::receiptItemFor(*first, 3, true), test::receiptItemFor(*converted, 3),
                test::receiptItemFor(*renewed, 3)});
  EXPECT_EQ(report({first, converted, renewed}), std::nullopt);
  // The trial is a confirmed first purchase, "_iap". The first renewal follows a trial and becomes
  // "_assc"; the second follows a paid period and becomes "_assr".
  ASSERT_EQ(names(), (std::vector<std::string>{"_iap", "_assc", "_assr"}));
  const Dictionary& trial = logged[0].parameters;
  EXPECT_EQ(trial.at("subscription"), reportedInt64(1));
  EXPECT_EQ(trial.at("free_trial"), reportedInt64(1));
  EXPECT_EQ(trial.at("price"), reportedInt64(0));
  EXPECT_EQ(trial.at("value"), reportedInt64(0));
  EXPECT_EQ(trial.at("original_price"), reportedInt64(2490000));
  for (const auto& event : {logged[1], logged[2]}) {
    EXPECT_EQ(event.parameters.at("price"), reportedInt64(2490000)) << event.name;
    // For a renewal the kind is told by the event name, so the markers that led to that name are
    // not logged as parameters.
    EXPECT_FALSE(event.parameters.count("subscription")) << event.name;
    EXPECT_FALSE(event.parameters.count("sub_renew")) << event.name;
    EXPECT_FALSE(event.parameters.count("sub_convert")) << event.name;
  }
  // Each period has its own de-duplication id.
  EXPECT_NE(logged[1].parameters.at("_did"), logged[2].parameters.at("_did"));
}

TEST_F(PurchaseReporterTest, AFailedProductRequestGivesTheBatchBackUnreported) {
  auto coins = buy("coins.100");
  auto unlock = buy("unlock.all");
  // The failure applies to the next products request alone, so the second delivery below gets its
  // answer.
  shop.store->failNextProductsRequest(
      platform::Error{platform::storekit::kStoreErrorDomain, 0, "The store cannot be reached.", {}});
  auto unreported = report({coins, unlock});
  ASSERT_TRUE(unreported);
  // Shared pointers are compared here, so the same transaction objects have to come back, in the
  // order in which they were delivered.
  EXPECT_EQ(*unreported, (PaymentTransactions{coins, unlock}));
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(rec.hasCode(21027));

  // Delivered again, the products come and both are reported.
  EXPECT_EQ(report({coins, unlock}), std::nullopt);
  // No receipt was written in this test, hence the unconfirmed name for both.
  EXPECT_EQ(names(), (std::vector<std::string>{"_iapx", "_iapx"}));
  // Known products are not asked for again.
  const auto requests = shop.store->productsRequestCount();
  EXPECT_EQ(report({buy("coins.100")}), std::nullopt);
  EXPECT_EQ(shop.store->productsRequestCount(), requests);
}

TEST_F(PurchaseReporterTest, PurchasesThatCannotMakeAnEventAreGivenBack) {
  auto gift = buy("coins.100");
  // The store no longer sells the product, or sells it without a price.
  shop.store->setCatalogue(ProductCatalogue({Product{"unlock.all", "4.99", "EUR", "Everything",
                                                     ProductType::NonConsumable, std::nullopt}}));
  auto unknown = report({gift});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->size(), 1u);
  // The identifier the store did not know is remembered as invalid, next to the products that were
  // found.
  EXPECT_TRUE(reporter->productCache().isInvalidProductIdentifier("coins.100"));

  shop.store->setCatalogue(ProductCatalogue({Product{"coins.100", std::nullopt, "EUR", "100 coins",
                                                     ProductType::Consumable, std::nullopt}}));
  auto unpriced = report({gift});
  ASSERT_TRUE(unpriced);
  EXPECT_EQ(unpriced->size(), 1u);
  EXPECT_TRUE(logged.empty());

  // Transactions that are not purchased are left alone.
  auto failed = std::make_shared<PaymentTransaction>(*gift);
  failed->transactionState = PaymentTransactionState::Failed;
  // Nothing is given back and nothing is logged: a failed payment is no purchase and needs no
  // second delivery.
  EXPECT_EQ(report({failed}), std::nullopt);
  EXPECT_TRUE(logged.empty());
}

TEST_F(PurchaseReporterTest, TransactionRecordsMustHaveBeenMadeForThisDevice) {
  auto coins = buy("coins.100", 3);
  auto record = shop.store->paymentQueue()->transactionRecord(*coins);
  ASSERT_TRUE(record);
  // The proof is known to have bytes before one of them is altered below.
  ASSERT_EQ(record->deviceVerification.size(), 48u);
  auto deliver = [&](const std::optional<std::string>& uuid, const platform::Data& verification,
                     const std::optional<std::string>& nonce) {
    // The list is emptied first, so the count returned belongs to this delivery alone. The
    // record's numeric ids are passed as text, and the queues are pumped because the product may
    // still have to be fetched.
    logged.clear();
    reporter->reportTransactionWithProductID(record->productID, record->purchasedQuantity, std::to_string(record->id),
                                             std::to_string(record->originalID), record->purchaseDate, verification,
                                             uuid, nonce);
    pump();
    return logged.size();
  };
  platform::Data tampered = record->deviceVerification;
  // Flips the lowest bit of the first byte. The length stays right, so just a comparison of the
  // content can tell the proof from the real one.
  tampered[0] ^= 1;
  // The same identifier in other letters must be accepted, so the proof cannot depend on the case
  // in which it is passed.
  const std::string upper = platform::asciiUppercase(device);
  struct Case {
    const char* name;
    std::optional<std::string> uuid;
    platform::Data verification;
    std::optional<std::string> nonce;
    std::size_t events;
  };
  // Each refused row spoils one of the three inputs, the identifier, the proof or the nonce, and
  // leaves the other two as they were, so a refusal has a single cause.
  const Case cases[] = {
      {"made for this device", device, record->deviceVerification, record->deviceVerificationNonce, 1},
      {"identifier in upper case", upper, record->deviceVerification, record->deviceVerificationNonce, 1},
      {"another device", std::string(test::kOtherDevice), record->deviceVerification, record->deviceVerificationNonce,
       0},
      {"no device identifier", std::nullopt, record->deviceVerification, record->deviceVerificationNonce, 0},
      {"altered proof", device, tampered, record->deviceVerificationNonce, 0},
      {"no proof", device, {}, record->deviceVerificationNonce, 0},
      {"no nonce", device, record->deviceVerification, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    rec.clear();
    EXPECT_EQ(deliver(c.uuid, c.verification, c.nonce), c.events) << c.name;
    // The code must be logged for a refused record and must be absent for an accepted one. The
    // monitor is cleared before each delivery for that reason.
    EXPECT_EQ(rec.hasCode(21029), c.events == 0) << c.name;
  }
  // A record with its product asked for: the product comes with the answer.
  VAZInAppPurchaseTransactionReporter::Dependencies deps = reporter->dependencies();
  // A new reporter starts without cached products, so this record can be reported only after a
  // request. The dependencies were copied first, because the old reporter is replaced here.
  reporter = VAZInAppPurchaseTransactionReporter::create(deps);
  ASSERT_EQ(deliver(device, record->deviceVerification, record->deviceVerificationNonce), 1u);
  EXPECT_EQ(logged[0].name, "_iapx");
  // 0.99 for each of three units gives 2970000 micros. The event is unconfirmed, as no receipt was
  // written: a valid record does not stand in for one.
  EXPECT_EQ(logged[0].parameters.at("value"), reportedInt64(2970000));
  EXPECT_EQ(logged[0].parameters.at("quantity"), reportedInt64(3));
  // A failed request logs and reports nothing.
  reporter = VAZInAppPurchaseTransactionReporter::create(deps);
  shop.store->failNextProductsRequest(platform::Error{platform::storekit::kStoreErrorDomain, 0, "offline", {}});
  rec.clear();
  EXPECT_EQ(deliver(device, record->deviceVerification, record->deviceVerificationNonce), 0u);
  EXPECT_TRUE(rec.hasCode(21027));
}

TEST_F(PurchaseReporterTest, TheProductCacheKeepsOnlyTheLatestAnswerPastItsLimit) {
  std::vector<Product> products;
  VAZProductIdentifiers first;
  // The store sells item.0 to item.100, but the first question names just item.0 to item.98.
  for (int i = 0; i < 101; ++i) {
    const std::string id = "item." + std::to_string(i);
    products.push_back(Product{id, "1", "EUR", id, ProductType::Consumable, std::nullopt});
    if (i < 99) first.insert(id);
  }
  shop.store->setCatalogue(ProductCatalogue(products));
  auto& cache = reporter->productCache();
  int answers = 0;
  auto ask = [&](VAZProductIdentifiers ids) {
    // The answer is delivered on the global queue, so it is not there until the queues have been
    // pumped.
    cache.requestProductsWithProductIdentifiers(std::move(ids), global,
                                                [&](auto, auto, auto) { ++answers; });
    pump();
  };
  first.insert("unknown.0");
  ask(first);  // 99 products and one unknown identifier
  // Identifiers the store does not know count as entries too: 99 products and one unknown make
  // 100, and these are still kept together.
  EXPECT_EQ(cache.count(), 100u);
  EXPECT_TRUE(cache.cachedProductForProductIdentifier("item.0"));
  // The two new entries would bring the cache to 102, which is past the limit. The earlier ones
  // are dropped and the latest answer stays, with one product and one unknown identifier.
  ask({"item.99", "unknown.1"});  // reaches 102
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_FALSE(cache.cachedProductForProductIdentifier("item.0"));
  EXPECT_TRUE(cache.cachedProductForProductIdentifier("item.99"));
  EXPECT_TRUE(cache.isInvalidProductIdentifier("unknown.1"));
  EXPECT_EQ(answers, 2);
}

// A fingerprint is the MD5 of the transaction identifier in hexadecimal, given just for a
// purchased transaction whose identifier can tell it from others.
TEST_F(PurchaseReporterTest, FingerprintsNeedAPurchasedTransactionWithARealIdentifier) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    PaymentTransactionState state;
    std::optional<std::string> fingerprint;
  };
  // Zeros and dashes alone are treated as no identifier. One other digit is enough, and the text
  // is then hashed as it stands, with its leading zeros and its dash.
  const Case cases[] = {
      {"purchased", "1000000000000001", PaymentTransactionState::Purchased, vaz_MD5String("1000000000000001")},
      {"not purchased", "1000000000000001", PaymentTransactionState::Restored, std::nullopt},
      {"no identifier", std::nullopt, PaymentTransactionState::Purchased, std::nullopt},
      {"empty identifier", "", PaymentTransactionState::Purchased, std::nullopt},
      {"only zeros and dashes", "0000-0000-00", PaymentTransactionState::Purchased, std::nullopt},
      {"zeros among other digits", "0000-0001", PaymentTransactionState::Purchased, vaz_MD5String("0000-0001")},
  };
  for (const Case& c : cases) {
    PaymentTransaction transaction;
    transaction.transactionIdentifier = c.identifier;
    transaction.transactionState = c.state;
    EXPECT_EQ(VAZInAppPurchaseTransactionReporter::transactionFingerprint(&transaction), c.fingerprint) << c.name;
  }
  // MD5 gives 16 bytes, written as two hexadecimal digits each.
  EXPECT_EQ(vaz_MD5String("1000000000000001")->size(), 32u);
  // A null transaction is allowed and has no fingerprint, so callers need not check for it first.
  EXPECT_EQ(VAZInAppPurchaseTransactionReporter::transactionFingerprint(nullptr), std::nullopt);
}

}  // namespace
}  // namespace measurement
