/*
 * Checks how raw event parameters are turned into a bounded, validated set and how rejected input
 * is reported in the _err, _ev and _el parameters. Several tests send dictionaries through one
 * normalising helper and read the error back from the result, while the others call the
 * validation, error, formatting and sorting functions directly. Debug mode, the registered class,
 * the event logger and the shared locator instance outlive a single call, so tests that change
 * them reset them before they end.
 */
#include <gtest/gtest.h>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/foundation/Log.h"

using namespace measurement;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A missing result becomes an empty set, so a rejected event shows up as absent keys and error
// code 0 and no empty optional is dereferenced.
VAZParameters normalize(const Dictionary& parameters, const std::string& eventName, bool isPublic = true) {
  return VAZNormalizedParametersForParametersAndEventName(VAZRawParametersFromDictionary(parameters), eventName,
                                                          isPublic, false)
      .value_or(VAZParameters{});
}

// Zero stands for an absent _err, which lets the tables below use 0 for "no error expected".
std::int64_t errorCode(const VAZParameters& p) { return p.count("_err") ? p.at("_err").int64Value() : 0; }
// When _ev is present it must hold a string, because the result is dereferenced unchecked.
std::string errorValue(const VAZParameters& p) { return p.count("_ev") ? *p.at("_ev").stringValue() : ""; }

VAZRawParameters raw2(const Dictionary& d) { return VAZRawParametersFromDictionary(d); }

// Each element is a copy of the same dictionary, so the items differ only by position.
Array items(int count, Dictionary item) {
  Array out;
  for (int i = 0; i < count; ++i) out.emplace_back(item);
  return out;
}

// Settings with the given item-scoped parameter switch and limit while it lives.
class ItemSettings {
 public:
  // The settings are attached before the instance is installed, so a reader never finds it without
  // them.
  ItemSettings(bool enabled, std::int32_t limit) {
    auto config = std::make_shared<Config>();
    config->enabled = enabled;
    config->limit = limit;
    centre_->settings = config;
    VAZMeasurementLocator::setSharedInstance(centre_);
  }
  // Resets the locator and does not reinstate an earlier instance, so two of these must not
  // overlap.
  ~ItemSettings() { VAZMeasurementLocator::resetSharedInstanceForTesting(); }

 private:
  struct Config : VAZRemoteConfig {
    bool enabled = true;
    std::int32_t limit = 27;
    bool itemScopedCustomParameterEnabled() const override { return enabled; }
    std::int32_t maxItemScopedCustomParameters() const override { return limit; }
  };
  struct Centre : VAZMeasurementInstance {
    std::shared_ptr<const VAZRemoteConfig> settings;
    std::shared_ptr<const VAZRemoteConfig> remoteConfig() const override { return settings; }
  };
  std::shared_ptr<Centre> centre_ = std::make_shared<Centre>();
};

