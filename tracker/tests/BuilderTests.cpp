// Hit builders, ecommerce records and campaign parameters.

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "tracker/TRKDictionaryBuilder.h"
#include "tracker/TRKEcommerceFields.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKUsageTracker.h"

using namespace tracker;
using platform::Value;

// Checks each creator against the exact dictionary it should build. Numbers and booleans are
// expected as text (2.5 as "2.5", false as "0"), and omitted arguments as null entries rather than
// absent ones. The transaction's tax is passed as a string to show that a value that isn't a
// number also ends up null.
TEST(TRKDictionaryBuilder, CreatorsSetTypeParametersAndUsageCodes) {
  // Empties the process-wide sequence, which may still hold codes from earlier tests.
  TRKUsageTracker::getUsageSequence();
  // Braced initialisers are evaluated left to right, so the creators run in table order and the
  // combined sequence can be predicted.
  struct Case {
    TRKDictionaryBuilder builder;
    const char* code;
    platform::Dictionary built;
  } cases[] = {
      {TRKDictionaryBuilder::createAppView(), ".-", {{"&t", Value("screenview")}}},
      {TRKDictionaryBuilder::createScreenView(), ".9", {{"&t", Value("screenview")}}},
      {TRKDictionaryBuilder::createEventWithCategory("cat", "act", std::nullopt, std::nullopt), ".y",
       {{"&t", Value("event")}, {"&ec", Value("cat")}, {"&ea", Value("act")}, {"&el", Value()}, {"&ev", Value()}}},
      {TRKDictionaryBuilder::createExceptionWithDescription("d", Value(false)), ".h",
       {{"&t", Value("exception")}, {"&exd", Value("d")}, {"&exf", Value("0")}}},
      {TRKDictionaryBuilder::createItemWithTransactionId("t1", "n", "s", "c", Value(2.5), Value(3), "EUR"), ".z",
       {{"&t", Value("item")}, {"&ti", Value("t1")}, {"&in", Value("n")}, {"&ic", Value("s")}, {"&iv", Value("c")},
        {"&ip", Value("2.5")}, {"&iq", Value("3")}, {"&cu", Value("EUR")}}},
      {TRKDictionaryBuilder::createSocialWithNetwork("net", "like", std::nullopt), ".k",
       {{"&t", Value("social")}, {"&sn", Value("net")}, {"&sa", Value("like")}, {"&st", Value()}}},
      {TRKDictionaryBuilder::createTimingWithCategory("c", Value(120), "n", "l"), ".j",
       {{"&t", Value("timing")}, {"&utc", Value("c")}, {"&utt", Value("120")}, {"&utv", Value("n")},
        {"&utl", Value("l")}}},
      {TRKDictionaryBuilder::createTransactionWithId("t1", "aff", Value(10), Value("not a number"), std::nullopt, "USD"),
       ".g",
       {{"&t", Value("transaction")}, {"&ti", Value("t1")}, {"&ta", Value("aff")}, {"&tr", Value("10")},
        {"&tt", Value()}, {"&ts", Value()}, {"&cu", Value("USD")}}},
  };
  // The codes were recorded in creation order.
  EXPECT_EQ(TRKUsageTracker::getUsageSequence(), ".-9yhzkjg");
  // The code serves only as a label here; the codes themselves were checked together above,
  // because taking the sequence yields one dot for all of them.
  for (const auto& c : cases) EXPECT_EQ(c.builder.build(), c.built) << c.code;
}

// Covers the setters, the usage code each call leaves and the warnings for bad input, read from
// the captured log.
TEST(TRKDictionaryBuilder, SettersAndWarnings) {
  platform::testing::LogCapture capture;
  TRKUsageTracker::getUsageSequence();
  auto builder = TRKDictionaryBuilder::createScreenView();
  // The second set passes no key, and the third entry of setAll is a number where text is
  // expected; each should log a warning and leave the builder usable.
  builder.set("x", "&cd").set("y", std::nullopt).setAll({{"&a", Value("1")}, {"&b", Value()}, {"&c", Value(3)}});
  EXPECT_EQ(builder.get("&cd"), "x");
  // get returns none for a null entry just as it does for a name that was never set.
  EXPECT_EQ(builder.get("&b"), std::nullopt);
  EXPECT_EQ(builder.get("&never"), std::nullopt);
  // 9 comes from createScreenView, AA from the two set calls, B from setAll and CCC from the three
  // get calls. The set without a key is recorded too.
  EXPECT_EQ(TRKUsageTracker::getUsageSequence(), ".9AABCCC");
  EXPECT_TRUE(capture.contains("WARNING: nil key not allowed in setString"));
  EXPECT_TRUE(capture.contains("WARNING: Unexpected value type: NSNumber"));
  // Exactly one, so the null under "&b" was accepted without this message.
  EXPECT_EQ(capture.count("Unexpected type in Builder: "), 1u);
  // The rejected number is dropped altogether, not stored as null.
  EXPECT_EQ(builder.build().count("&c"), 0u);
}

