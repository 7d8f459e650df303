// Purchases made on the store's payment queue while the engine runs: their
// events in the raw-event table, de-duplication across launches, the
// transaction records' door by platform version, and lifetime values.

#include <gtest/gtest.h>

#include <fstream>

#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/purchase/VAZInAppPurchaseTransactionReporter.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/engine/tests/support/PurchaseFixture.h"
#include "measurement/engine/tests/support/ReceiptFixture.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::storekit::PaymentTransaction;
using Transaction = std::shared_ptr<const PaymentTransaction>;

constexpr const char* kMeasuredBundle = "com.example.measured";

class PurchaseReportingTest : public test::EngineFixture {
 protected:
  PurchaseReportingTest() {
    std::filesystem::create_directories(bundleRoot.path() / "StoreKit");
    launchStore();
  }

  // The store and the purchase reporter of one launch over the same data folder.
  void launchStore() {
    platform::storekit::Store::Dependencies deps;
    deps.catalogue = platform::storekit::test::shopCatalogue();
    deps.sandbox = temp.sandbox();
    deps.callbackQueue = storeQueue;
    deps.clock = clock;
    store = platform::storekit::Store::create(std::move(deps));
    purchaseReporter = VAZInAppPurchaseTransactionReporter::create(
        {store, callbackQueue, VAZReceiptEnvironment{platform::Bundle(bundleRoot.path()), device}, {}});
  }
  // The application ends and starts again: purchases not finished are
  // delivered anew.
  void relaunch() {
    VAZAnalytics::resetForTesting();
    pump();
    centreRef.reset();
    launchStore();
    start();
    runStore();
  }
  // Runs the store's answers and the engine until neither has work left.
  void runStore() {
    for (int round = 0; round < 100; ++round) {
      pump();
      if (storeQueue->runUntilIdle() == 0) return;
    }
    ADD_FAILURE() << "the store never went idle";
  }
  // Bought; the engine has not heard of it yet.
  Transaction buy(const std::string& product, std::int64_t quantity = 1) {
    return test::buy(*store, product, quantity, [this] { storeQueue->runUntilIdle(); });
  }
  void writeReceipt(const std::vector<test::ReceiptItem>& items) {
    test::ReceiptWriter writer;
    writer.bundleIdentifier(kMeasuredBundle).hashFor(device);
    for (const auto& item : items) writer.item(item);
    const auto bytes = writer.build();
    std::ofstream(bundleRoot.path() / "StoreKit" / "receipt", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<VAZEvent> purchaseEvents() {
    std::vector<VAZEvent> out;
    for (const auto& raw : rawEvents()) {
      const std::string& name = raw.rawEvent().name();
      if (name == "_iap" || name == "_iapx" || name == "_assc" || name == "_assr") out.push_back(raw.rawEvent());
    }
    return out;
  }
  std::optional<std::int64_t> lifetimeValue(const std::string& currency) {
    auto attribute = userAttribute("_ltv_" + currency);
    if (!attribute || !attribute->value().isInt64()) return std::nullopt;
    return attribute->value().int64Value();
  }

  const std::string device = platform::security::identifierForVendor(temp.sandbox()).value_or("");
  std::shared_ptr<platform::dispatch::ManualExecutor> storeQueue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "store");
};

VAZValue vazInt64(long long value) { return VAZValue(static_cast<std::int64_t>(value)); }

TEST_F(PurchaseReportingTest, APaymentQueuePurchaseIsStoredAsItsEventAndAddsToTheLifetimeValue) {
  start();
  auto coins = buy("coins.100", 2);
  ASSERT_TRUE(coins);
  writeReceipt({test::receiptItemFor(*coins, 1)});
  runStore();

  auto events = purchaseEvents();
  ASSERT_EQ(events.size(), 1u);
  const VAZEvent& event = events[0];
  EXPECT_EQ(event.name(), "_iap");
  EXPECT_EQ(event.origin(), "auto");
  const VAZParameters& parameters = event.parameters();
  EXPECT_EQ(parameters.at("product_id"), VAZValue(std::string("coins.100")));
  EXPECT_EQ(parameters.at("price"), vazInt64(990000));
  EXPECT_EQ(parameters.at("value"), vazInt64(1980000));
  EXPECT_EQ(parameters.at("quantity"), vazInt64(2));
  EXPECT_EQ(parameters.at("currency"), VAZValue(std::string("EUR")));
  EXPECT_EQ(parameters.at("product_name"), VAZValue(std::string("100 coins")));
  EXPECT_EQ(parameters.at("_did"), vazInt64(vaz_64LSBMD5(std::string_view(*coins->transactionIdentifier + "coins.100"))));
  EXPECT_TRUE(event.isConversion());
  EXPECT_EQ(lifetimeValue("EUR"), 1980000);

  // A second purchase adds to the same currency; a free trial in another
  // currency starts that one at nothing.
  auto unlock = buy("unlock.all");
  auto trial = buy("pro.monthly");
  writeReceipt({test::receiptItemFor(*coins, 1), test::receiptItemFor(*unlock, 0),
                test::receiptItemFor(*trial, 3, true)});
  runStore();
  events = purchaseEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name(), "_iap");
  EXPECT_EQ(events[2].name(), "_iap");
  EXPECT_EQ(events[2].parameters().at("free_trial"), vazInt64(1));
  EXPECT_EQ(lifetimeValue("EUR"), 1980000 + 4990000);
  EXPECT_EQ(lifetimeValue("USD"), 0);
}

