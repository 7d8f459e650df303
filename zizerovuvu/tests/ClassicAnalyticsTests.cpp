// The analytics tag: plain hits, transactions and enhanced ecommerce, sent
// through a tracker facade of our own and read back from its hit store.

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "tracker/TRK.h"
#include "tracker/tests/support/TrackerTestSupport.h"
#include "zizerovuvu/TAGClassicAnalytics.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// Gives each test its own tracker facade and a tag that asks for the facade through a callback.
// The callback captures the fixture, and the members are declared so that the tag is destroyed
// first, then the facade, then the harness both depend on.
struct ClassicAnalyticsTest : ::testing::Test {
  ClassicAnalyticsTest() {
    facade = tracker::TRK::create(h.environment);
    tag = std::make_unique<TAGClassicAnalytics>([this] { return facade; });
  }
  // Settles the harness before reading, so that queued work has reached the store. Reading removes
  // nothing: a second call in the same test returns the earlier hits too, and at most 100 in all.
  std::vector<Dictionary> hits() {
    h.settle();
    std::vector<Dictionary> result;
    for (const auto& record : facade->dispatcher()->dataStore()->fetchHitsWithLimit(100)) {
      result.push_back(record.parameters);
    }
    return result;
  }
  // Sends the fields as they are: of the kinds of tag, only the passthrough flag, the second
  // argument, is set.
  void plain(const Dictionary& fields) {
    tag->classicAnalyticsWithFields(fields, true, false, std::nullopt, std::nullopt, false, false, std::nullopt, false,
                                    std::nullopt);
  }
  // Sets the transaction flag, the third argument. The event data goes last, and the optional item
  // map replaces the default mapping of product keys to hit fields.
  void transaction(const Dictionary& eventData, std::optional<Dictionary> itemMap = std::nullopt) {
    tag->classicAnalyticsWithFields(Dictionary{{"&tid", Value("UA-9")}}, false, true, std::nullopt, itemMap, false,
                                    false, std::nullopt, false, eventData);
  }
  // Wraps the data under "ecommerce", the key the tag reads from the event data. The passthrough
  // flag can be set as well, to test which of the two wins.
  void ecommerce(const Dictionary& data, bool passthrough = false) {
    tag->classicAnalyticsWithFields(Dictionary{{"&tid", Value("UA-9")}, {"&t", Value("pageview")}}, passthrough,
                                    false, std::nullopt, std::nullopt, true, true, std::nullopt, false,
                                    Dictionary{{"ecommerce", Value(data)}});
  }
  // A missing field reads as "<absent>", so a test can assert absence with the same comparison and
  // a failure shows what was missing.
  static std::string at(const Dictionary& hit, const char* key) {
    auto it = hit.find(key);
    return it == hit.end() ? "<absent>" : it->second.stringValue();
  }

  tracker::testing::Harness h;
  std::shared_ptr<tracker::TRK> facade;
  std::unique_ptr<TAGClassicAnalytics> tag;
};

// The sku is derived from the name, "a" giving "sku-a", and the quantity is fixed at 2.
Dictionary product(const char* name, double price) {
  return Dictionary{{"name", Value(name)}, {"sku", Value(std::string("sku-") + name)}, {"price", Value(price)},
                    {"quantity", Value(2)}};
}

TEST_F(ClassicAnalyticsTest, APlainHitGoesOutWithItsFieldsThroughTheDefaultTracker) {
  plain(Dictionary{{"&t", Value("event")}, {"&tid", Value("UA-1")}, {"&ec", Value("shop")}, {"&ea", Value("buy")}});
  auto sent = hits();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at(sent[0], "&t"), "event");
  EXPECT_EQ(at(sent[0], "&tid"), "UA-1");
  EXPECT_EQ(at(sent[0], "&ec"), "shop");
  // The tracker is closed after the tag: a later tag opens a fresh one.
  plain(Dictionary{{"&t", Value("screenview")}, {"&tid", Value("UA-1")}});
  // Two, because the first hit is still in the store.
  EXPECT_EQ(hits().size(), 2u);
}