// Products, promotions and impression lists are numbered from 1 in the order they are added, and
// the number becomes part of the field name. The hat is the second product, so its id is expected
// under "&pr2id".
TEST(TRKDictionaryBuilder, EcommerceIsFlattenedIntoIndexedNames) {
  TRKEcommerceProduct shoe;
  shoe.setId("p1").setName("Shoe").setPrice(Value(9.5)).setPosition(Value(3)).setCustomDimension(3, "blue");
  TRKEcommerceProduct hat;
  hat.setId("p2").setQuantity(Value(2)).setCustomMetric(1, Value(7));
  TRKEcommercePromotion promotion;
  promotion.setId("promo").setCreative("banner").setPosition("top");
  TRKEcommerceProductAction action;
  action.setAction(kTRKPAPurchase).setTransactionId("T-9").setRevenue(Value(20));

  // The transaction id is set directly first and by the action afterwards; "T-9" is expected, so
  // the action's value wins. Both "Search" impressions share list 1, which keeps its first source,
  // "web". The impression without a list name opens list 2 with an empty name, and product numbers
  // restart there: the shoe is pi2 in list 1 but pi1 in list 2.
  auto built = TRKDictionaryBuilder::createEventWithCategory("shop", "buy", std::nullopt, std::nullopt)
                   .set("T-direct", std::string(kTRKTransactionId))
                   .setProductAction(action)
                   .addProduct(shoe)
                   .addProduct(hat)
                   .addPromotion(promotion)
                   .addProductImpression(hat, "Search", "web")
                   .addProductImpression(shoe, "Search", "ignored")
                   .addProductImpression(shoe, std::nullopt, std::nullopt)
                   .build();
  const platform::Dictionary expected = {
      {"&pa", Value("purchase")}, {"&ti", Value("T-9")}, {"&tr", Value("20")},
      {"&pr1id", Value("p1")}, {"&pr1nm", Value("Shoe")}, {"&pr1pr", Value("9.5")}, {"&pr1ps", Value("3")},
      {"&pr1cd3", Value("blue")},
      {"&pr2id", Value("p2")}, {"&pr2qt", Value("2")}, {"&pr2cm1", Value("7")},
      {"&promo1id", Value("promo")}, {"&promo1cr", Value("banner")}, {"&promo1ps", Value("top")},
      {"&il1nm", Value("Search")}, {"&il1ls", Value("web")}, {"&il1pi1id", Value("p2")}, {"&il1pi1qt", Value("2")},
      {"&il1pi1cm1", Value("7")}, {"&il1pi2id", Value("p1")}, {"&il1pi2nm", Value("Shoe")},
      {"&il1pi2pr", Value("9.5")}, {"&il1pi2ps", Value("3")}, {"&il1pi2cd3", Value("blue")},
      {"&il2nm", Value("")}, {"&il2pi1id", Value("p1")}, {"&il2pi1nm", Value("Shoe")}, {"&il2pi1pr", Value("9.5")},
      {"&il2pi1ps", Value("3")}, {"&il2pi1cd3", Value("blue")},
  };
  // Checks only the listed names, since the result also holds the event's own fields such as
  // "&ec".
  for (const auto& [key, value] : expected) EXPECT_EQ(built.at(key), value) << key;
  // A list without a source gets no source field, although its missing name is stored as "".
  EXPECT_EQ(built.count("&il2ls"), 0u);
  // Without a suffix the result is the bare product prefix.
  EXPECT_EQ(TRKEcommerceFields::productFieldForIndex(4, std::nullopt), "&pr4");
  // The suffix loses its "&" when it is joined to a list prefix: "&il2", product 5 and "&va" give
  // "&il2pi5va".
  EXPECT_EQ(TRKEcommerceFields::productImpressionForList("&il2", 5, "&va"), "&il2pi5va");
}

// Feeds the parser a bare query string first and then a full URL with a custom scheme, and expects
// both to be understood.
TEST(TRKDictionaryBuilder, CampaignParametersFromUrl) {
  auto fromQuery = TRKDictionaryBuilder::createScreenView()
                       .set("old", std::string("&cs"))
                       .setCampaignParametersFromUrl("utm_source=news&utm_medium=mail")
                       .build();
  // The parsed source replaces the "old" value set before it.
  EXPECT_EQ(fromQuery.at("&cs"), Value("news"));
  EXPECT_EQ(fromQuery.at("&cm"), Value("mail"));
  // Campaign names missing from the query are present as null, so a new campaign doesn't keep
  // parts of an earlier one.
  for (const char* name : {"&gclid", "&dclid", "&gmob_t", "&cn", "&ck", "&cc", "&ci", "&aclid", "&anid"}) {
    EXPECT_TRUE(fromQuery.at(name).isNull()) << name;
  }
  auto fromUrl = TRKDictionaryBuilder::createScreenView()
                     .setCampaignParametersFromUrl(
                         "app://open?gclid=G1&utm_campaign=spring+sale&utm_term=a%26b&anid=admob&utm_id=7")
                     .build();
  EXPECT_EQ(fromUrl.at("&gclid"), Value("G1"));
  // A plus sign is decoded to a space.
  EXPECT_EQ(fromUrl.at("&cn"), Value("spring sale"));
  // %26 must be decoded only after the query is split at "&"; decoding first would cut the term to
  // "a".
  EXPECT_EQ(fromUrl.at("&ck"), Value("a&b"));
  EXPECT_EQ(fromUrl.at("&anid"), Value("admob"));
  EXPECT_EQ(fromUrl.at("&ci"), Value("7"));
  // This URL has no utm_source, so the source is null here as well.
  EXPECT_TRUE(fromUrl.at("&cs").isNull());
}