TEST(Parameters, NormalisationAddsTheFirstErrorOnly) {
  test::LocatorMonitor rec;
  // An empty el means that _el must be absent, not zero. The kept list names the surviving keys
  // without a leading underscore, in the order the map yields them.
  struct Case {
    const char* what;
    Dictionary parameters;
    std::string eventName;
    std::int64_t err;
    std::string ev;
    std::optional<std::int64_t> el;
    std::vector<std::string> kept;
  };
  // The reported length is that of the uncut text: a name of 41 characters gives an _ev of 40
  // characters plus "..." and an _el of 41. For a long value, _ev holds the parameter name and _el
  // the value's length, 101. An unsupported value is dropped without an error. In the last case
  // a_long is handled ahead of zidediri_x, so code 4 stays and 14 is not written.
  const std::vector<Case> cases = {
      {"value of 101 code points", {{"long", Value(repeat('x', 101))}, {"ok", Value(1)}}, "my_event", 4, "long", 101,
       {"ok"}},
      {"reserved prefix", {{"zidediri_x", Value(1)}, {"ok", Value(1)}}, "my_event", 14, "zidediri_x", std::nullopt,
       {"ok"}},
      {"bad characters", {{"a-b", Value(1)}, {"ok", Value(1)}}, "my_event", 3, "a-b", std::nullopt, {"ok"}},
      {"name of 41", {{repeat('n', 41), Value(1)}, {"ok", Value(1)}}, "my_event", 3, repeat('n', 40) + "...", 41,
       {"ok"}},
      {"unsupported value", {{"d", Value(Dictionary{})}, {"ok", Value(1)}}, "my_event", 0, "", std::nullopt, {"ok"}},
      {"array on a non-ecommerce event", {{"items", Value(items(2, {{"item_id", Value("a")}}))}, {"ok", Value(1)}},
       "my_event", 21, "my_event", std::nullopt, {"ok"}},
      {"array not named items", {{"things", Value(items(2, {{"item_id", Value("a")}}))}, {"ok", Value(1)}},
       "purchase", 20, "things", std::nullopt, {"ok"}},
      {"two errors keep the first",
       {{"a_long", Value(repeat('x', 101))}, {"zidediri_x", Value(1)}, {"ok", Value(1)}}, "my_event", 4, "a_long",
       101, {"ok"}},
  };
  for (const Case& c : cases) {
    VAZParameters p = normalize(c.parameters, c.eventName);
    EXPECT_EQ(errorCode(p), c.err) << c.what;
    EXPECT_EQ(errorValue(p), c.ev) << c.what;
    if (c.el) {
      // Stops the test here if the key is absent, since at() on the next line would throw.
      ASSERT_TRUE(p.count("_el")) << c.what;
      EXPECT_EQ(p.at("_el").int64Value(), *c.el) << c.what;
    } else {
      EXPECT_FALSE(p.count("_el")) << c.what;
    }
    std::vector<std::string> kept;
    for (const auto& [key, value] : p) {
      // Skips the error parameters, which start with an underscore and are checked above.
      if (key.front() != '_') kept.push_back(key);
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(Parameters, PublicParameterLimitKeepsTheFirstNamesAlphabetically) {
  test::LocatorMonitor rec;
  Dictionary parameters{{"_o", Value("app")}};
  // Zero padding makes alphabetical order match numeric order, so a02 sorts before a10. Of the 30
  // names, a01 to a25 stay and a26 to a30 go.
  for (int i = 1; i <= 30; ++i) parameters.emplace(platform::format("a%02d", i), Value(i));
  VAZParameters p = normalize(parameters, "my_event", false);
  // The _o parameter is kept as well but does not count, so the set holds 25 public parameters
  // besides it.
  EXPECT_EQ(VAZEventPublicParameterCountIgnoringAllowlistedParams(p, false), 25);
  EXPECT_TRUE(p.count("a25"));
  EXPECT_FALSE(p.count("a26"));
  EXPECT_TRUE(p.count("_o"));
  EXPECT_EQ(errorCode(p), 5);
  EXPECT_TRUE(rec.hasCode(18017));
}

TEST(Parameters, ItemsArrays) {
  test::LocatorMonitor rec;
  // 250 items on an ecommerce event: the first 200 stay, and the error says so.
  VAZParameters purchase = normalize({{"items", Value(items(250, {{"item_id", Value("sku")}}))}}, "purchase");
  ASSERT_TRUE(purchase.count("items"));
  EXPECT_EQ(purchase.at("items").arrayValue()->size(), 200u);
  EXPECT_EQ(errorCode(purchase), 17);
  EXPECT_EQ(errorValue(purchase), "items");

  // Custom keys inside an item: up to the item-scoped limit (27 by default,
  // none while the feature is off); predefined item parameters never count.
  Dictionary withCustom = {{"item_id", Value("sku")}, {"price", Value(2.5)}};
  // Makes 28 custom keys, one more than the default limit. They share the prefix k so that the
  // loop below can tell them from item_id and price.
  for (int i = 1; i <= 28; ++i) withCustom.emplace(platform::format("k%02d", i), Value(i));
  // With 28 custom keys, a limit of 27 keeps 27 and sets error 28, and a limit of 30 keeps them
  // all without an error. With the feature off none stay, whatever the limit says, and the error
  // is 23.
  const struct {
    bool enabled;
    std::int32_t limit;
    std::size_t customKept;
    std::int64_t error;  // 0: none
  } limits[] = {{true, 27, 27, 28}, {true, 30, 28, 0}, {false, 27, 0, 23}};
  for (const auto& c : limits) {
    SCOPED_TRACE(c.limit);
    // Lives for one pass of the loop, so each row's settings are gone before the next row installs
    // its own.
    ItemSettings settings(c.enabled, c.limit);
    VAZParameters custom = normalize({{"items", Value(items(1, withCustom))}}, "purchase");
    const VAZValueItem& item = custom.at("items").arrayValue()->front();
    EXPECT_TRUE(item.count("item_id"));
    EXPECT_TRUE(item.count("price"));
    std::size_t kept = 0;
    for (const auto& [key, value] : item) kept += key.front() == 'k' ? 1 : 0;
    EXPECT_EQ(kept, c.customKept);
    // The error is stored in the item itself, not among the event's parameters.
    EXPECT_EQ(item.count("_err") ? item.at("_err").int64Value() : 0, c.error);
  }
  EXPECT_TRUE(rec.hasCode(18016));
  // With the built-in settings an item keeps a custom key.
  VAZParameters one =
      normalize({{"items", Value(items(1, {{"item_id", Value("sku")}, {"my_key", Value("x")}}))}}, "purchase");
  EXPECT_TRUE(one.at("items").arrayValue()->front().count("my_key"));

  // An item that is not a dictionary, and an array nested in an item.
  Array mixed = items(1, {{"item_id", Value("sku")}, {"inner", Value(Array{Value(Dictionary{})})}});
  // The number lands at index 1 and is removed, which leaves one item. The event's error names
  // that position as items[1], while the nested array only marks its own item with code 22.
  mixed.emplace_back(Value(5));
  VAZParameters odd = normalize({{"items", Value(mixed)}}, "purchase");
  EXPECT_EQ(odd.at("items").arrayValue()->size(), 1u);
  EXPECT_EQ(odd.at("items").arrayValue()->front().at("_err").int64Value(), 22);
  EXPECT_EQ(errorCode(odd), 4);
  EXPECT_EQ(errorValue(odd), "items[1]");
}

TEST(Parameters, ConversionValueNeedsACurrency) {
  test::LocatorMonitor rec;
  VAZParameters missing{{"value", VAZValue(9.99)}};
  // Validation edits its argument: without a currency the value is removed and the error
  // parameters are added.
  EXPECT_FALSE(VAZValidateConversionEventParameters(missing));
  EXPECT_FALSE(missing.count("value"));
  EXPECT_EQ(errorCode(missing), 19);
  EXPECT_EQ(errorValue(missing), "currency");
  // A currency alone is not enough, as the value must also be a number. Text gives code 18, not
  // 19.
  VAZParameters text{{"value", VAZValue(std::string("ten"))}, {"currency", VAZValue(std::string("USD"))}};
  EXPECT_FALSE(VAZValidateConversionEventParameters(text));
  EXPECT_EQ(errorCode(text), 18);
  VAZParameters good{{"value", VAZValue(9.99)}, {"currency", VAZValue(std::string("EUR"))}};
  EXPECT_TRUE(VAZValidateConversionEventParameters(good));
  // Without a value there is nothing to validate, so even an odd currency passes.
  VAZParameters none{{"currency", VAZValue(std::string("x"))}};
  EXPECT_TRUE(VAZValidateConversionEventParameters(none));
}

TEST(Parameters, ErrorValueIsCutInCodePoints) {
  VAZParameters p;
  // The text has 43 code points, 42 letters and one four-byte character, so a limit of 42 drops
  // that character whole. The length argument is two characters of two bytes each and counts as 2,
  // not 4.
  VAZAddErrorParameters(p, 4, Value(std::string(42, 'a') + "\xF0\x9F\x98\x80"), 42, Value("\xC3\xA9\xC3\xA9"));
  EXPECT_EQ(errorValue(p), std::string(42, 'a') + "...");
  EXPECT_EQ(p.at("_el").int64Value(), 2);
  // The first error wins: a later call leaves the recorded code alone.
  VAZAddErrorParameters(p, 7, Value("later"), 40, std::nullopt);
  EXPECT_EQ(errorCode(p), 4);
  VAZParameters q;
  // A missing error value is written as "(nil)", and an array's length is its number of elements.
  VAZAddErrorValueAndLengthParameters(q, std::nullopt, 40, Value(Array{Value(1), Value(2)}));
  EXPECT_EQ(errorValue(q), "(nil)");
  EXPECT_EQ(q.at("_el").int64Value(), 2);
  VAZParameters r;
  // A number is reported by a type name instead of its digits, and its length counts as 0.
  VAZAddErrorValueAndLengthParameters(r, Value(5), 40, Value(5));
  EXPECT_EQ(errorValue(r), "NSNumber");
  EXPECT_EQ(r.at("_el").int64Value(), 0);
}

TEST(Parameters, FormattedNamesOnlyInDebugMode) {
  test::LocatorMonitor rec;
  VAZRuntimeClasses::registerClass("VOVAnalytics");
  // Registering the class is not enough: names stay short until debug mode is on.
  EXPECT_EQ(VAZFormattedEventName("_vs"), "_vs");
  rec.monitor->setDebugModeEnabled(true);
  EXPECT_EQ(VAZFormattedEventName("_vs"), "screen_view (_vs)");
  EXPECT_EQ(VAZFormattedParameterName("_sn"), "ga_screen (_sn)");
  EXPECT_EQ(VAZFormattedUserPropertyName("_exp_42"), "experiment_id (_exp_42)");
  // Names without a known long form come back unchanged, even with a leading underscore.
  EXPECT_EQ(VAZFormattedEventName("my_event"), "my_event");
  EXPECT_EQ(VAZFormattedEventName("_unknown"), "_unknown");
  rec.monitor->setDebugModeEnabled(false);
  VAZRuntimeClasses::unregisterClass("VOVAnalytics");
}

TEST(Parameters, ErrorEventsGoToTheRegisteredLogger) {
  std::vector<VAZParameters> logged;
  VAZSetInternalEventLogger([&](const std::string& origin, const std::string& name, const VAZParameters& p) {
    EXPECT_EQ(origin, "auto");
    EXPECT_EQ(name, "_err");
    logged.push_back(p);
  });
  // Code 0 means no error and logs nothing, so the three calls leave two entries.
  VAZLogErrorEventWithCode(0);
  VAZLogErrorEventWithCode(13);
  VAZLogErrorEventWithParameters(2, Value("bad-name"), 40, Value("bad-name"));
  // The logger holds a reference to the local vector, so it must be removed before the test
  // returns.
  VAZSetInternalEventLogger(nullptr);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(errorCode(logged[0]), 13);
  EXPECT_EQ(errorValue(logged[1]), "bad-name");
  EXPECT_FALSE(logged[1].count("_el"));  // short, and neither code 4 nor 7
}

}  // namespace

namespace {

TEST(Parameters, SortedKeysAndDescriptions) {
  test::LocatorMonitor rec;
  VAZParameters errors;
  auto keys = VAZSortedParamKeysFromEvent(
      raw2({{"beta", Value(1)}, {"Alpha", Value("x")}, {"_o", Value("app")}, {"a-b", Value(1)}, {"date", Value(Dictionary{})}}),
      false, errors);
  ASSERT_TRUE(keys);
  // Plain byte order would put Alpha before _o, as capitals sort below the underscore. The date
  // key stays although its value is a dictionary, so an unsupported value does not remove a name
  // at this step.
  EXPECT_EQ(*keys, (std::vector<std::string>{"_o", "Alpha", "beta", "date"}));
  EXPECT_EQ(errors.at("_err").int64Value(), 3);  // a-b came first among the errors
  EXPECT_TRUE(rec.hasCode(18005));
  // Empty input gives no list at all, not an empty one, so a caller must test the result before
  // using it.
  EXPECT_FALSE(VAZSortedParamKeysFromEvent({}, false, errors));

  VAZParameters p{{"_err", VAZValue(std::int64_t{5})}, {"_sn", VAZValue(std::string("home"))}};
  VAZRuntimeClasses::registerClass("VOVAnalytics");
  rec.monitor->setDebugModeEnabled(true);
  // In debug mode the error code is spelled out beside its number, so 5 reads as
  // ParameterLimitReached (5), and parameter names get their long form.
  EXPECT_EQ(VAZFormattedParametersDescription(p),
            "{\n    ga_error (_err) = ParameterLimitReached (5);\n    ga_screen (_sn) = home;\n}");
  rec.monitor->setDebugModeEnabled(false);
  VAZRuntimeClasses::unregisterClass("VOVAnalytics");
  // Only the missing label is checked here, which leaves the rest of the plain layout open.
  EXPECT_EQ(VAZFormattedParametersDescription(p).find("ParameterLimitReached"), std::string::npos);
}

}  // namespace