// Text is compared without regard to case, and the number 0 counts like the text "0". The second
// field in each case shows that nothing but "&aip" is removed.
TEST_F(ClassicAnalyticsTest, AnonymisationIsTurnedOffOnlyByEmptyZeroOrFalse) {
  struct Case {
    Value aip;
    bool kept;
  };
  const Case cases[] = {{Value(""), false}, {Value("0"), false},   {Value("False"), false}, {Value("FALSE"), false},
                        {Value(0), false},  {Value("1"), true},    {Value("true"), true},   {Value(1), true}};
  for (const Case& c : cases) {
    Dictionary fields = tag->gaFieldsWithAnalyticsFields(Dictionary{{"&aip", c.aip}, {"&t", Value("event")}});
    EXPECT_EQ(fields.count("&aip") == 1, c.kept) << c.aip.description();
    EXPECT_EQ(fields.count("&t"), 1u);
  }
}

// The order matters: the transaction comes first, then the items in the order of the products,
// each repeating the transaction id that ties it to its transaction. The given total agrees with
// the products: 2 × 10 + 2 × 5.25 = 30.5.
TEST_F(ClassicAnalyticsTest, ATransactionSendsItsHitThenOneItemPerProduct) {
  transaction(Dictionary{{"transactionId", Value("T-1")},
                         {"transactionTotal", Value(30.5)},
                         {"transactionCurrency", Value("EUR")},
                         {"transactionProducts", Value(platform::Array{Value(product("a", 10)), Value(product("b", 5.25))})}});
  auto sent = hits();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(at(sent[0], "&t"), "transaction");
  EXPECT_EQ(at(sent[0], "&ti"), "T-1");
  EXPECT_EQ(at(sent[0], "&tr"), "30.5");
  EXPECT_EQ(at(sent[0], "&cu"), "EUR");
  EXPECT_EQ(at(sent[0], "&tid"), "UA-9");
  EXPECT_EQ(at(sent[1], "&t"), "item");
  EXPECT_EQ(at(sent[1], "&ti"), "T-1");
  EXPECT_EQ(at(sent[1], "&in"), "a");
  EXPECT_EQ(at(sent[1], "&ic"), "sku-a");
  EXPECT_EQ(at(sent[2], "&in"), "b");
  EXPECT_EQ(at(sent[2], "&ip"), "5.25");
}