TEST_F(PurchaseReportingTest, ATransactionDeliveredAgainAtTheNextLaunchIsReportedOnce) {
  start();
  auto coins = buy("coins.100");
  writeReceipt({test::receiptItemFor(*coins, 1)});
  runStore();
  ASSERT_EQ(purchaseEvents().size(), 1u);

  // Not finished by the application: delivered again at the next launch.
  relaunch();
  EXPECT_EQ(purchaseEvents().size(), 1u);
  EXPECT_TRUE(rec.hasCode(23141));
  EXPECT_EQ(store->paymentQueue()->transactions().size(), 1u);

  // Finished, it is not delivered any more.
  store->paymentQueue()->finishTransaction(*store->paymentQueue()->transactions().front());
  runStore();
  relaunch();
  EXPECT_EQ(purchaseEvents().size(), 1u);
  EXPECT_EQ(lifetimeValue("EUR"), 990000);
}

TEST_F(PurchaseReportingTest, APurchaseWhoseProductRequestFailedIsReportedWhenDeliveredAgain) {
  start();
  store->failNextProductsRequest(
      platform::Error{platform::storekit::kStoreErrorDomain, 0, "The store cannot be reached.", {}});
  auto coins = buy("coins.100");
  writeReceipt({test::receiptItemFor(*coins, 1)});
  runStore();
  EXPECT_TRUE(purchaseEvents().empty());
  EXPECT_TRUE(rec.hasCode(21027));
  EXPECT_TRUE(rec.hasCode(23148));  // its fingerprint was given back

  // The application ends without finishing it; at the next launch the store
  // delivers it again, and this time the product comes.
  relaunch();
  auto events = purchaseEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "_iap");
  EXPECT_EQ(events[0].parameters().at("product_id"), VAZValue(std::string("coins.100")));
  EXPECT_FALSE(rec.hasCode(23141));
  EXPECT_EQ(lifetimeValue("EUR"), 990000);

  // Reported now, a further delivery is a duplicate.
  relaunch();
  EXPECT_EQ(purchaseEvents().size(), 1u);
  EXPECT_TRUE(rec.hasCode(23141));
}

TEST_F(PurchaseReportingTest, PurchasesAreLeftAloneWhileAnalyticsIsDisabled) {
  start();
  VAZAnalytics::setAnalyticsEnabled(false);
  pump();
  buy("coins.100");
  runStore();
  EXPECT_TRUE(purchaseEvents().empty());
  // Nothing was recorded of it: once enabled again, a redelivery reports it.
  VAZAnalytics::setAnalyticsEnabled(true);
  pump();
  relaunch();
  EXPECT_EQ(purchaseEvents().size(), 1u);
}

TEST_F(PurchaseReportingTest, TransactionRecordsAreTakenFromPlatformVersion15On) {
  start();
  auto coins = buy("coins.100", 3);
  runStore();
  const auto before = purchaseEvents().size();
  auto record = store->paymentQueue()->transactionRecord(*coins);
  ASSERT_TRUE(record);
  struct Case {
    const char* version;
    std::size_t added;
  };
  for (const Case& c : {Case{"14.8", 0}, Case{"15.0", 1}, Case{"17.4", 1}}) {
    VAZHostFacts facts;
    facts.platformVersion = c.version;
    test::HostFactsScope scope(facts);
    rec.clear();
    const auto count = purchaseEvents().size();
    VOVAnalytics::logTransaction(*record);
    runStore();
    EXPECT_EQ(purchaseEvents().size(), count + c.added) << c.version;
    EXPECT_EQ(rec.hasCode(25055), c.added == 0) << c.version;
  }
  auto events = purchaseEvents();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events.back().parameters().at("value"), vazInt64(2970000));
  EXPECT_EQ(events.back().parameters().at("quantity"), vazInt64(3));
}

TEST_F(PurchaseReportingTest, PublicPurchaseEventsCountInTheirCurrencyAndRefundsTakeAway) {
  start();
  VAZAnalytics::logEventWithName("purchase", Dictionary{{"value", Value(2)}, {"currency", Value("usd")}});
  VAZAnalytics::logEventWithName("refund", Dictionary{{"value", Value(0.5)}, {"currency", Value("USD")}});
  VAZAnalytics::logEventWithName("level_up", Dictionary{{"value", Value(7)}, {"currency", Value("USD")}});
  pump();
  EXPECT_EQ(lifetimeValue("USD"), 1500000);
  // A value beyond what micros can hold fails the event's write: nothing of
  // it is stored, and the total stays.
  const auto stored = rawEventNames().size();
  VAZAnalytics::logEventWithName("purchase", Dictionary{{"value", Value(1e13)}, {"currency", Value("USD")}});
  pump();
  EXPECT_EQ(rawEventNames().size(), stored);
  EXPECT_TRUE(rec.hasCode(23053));
  EXPECT_EQ(lifetimeValue("USD"), 1500000);
}

}  // namespace
}  // namespace measurement
