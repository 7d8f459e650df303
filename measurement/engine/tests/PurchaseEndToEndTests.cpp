// A purchase made on the store's payment queue, from the store to the
// measurement service: the uploaded bundle carries its event and the
// lifetime value, decoded with the project's message model.

#include <gtest/gtest.h>

#include <fstream>

#include "measurement/engine/purchase/VAZInAppPurchaseTransactionReporter.h"
#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/engine/tests/support/PurchaseFixture.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// Walks the event's parameters and gives the first one of this name that holds an integer. One of
// the same name with another kind of value is passed over, so an empty result means absent or not
// an integer.
std::optional<std::int64_t> intParameter(const VAZPBEvent& event, const std::string& name) {
  for (const auto& param : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    if (NANOGetString(param, EventParamField::kName) == name && NANOHasField(param, EventParamField::kIntValue)) return NANOGetInt64(param, EventParamField::kIntValue);
  }
  return std::nullopt;
}

// The receipt check is made once per process: each test makes it afresh.
struct ReceiptCheckReset {
  ReceiptCheckReset() { VAZResetReceiptParseCacheForTesting(); }
  // Resetting on the way out as well keeps this test's receipt outcome from reaching a later test
  // in the same process.
  ~ReceiptCheckReset() { VAZResetReceiptParseCacheForTesting(); }
};

TEST(PurchaseEndToEnd, APurchaseThroughTheStoreIsUploadedAsItsEventWithTheLifetimeValue) {
  ReceiptCheckReset receiptCheck;
  EngineHarness engine;
  engine.config = serverConfig({});
  platform::storekit::Store::Dependencies storeDependencies;
  storeDependencies.catalogue = platform::storekit::test::shopCatalogue();
  storeDependencies.sandbox = engine.temp.sandbox();
  storeDependencies.callbackQueue = engine.main;
  storeDependencies.clock = engine.clock;
  // The store must exist before the reporter is created, because the reporter's dependencies take
  // engine.store as it is at that moment.
  engine.store = platform::storekit::Store::create(std::move(storeDependencies));
  // The process's receipt (the main bundle's) and the global queue.
  engine.purchaseReporter = VAZInAppPurchaseTransactionReporter::create({engine.store, engine.background, {}, {}});
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());

  auto coins = buy(*engine.store, "coins.100", 2, [&] { engine.main->runUntilIdle(); });
  ASSERT_TRUE(coins);
  // The store's receipt now holds the purchase.
  const std::string device = platform::security::identifierForVendor(engine.temp.sandbox()).value_or("");
  ReceiptWriter writer;
  // The hash is made for the sandbox's own vendor identifier; a receipt hashed for another device
  // would not confirm the purchase.
  writer.bundleIdentifier(kBundleIdentifier).hashFor(device).item(receiptItemFor(*coins, 1));
  std::filesystem::create_directories(engine.bundle.root() / "StoreKit");
  const auto bytes = writer.build();
  std::ofstream(engine.bundle.root() / "StoreKit" / "receipt", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A check made while starting or buying would have found no receipt. Its remembered outcome is
  // dropped after the file is written and before the queues run, or the purchase could be judged
  // without the receipt.
  VAZResetReceiptParseCacheForTesting();
  engine.pump();

  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  std::optional<VAZPBEvent> purchase;
  std::optional<VAZPBMeasurementBundle> carrying;
  for (const auto& bundle : engine.uploadedBundles()) {
    for (const auto& event : eventsNamed(bundle, "_iap")) {
      // The search goes on through the remaining bundles after a match, so a second upload of the
      // same purchase fails here.
      EXPECT_FALSE(purchase) << "the purchase was uploaded twice";
      purchase = event;
      carrying = bundle;
    }
  }
  ASSERT_TRUE(purchase) << "no purchase event was uploaded";
  EXPECT_EQ(stringParameter(*purchase, "product_id"), "coins.100");
  EXPECT_EQ(stringParameter(*purchase, "currency"), "EUR");
  EXPECT_EQ(stringParameter(*purchase, "product_name"), "100 coins");
  // Amounts are in micros: 0.99 EUR is 990000, and two of them make the value 1980000.
  EXPECT_EQ(intParameter(*purchase, "price"), 990000);
  EXPECT_EQ(intParameter(*purchase, "value"), 1980000);
  EXPECT_EQ(intParameter(*purchase, "quantity"), 2);
  EXPECT_EQ(intParameter(*purchase, "validated"), 1);
  EXPECT_FALSE(intParameter(*purchase, "sandbox"));
  // The attribute's name ends in the currency. With one purchase made, the lifetime value equals
  // that purchase's value.
  auto lifetime = userAttribute(*carrying, "_ltv_EUR");
  ASSERT_TRUE(lifetime);
  EXPECT_EQ(NANOGetInt64(*lifetime, UserAttributeField::kIntValue), 1980000);
}

}  // namespace