// The whole product list is checked before the first hit goes out. In the last case the first
// product is good, yet neither it nor the transaction is sent. A missing list is no error, and a
// numeric id is accepted.
TEST_F(ClassicAnalyticsTest, MalformedTransactionsSendNothingAtAll) {
  struct Case {
    const char* name;
    Dictionary data;
    // Null where no message is expected; the log is then not checked.
    const char* error;
    // Hits added by this case alone, not the total in the store.
    std::size_t sent;
  };
  const Case cases[] = {
      {"no products: the transaction alone", Dictionary{{"transactionId", Value(7)}}, nullptr, 1},
      {"no transaction id", Dictionary{{"transactionTotal", Value(1)}},
       "ClassicAnalytics cannot find transactionId in current event data.", 0},
      {"products not an array", Dictionary{{"transactionId", Value("T")}, {"transactionProducts", Value("x")}},
       "ClassicAnalytics error parsing transactionProducts in currentEventData.", 0},
      {"a product that is no dictionary",
       Dictionary{{"transactionId", Value("T")}, {"transactionProducts", Value(platform::Array{Value(1)})}},
       "ClassicAnalytics error parsing transactionProducts in currentEventData.", 0},
      {"second of three products without a name",
       Dictionary{{"transactionId", Value("T")},
                  {"transactionProducts", Value(platform::Array{Value(product("a", 1)), Value(Dictionary{{"sku", Value("s")}}),
                                                                Value(product("c", 1))})}},
       "ClassicAnalytics requires transaction items to have names.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each is judged by the difference before and after it.
    const std::size_t before = hits().size();
    platform::testing::LogCapture log;
    transaction(c.data);
    EXPECT_EQ(hits().size() - before, c.sent);
    if (c.error) {
      EXPECT_TRUE(log.contains(c.error));
    }
  }
}

// The product has a "title" but no "name", which the default mapping would reject. It passes
// because the given map turns "title" into "&in", the item name.
TEST_F(ClassicAnalyticsTest, AnItemMapOfTheTagReplacesTheDefault) {
  transaction(Dictionary{{"transactionId", Value("T")},
                         {"transactionProducts", Value(platform::Array{Value(Dictionary{{"title", Value("hat")}})})}},
              Dictionary{{"title", Value("&in")}});
  auto sent = hits();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(at(sent[1], "&in"), "hat");
}

// Covers how the parts of one ecommerce object combine. A promotion click takes the hit for itself
// and the purchase beside it is left out, while a promotion view travels together with the
// purchase. Positions count from 1, so "dimension12" of the first product becomes "&pr1cd12".
TEST_F(ClassicAnalyticsTest, EnhancedEcommerceBuildsPromotionsActionsAndProducts) {
  Dictionary purchase{{"actionField", Value(Dictionary{{"id", Value("T-9")}, {"revenue", Value("12.5")}})},
                      {"products", Value(platform::Array{Value(Dictionary{{"id", Value("p1")},
                                                                          {"name", Value("Hat")},
                                                                          {"dimension12", Value("blue")},
                                                                          {"metric3", Value("4.5")},
                                                                          {"metric4", Value("many")}})})}};
  Dictionary promotions{{"promotions", Value(platform::Array{Value(Dictionary{{"id", Value("promo")}})})}};

  // Click and purchase together: the checks below expect "&promoa" but no "&pa".
  ecommerce(Dictionary{{"promoClick", Value(promotions)}, {"purchase", Value(purchase)}, {"currencyCode", Value("EUR")}});
  // The same purchase beside a view: here both "&promoa" and "&pa" are expected.
  ecommerce(Dictionary{{"promoView", Value(promotions)}, {"purchase", Value(purchase)}});
  auto sent = hits();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(at(sent[0], "&promoa"), "click");
  EXPECT_EQ(at(sent[0], "&pa"), "<absent>");
  EXPECT_EQ(at(sent[0], "&promo1id"), "promo");
  EXPECT_EQ(at(sent[0], "&cu"), "EUR");
  EXPECT_EQ(at(sent[1], "&promoa"), "view");
  EXPECT_EQ(at(sent[1], "&pa"), "purchase");
  EXPECT_EQ(at(sent[1], "&ti"), "T-9");
  EXPECT_EQ(at(sent[1], "&tr"), "12.5");
  EXPECT_EQ(at(sent[1], "&pr1id"), "p1");
  EXPECT_EQ(at(sent[1], "&pr1cd12"), "blue");
  EXPECT_EQ(at(sent[1], "&pr1cm3"), "4.5");
  // "many" is no number, so this metric alone is dropped; metric3 with "4.5" and the rest of the
  // product still go out.
  EXPECT_EQ(at(sent[1], "&pr1cm4"), "<absent>");
}

// The number is read from the digits directly after the word, and reading stops at the first other
// character: "metric12.5" gives 12. The number is written back without leading zeros, so
// "dimension007" becomes "cd7".
TEST_F(ClassicAnalyticsTest, ProductKeysNameTheirDimensionOrMetricByTheDigitsAfterTheWord) {
  struct Case {
    const char* key;
    std::vector<std::string> fields;  // the product's custom fields in the hit
  };
  const Case cases[] = {
      {"dimension12", {"&pr1cd12"}},
      {"metric3", {"&pr1cm3"}},
      {"xdimension7y", {"&pr1cd7"}},        // found anywhere in the key
      {"dimension007", {"&pr1cd7"}},        // leading zeros
      {"dimension", {}},                    // no digits
      {"dimensionX1", {}},                  // not right after the word
      {"dimensionXdimension3", {"&pr1cd3"}},  // the first occurrence with digits
      {"Dimension5", {}},                   // the word is case-sensitive
      {"metric2dimension8", {"&pr1cd8"}},   // a dimension wins over a metric
      {"dimension\xd9\xa3", {}},             // an Arabic-Indic three is no digit
      {"metric12.5", {"&pr1cm12"}},
  };
  // Counts the hits of all cases so far. A key that names no field still leads to a hit, just
  // without a custom field.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The value is numeric text because it has to serve both kinds of key: a metric with any other
    // text would be dropped, and the case would then say nothing about its key.
    Dictionary product{{"id", Value("p")}, {c.key, Value("7")}};
    ecommerce(Dictionary{{"detail", Value(Dictionary{{"products", Value(platform::Array{Value(product)})}})}});
    auto all = hits();
    ASSERT_EQ(all.size(), ++sent);
    std::vector<std::string> fields;
    // Looks at the newest hit and collects every custom field of the first product, so an
    // unexpected extra one fails the comparison too. For "metric2dimension8" that shows the metric
    // is not sent beside the dimension.
    for (const auto& [key, value] : all.back()) {
      if (key.rfind("&pr1cd", 0) == 0 || key.rfind("&pr1cm", 0) == 0) fields.push_back(key);
    }
    EXPECT_EQ(fields, c.fields);
  }
}

