/*
 * Purchase and refund events are fed to the lifetime value recorder, and the running totals are
 * read back from the engine's database. An event passes from the event helper through record into
 * the database, and totals reads it out as a map from property name to micros, millionths of a
 * currency unit. State builds up within a test: amounts add to what earlier records left, and the
 * clock moves on with each record so that the oldest currency is well defined.
 */
#include <gtest/gtest.h>

#include <limits>

#include "measurement/engine/purchase/VAZLifetimeValueRecorder.h"
#include "measurement/engine/tests/support/EngineFixture.h"

namespace measurement {
namespace {

using platform::Value;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class LifetimeValueTest : public test::EngineFixture {
 protected:
  // The recorder writes to the engine's database, so the engine is started before a test body
  // runs.
  LifetimeValueTest() { start(); }

  VAZEvent event(const std::string& name, std::optional<Value> value, std::optional<Value> currency) {
    VAZRawParameters parameters;
    // An absent argument leaves the parameter out of the event altogether, which is how the rows
    // without a value or a currency are made.
    if (value) parameters.emplace("value", *value);
    if (currency) parameters.emplace("currency", *currency);
    // A leading underscore marks an automatic event, so the name alone decides the origin, "auto"
    // or "app", and the flag that follows it.
    auto made = VAZEvent::initWithOrigin(name.front() == '_' ? "auto" : "app", name.front() != '_', name, 1000, 0,
                                         parameters);
    EXPECT_TRUE(made) << name;
    return *made;
  }
  // Records at a later time than the record before.
  bool record(const VAZEvent& purchase, std::int32_t limit = 4) {
    // Eviction goes by age, so two records must not share a time.
    now += 1;
    return VAZLifetimeValueRecorder::recordLifetimeValueToDatabase(database(), purchase, limit, now);
  }
  std::map<std::string, std::int64_t> totals() {
    std::map<std::string, std::int64_t> out;
    platform::Error error;
    // A failed read yields an empty map, which then shows up as a difference from the expected
    // totals.
    for (const auto& attribute : database().allLifetimeValueUserAttributes(&error).value_or(std::vector<VAZUserAttribute>{})) {
      // The totals are stored under "auto" even when the purchase itself came from "app".
      EXPECT_EQ(attribute.origin(), "auto");
      out[attribute.name()] = attribute.value().int64Value();
    }
    return out;
  }

  double now = 1'700'000'000;
};

// The rows run in sequence on one database, so a row's totals include those before it: 2 + 1.5 -
// 1.5 leaves 2000000 micros. Currency codes are upper-cased, so "usd" and "USD" share one total.
TEST_F(LifetimeValueTest, PurchasesAddAndRefundsTakeAwayPerCurrency) {
  struct Step {
    const char* name;
    std::optional<Value> value;
    std::optional<Value> currency;
    // False is reserved for amounts that do not fit. Events that are not purchases, and purchases
    // with an unusable currency or value, change nothing yet still return true.
    bool result;
    std::map<std::string, std::int64_t> totals;
    std::int64_t code;  // logged by the step; 0 for none in particular
  };
  // Ordinary amounts are multiplied by a million and rounded: 0.0000004 is 0.4 micros and adds
  // nothing, 0.0000005 is 0.5 and adds 1. The value of "_iap" is not scaled and loses its
  // fraction, so 10.9 adds 10. At the upper end 1e13 becomes 1e19 micros, beyond the int64 limit
  // of about 9.22e18.
  const Step steps[] = {
      {"purchase", Value(2), Value("usd"), true, {{"_ltv_USD", 2000000}}, 22006},
      {"purchase", Value(1.5), Value("USD"), true, {{"_ltv_USD", 3500000}}, 0},
      {"refund", Value(1.5), Value("usd"), true, {{"_ltv_USD", 2000000}}, 0},
      {"ecommerce_purchase", Value(0.0000004), Value("USD"), true, {{"_ltv_USD", 2000000}}, 0},
      {"ecommerce_purchase", Value(0.0000005), Value("USD"), true, {{"_ltv_USD", 2000001}}, 0},
      // The automatic purchase event's value is in micros already.
      {"_iap", Value(990000), Value("EUR"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990000}}, 0},
      {"_iap", Value(10.9), Value("EUR"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 0},
      // Nothing to record, and no failure.
      {"level_up", Value(5), Value("USD"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 0},
      {"_iapx", Value(5), Value("USD"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 0},
      {"purchase", Value(5), Value("US"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22000},
      {"purchase", Value(5), Value("USDX"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22000},
      {"purchase", Value(5), Value(840), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22000},
      {"purchase", Value(5), std::nullopt, true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22000},
      {"purchase", Value("5"), Value("USD"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22001},
      {"purchase", std::nullopt, Value("USD"), true, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22001},
      // Amounts beyond an int64 of micros fail and change nothing.
      {"purchase", Value(1e13), Value("USD"), false, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22002},
      {"refund", Value(-9223372036854.775808), Value("USD"), false, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}},
       22002},
      {"_iap", Value(1e19), Value("EUR"), false, {{"_ltv_USD", 2000001}, {"_ltv_EUR", 990010}}, 22002},
  };
  for (const Step& step : steps) {
    // Only the log is cleared between steps; the stored totals must carry over.
    rec.clear();
    const std::string label = std::string(step.name) + " " + (step.value ? step.value->description() : "-") + " " +
                              (step.currency ? step.currency->description() : "-");
    EXPECT_EQ(record(event(step.name, step.value, step.currency)), step.result) << label;
    EXPECT_EQ(totals(), step.totals) << label;
    // The code has to be among those logged and need not be the sole one. A step with 0 makes no
    // claim about the log.
    if (step.code) {
      EXPECT_TRUE(rec.hasCode(step.code)) << label << " logs " << step.code;
    }
  }
}

TEST_F(LifetimeValueTest, ANewCurrencyPastTheLimitReplacesTheOldest) {
  // Four currencies fill the default limit of 4. AUD is the oldest until its second purchase, so
  // when EUR arrives it is BRL that goes, and AUD holds 2000000.
  for (const char* currency : {"AUD", "BRL", "CAD", "DKK"}) ASSERT_TRUE(record(event("purchase", Value(1), Value(currency))));
  // A purchase in a tracked currency refreshes it.
  ASSERT_TRUE(record(event("purchase", Value(1), Value("AUD"))));
  ASSERT_TRUE(record(event("purchase", Value(3), Value("EUR"))));
  EXPECT_EQ(totals(), (std::map<std::string, std::int64_t>{
                          {"_ltv_AUD", 2000000}, {"_ltv_CAD", 1000000}, {"_ltv_DKK", 1000000}, {"_ltv_EUR", 3000000}}));
  // A limit lowered since takes away as many as it takes to make room.
  ASSERT_TRUE(record(event("purchase", Value(4), Value("GBP")), 2));
  // With a limit of 2 one place must be free for GBP, so a single old currency may stay. CAD, DKK
  // and AUD are older than EUR and are removed together.
  EXPECT_EQ(totals(), (std::map<std::string, std::int64_t>{{"_ltv_EUR", 3000000}, {"_ltv_GBP", 4000000}}));
}

TEST_F(LifetimeValueTest, PropertiesWhosePrefixDiffersInCaseAreNotLifetimeValues) {
  // Properties of other origins whose names only look like lifetime values,
  // set before any purchase.
  for (const char* name : {"_LTV_USD", "_Ltv_EUR", "_ltv"}) {
    // The lookalikes are dated before the purchase. If they counted as lifetime values, they would
    // be the first to go under the limit of 1.
    auto attribute = VAZUserAttribute::initWithOrigin("fiam", name, VAZValue(std::int64_t{7}), now - 100);
    ASSERT_TRUE(attribute) << name;
    platform::Error error;
    ASSERT_TRUE(database().updateUserAttribute(*attribute, &error)) << name << error.description;
  }
  // With room for one currency, a first purchase finds no currency to evict
  // and the lookalikes neither add to it nor give way.
  ASSERT_TRUE(record(event("purchase", Value(2), Value("USD")), 1));
  EXPECT_EQ(totals(), (std::map<std::string, std::int64_t>{{"_ltv_USD", 2000000}}));
  std::map<std::string, std::string> stored;
  platform::Error error;
  // This reads the properties directly, since totals would not show the lookalikes.
  for (const auto& attribute : database().userAttributesIncludingInternal(true, &error).value_or(
           std::vector<VAZUserAttribute>{})) {
    // The length check comes first so that the second character exists; "_ltv" itself, with
    // exactly four characters, still passes.
    if (attribute.name().size() >= 4 && (attribute.name()[1] == 'l' || attribute.name()[1] == 'L')) {
      stored[attribute.name()] = attribute.origin() + "=" + attribute.value().description();
    }
  }
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"_LTV_USD", "fiam=7"},
                                                        {"_Ltv_EUR", "fiam=7"},
                                                        {"_ltv", "fiam=7"},
                                                        {"_ltv_USD", "auto=2000000"}}));
}

TEST_F(LifetimeValueTest, ATotalAtTheInt64LimitStaysThere) {
  // The amount is passed as an integer because a double cannot hold kMax - 10 exactly. "_iap"
  // takes it as micros, so nothing is multiplied.
  ASSERT_TRUE(record(event("_iap", Value(static_cast<long long>(kMax - 10)), Value("JPY"))));
  ASSERT_TRUE(record(event("_iap", Value(static_cast<long long>(kMax)), Value("JPY"))));
  // Adding kMax to kMax - 10 would overflow, so the total stops at kMax, and the record still
  // succeeds.
  EXPECT_EQ(totals().at("_ltv_JPY"), kMax);
  ASSERT_TRUE(record(event("refund", Value(1), Value("JPY"))));
  // The stopped total remains usable: a refund of 1 takes 1000000 micros from kMax, and the excess
  // that was cut off is not remembered.
  EXPECT_EQ(totals().at("_ltv_JPY"), kMax - 1000000);
}

}  // namespace
}  // namespace measurement
