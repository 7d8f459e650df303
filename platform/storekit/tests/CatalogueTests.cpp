/*
 * Reads product catalogues from JSON text and from a bundle folder. Parsing text is all or
 * nothing: one bad entry refuses the whole document and leaves an error instead of a catalogue.
 * Reading from a bundle gives an empty catalogue both for a missing file and for a malformed one,
 * and the malformed case shows itself through a log line.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/storekit/Product.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

namespace platform::storekit {
namespace {

TEST(ProductCatalogueTest, ReadsEveryFieldOfAProduct) {
  // The entries go from full to bare: coins.100 leaves out its type and gift leaves out everything
  // but the id, which shows that a missing type is read as Consumable.
  auto catalogue = ProductCatalogue::fromJSON(R"({"products": [
    {"id": "pro.monthly", "price": "2.49", "currency": "USD", "title": "Pro, monthly", "type": "autoRenewable",
     "introductoryOffer": {"price": "0", "paymentMode": "freeTrial"}},
    {"id": "coins.100", "price": "0.99", "currency": "EUR", "title": "100 coins"},
    {"id": "gift"}
  ]})");
  ASSERT_TRUE(catalogue) << catalogue.error().description;
  ASSERT_EQ(catalogue->products().size(), 3u);
  EXPECT_EQ(catalogue->product("pro.monthly"),
            (Product{"pro.monthly", "2.49", "USD", "Pro, monthly", ProductType::AutoRenewableSubscription,
                     ProductDiscount{"0", ProductDiscountPaymentMode::FreeTrial}}));
  EXPECT_EQ(catalogue->product("coins.100")->type, ProductType::Consumable);
  // Only the id is required: a product may have no price.
  EXPECT_EQ(catalogue->product("gift"), (Product{"gift", std::nullopt, std::nullopt, std::nullopt,
                                                 ProductType::Consumable, std::nullopt}));
  EXPECT_EQ(catalogue->product("unknown"), std::nullopt);
}

TEST(ProductCatalogueTest, RefusesADocumentWithAnyMalformedEntry) {
  // The faults move inwards, from the outer shape to the entry, its id, price, type and offer. A
  // price has to be a JSON string with digits on both sides of any point, so 0.99 as a number,
  // "1." and ".5" are all refused.
  const char* documents[] = {
      "not json",
      "[]",
      R"({"items": []})",
      R"({"products": {}})",
      R"({"products": ["coins"]})",
      R"({"products": [{"price": "1"}]})",
      R"({"products": [{"id": ""}]})",
      R"({"products": [{"id": 7}]})",
      R"({"products": [{"id": "a"}, {"id": "a"}]})",
      R"({"products": [{"id": "a", "price": 0.99}]})",
      R"({"products": [{"id": "a", "price": "-1"}]})",
      R"({"products": [{"id": "a", "price": "1e3"}]})",
      R"({"products": [{"id": "a", "price": "1."}]})",
      R"({"products": [{"id": "a", "price": ".5"}]})",
      R"({"products": [{"id": "a", "price": "0,99"}]})",
      R"({"products": [{"id": "a", "type": "subscription"}]})",
      R"({"products": [{"id": "a", "introductoryOffer": "free"}]})",
      R"({"products": [{"id": "a", "introductoryOffer": {"paymentMode": "sometimes"}}]})",
      R"({"products": [{"id": "a", "introductoryOffer": {"price": "free"}}]})",
  };
  for (const char* document : documents) {
    EXPECT_FALSE(ProductCatalogue::fromJSON(document)) << document;
  }
}

TEST(ProductCatalogueTest, TheBundlesCatalogueIsOptionalAndAMalformedOneIsReported) {
  platform::testing::TempSandbox folder;
  // The folder is still empty here, so there is no catalogue file to find.
  EXPECT_TRUE(ProductCatalogue::fromBundle(Bundle(folder.path())).products().empty());

  std::filesystem::create_directories(folder.path() / "StoreKit");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read below.
  std::ofstream(folder.path() / "StoreKit" / "Products.json") << R"({"products": [{"id": "a", "price": "x"}]})";
  platform::testing::LogCapture log;
  EXPECT_TRUE(ProductCatalogue::fromBundle(Bundle(folder.path())).products().empty());
  EXPECT_TRUE(log.contains("price \"x\" is not decimal text"));

  // Opening the stream truncates the file, so the bad text is gone, and the next fromBundle call
  // reads the new one.
  std::ofstream(folder.path() / "StoreKit" / "Products.json") << R"({"products": [{"id": "a", "price": "10"}]})";
  EXPECT_EQ(ProductCatalogue::fromBundle(Bundle(folder.path())).product("a")->price, "10");
}

}  // namespace
}  // namespace platform::storekit