// With both flags set, the hit carries "&pa", which comes from the ecommerce data and not from the
// passthrough fields. An action without products is still a valid hit.
TEST_F(ClassicAnalyticsTest, EcommerceWinsOverPassthroughAndBadListsSendNothing) {
  Dictionary detail{{"detail", Value(Dictionary{})}};
  ecommerce(detail, true);
  auto sent = hits();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at(sent[0], "&pa"), "detail");

  platform::testing::LogCapture log;
  // Three kinds of bad list: text instead of an array, a number instead of an array, and an array
  // whose element is no dictionary. Each is logged and sends nothing, so the count stays at the
  // one hit from above.
  ecommerce(Dictionary{{"impressions", Value("x")}});
  ecommerce(Dictionary{{"promoView", Value(Dictionary{{"promotions", Value(1)}})}});
  ecommerce(Dictionary{{"add", Value(Dictionary{{"products", Value(platform::Array{Value("p")})}})}});
  EXPECT_EQ(hits().size(), 1u);
  EXPECT_TRUE(log.contains("ClassicAnalytics error parsing impressions from ecommerce data."));
  EXPECT_TRUE(log.contains("ClassicAnalytics error parsing promotions from ecommerce data."));
  EXPECT_TRUE(log.contains("ClassicAnalytics error parsing products from ecommerce data."));
}

// Three separate reasons for not sending: no fields, no kind of tag chosen, and no tracker
// available. Each ends in a log message and not in an exception.
TEST_F(ClassicAnalyticsTest, TagsThatCannotBeSentOnlyLog) {
  platform::testing::LogCapture log;
  tag->classicAnalyticsWithFields(std::nullopt, true, false, std::nullopt, std::nullopt, false, false, std::nullopt,
                                  false, std::nullopt);
  tag->classicAnalyticsWithFields(Dictionary{{"&t", Value("event")}}, false, false, std::nullopt, std::nullopt, false,
                                  false, std::nullopt, false, std::nullopt);
  // A tag of its own whose callback returns null, since the fixture's tag always gets a tracker.
  TAGClassicAnalytics withoutTracker([] { return std::shared_ptr<tracker::TRK>(); });
  withoutTracker.classicAnalyticsWithFields(Dictionary{{"&t", Value("event")}}, true, false, std::nullopt,
                                            std::nullopt, false, false, std::nullopt, false, std::nullopt);
  EXPECT_TRUE(hits().empty());
  EXPECT_TRUE(log.contains("ClassicAnalytics tag requires a dictionary of fields."));
  EXPECT_TRUE(log.contains("ClassicAnalytics tag type malformed."));
  EXPECT_TRUE(log.contains("ClassicAnalytics tag could not open a tracker"));
}

// Trailing characters spoil the whole text: "4.5x" gives no number rather than 4.5. Empty text and
// a dictionary give none either, instead of zero.
TEST(ClassicAnalyticsNumbers, TextReadsAsANumberOnlyWhenWhollyNumeric) {
  struct Case {
    Value input;
    std::optional<double> expected;
  };
  const Case cases[] = {{Value(3), 3}, {Value("4.5"), 4.5}, {Value("-2"), -2}, {Value("4.5x"), std::nullopt},
                        {Value("abc"), std::nullopt}, {Value(""), std::nullopt}, {Value(Dictionary{}), std::nullopt}};
  for (const Case& c : cases) {
    auto number = TAGClassicAnalytics::NSNumberFromObject(&c.input);
    // Asserted first, because the comparison below dereferences both sides.
    ASSERT_EQ(number.has_value(), c.expected.has_value()) << c.input.description();
    if (number) {
      EXPECT_DOUBLE_EQ(number->doubleValue(), *c.expected);
    }
  }
}

}  // namespace
