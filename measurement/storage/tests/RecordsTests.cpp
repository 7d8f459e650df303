/*
 * Checks the record types that hold measurement data: typed values, events, user attributes, raw
 * event rows and per-event counters. Records are built through factories that return an empty
 * result for invalid input, so most tests first try a construction and then look at the record.
 * Events are also turned into protobuf messages and stored bytes and read back, which shows what
 * survives the trip. A LocatorMonitor is created first in each test, and some tests compare the
 * codes it collected.
 */
#include <gtest/gtest.h>

#include <climits>

#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Events take raw parameters; this keeps the test tables in plain dictionaries.
VAZRawParameters raw(const Dictionary& d) { return VAZRawParametersFromDictionary(d); }

TEST(Values, FromObjects) {
  test::LocatorMonitor rec;
  // The number's own type decides: 3 becomes an Int64 and 3.0 a Double, with no conversion between
  // them.
  EXPECT_EQ(VAZValue::valueFromObject(Value(3))->valueType(), VAZValue::Int64);
  EXPECT_EQ(VAZValue::valueFromObject(Value(3.0))->valueType(), VAZValue::Double);
  EXPECT_EQ(VAZValue::valueFromObject(Value("s"))->valueType(), VAZValue::String);
  const Value array(Array{Value(Dictionary{{"item_id", Value("a")}})});
  // Arrays are refused unless the caller allows them with the second argument.
  EXPECT_FALSE(VAZValue::valueFromObject(array));
  EXPECT_TRUE(VAZValue::valueFromObject(array, true)->isArray());
  EXPECT_FALSE(VAZValue::valueFromObject(Value()));
  EXPECT_FALSE(VAZValue::initWithString(Value(5)));
  // One code per refusal, in call order: the array, the null object, then the number handed to
  // initWithString.
  EXPECT_EQ(rec.codes(), (std::vector<std::int64_t>{35001, 35000, 35003}));
  // Equality includes the type, so an integer 3 and a double 3.0 are different values.
  EXPECT_NE(VAZValue(std::int64_t{3}), VAZValue(3.0));
  EXPECT_EQ(VAZObjectFromValue(VAZValue(std::int64_t{7})), Value(7));
  EXPECT_EQ(VAZObjectFromValue(VAZValue(2.5)), Value(2.5));
}

TEST(Events, ConstructionValidatesAndRecordsTheOrigin) {
  test::LocatorMonitor rec;
  // The caller's own "_o" is overwritten: the origin argument decides what the event records.
  auto event = VAZEvent::initWithOrigin("app", true, "level_up", 10, 5, raw({{"_o", Value("other")}, {"level", Value(3)}}));
  ASSERT_TRUE(event);
  EXPECT_EQ(*event->parameters().at("_o").stringValue(), "app");
  EXPECT_EQ(event->parameters().at("level").int64Value(), 3);

  // Each row changes one aspect of an acceptable event. A "+tagm" suffix is fine after an origin
  // but not alone. Public names may be neither reserved nor internal, while "_vs" is accepted when
  // the event is not public. The length limit holds for non-public names too, as the 41 character
  // row shows.
  const struct {
    const char* what;
    std::optional<std::string> origin;
    bool isPublic;
    std::string name;
    bool valid;
  } cases[] = {
      {"forwarded origin", "app+tagm", true, "level_up", true},
      {"internal origin", "auto", false, "_vs", true},
      {"nil origin", std::nullopt, false, "_vs", false},
      {"bad origin", "a-b", false, "_vs", false},
      {"bare forwarding suffix", "+tagm", false, "_vs", false},
      {"reserved public name", "app", true, "first_open", false},
      {"internal name from the app", "app", true, "_vs", false},
      {"41 characters", "app", false, std::string(41, 'e'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VAZEvent::initWithOrigin(c.origin, c.isPublic, c.name, 1, 0, {}).has_value(), c.valid) << c.what;
  }
  // Drops the codes reported by the refused rows, so that the emptiness check below speaks only
  // about the next event.
  rec.clear();
  // The previous timestamp, 2, is later than the event's own, 1. That is tolerated and the event
  // is still created.
  EXPECT_TRUE(VAZEvent::initWithOrigin("app", false, "_e", 1, 2, {}));
  EXPECT_TRUE(rec.codes().empty());  // 16002 is silent (level 5) but accepted
}

TEST(Events, FlagsAndConversion) {
  test::LocatorMonitor rec;
  // A value without a currency cannot count as a conversion. The event is kept, but it loses the
  // conversion flag and carries error 19.
  auto failing = VAZEvent::initWithOrigin("app", false, "purchase", 1, 0, raw({{"_c", Value(1)}, {"value", Value(9.99)}}));
  ASSERT_TRUE(failing);
  EXPECT_FALSE(failing->isConversion());
  EXPECT_EQ(failing->parameters().at("_err").int64Value(), 19);

  auto event = VAZEvent::initWithOrigin("app", false, "purchase", 1, 0,
                                        raw({{"_c", Value(1)}, {"value", Value(9.99)}, {"currency", Value("USD")}}));
  ASSERT_TRUE(event->isConversion());
  // Clearing the flag by hand leaves error 10 in the parameters, and setting it again removes that
  // error, so the two never stand together here.
  event->setConversion(false);
  EXPECT_FALSE(event->isConversion());
  EXPECT_EQ(event->parameters().at("_err").int64Value(), 10);
  event->setConversion(true);
  EXPECT_TRUE(event->isConversion());
  EXPECT_FALSE(event->parameters().count("_err"));

  // Only the integer 1 means realtime: 2 does not count, and neither does the text "1" further
  // down.
  auto realtime = VAZEvent::initWithOrigin("app", false, "_e", 1, 0, raw({{"_r", Value(2)}}));
  EXPECT_FALSE(realtime->isRealtime());
  realtime->setRealtime(true);
  EXPECT_TRUE(realtime->isRealtime());
  auto textual = VAZEvent::initWithOrigin("app", false, "_e", 1, 0, raw({{"_r", Value("1")}}));
  EXPECT_FALSE(textual->isRealtime());
  textual->setDebug(true);
  EXPECT_TRUE(textual->isDebug());
  textual->setDebug(false);
  // Switching debug off removes the parameter instead of storing a zero.
  EXPECT_FALSE(textual->parameters().count("_dbg"));
}

TEST(Events, AppliedAndScreenParameters) {
  test::LocatorMonitor rec;
  auto event = VAZEvent::initWithOrigin("app", false, "_e", 1, 0, raw({{"a", Value(1)}}));
  // Applied parameters fill gaps: "a" keeps the event's 1 although 2 is offered, and "b" is added.
  event->applyParameters(raw({{"a", Value(2)}, {"b", Value(3)}}));
  EXPECT_EQ(event->parameters().at("a").int64Value(), 1);  // the event's own wins
  EXPECT_EQ(event->parameters().at("b").int64Value(), 3);

  // The screen id is required and must be a number; class and name are optional but are checked
  // when present.
  const struct {
    const char* what;
    Dictionary screen;
    bool added;
  } cases[] = {
      {"id, class and name", {{"_si", Value(42)}, {"_sc", Value("Main")}, {"_sn", Value("home")}}, true},
      {"id only", {{"_si", Value(42)}}, true},
      {"no id", {{"_sn", Value("home")}}, false},
      {"id as text", {{"_si", Value("42")}}, false},
      {"class too long", {{"_si", Value(1)}, {"_sc", Value(std::string(101, 'c'))}}, false},
      {"name not text", {{"_si", Value(1)}, {"_sn", Value(5)}}, false},
  };
  for (const auto& c : cases) {
    auto e = VAZEvent::initWithOrigin("app", false, "_vs", 1, 0, {});
    EXPECT_EQ(e->addScreenParameters(raw(c.screen)), c.added) << c.what;
    // All or nothing: one bad class or name also keeps the valid id out of the event.
    EXPECT_EQ(e->parameters().count("_si") == 1, c.added) << c.what;
  }
  auto once = VAZEvent::initWithOrigin("app", false, "_vs", 1, 0, {});
  EXPECT_TRUE(once->addScreenParameters(raw({{"_si", Value(1)}})));
  // An event that already has a screen id refuses another one.
  EXPECT_FALSE(once->addScreenParameters(raw({{"_si", Value(2)}})));
}

TEST(Events, MessageRoundTrip) {
  test::LocatorMonitor rec;
  // The message stores whole milliseconds: 1700000000.1234 s becomes 1700000000123, and the
  // remaining 0.4 ms is dropped. That is why the timestamp read back is 1700000000.123.
  auto event = VAZEvent::initWithOrigin("auto", false, "_vs", 1700000000.1234, 0,
                                        raw({{"_sn", Value("home")}, {"_si", Value(-7)}, {"ratio", Value(0.5)}}));
  ASSERT_TRUE(event);
  VAZPBEvent proto = event->protoEvent();
  EXPECT_EQ(NANOGetInt64(proto, EventField::kTimestampMillis), 1700000000123);
  EXPECT_FALSE(NANOHasField(proto, EventField::kPreviousTimestampMillis));  // no previous timestamp
  platform::Data bytes = VAZNSDataFromEvent(*event);
  platform::Error error;
  auto back = VAZEventFromNSData(Value(bytes), &error);
  ASSERT_TRUE(back) << error.description;
  EXPECT_EQ(back->name(), "_vs");
  EXPECT_EQ(back->origin(), "auto");
  EXPECT_DOUBLE_EQ(back->timestamp(), 1700000000.123);
  // Text, negative integer and double all return with their types, together with the recorded
  // origin.
  EXPECT_EQ(back->parameters(), event->parameters());

  // Returns a changed copy. The new previous timestamp, 1600000000.5 s, is now present in the
  // message as 1600000000500.
  auto withPrevious = event->copyWithPreviousTimestamp(1600000000.5);
  EXPECT_EQ(NANOGetInt64(withPrevious->protoEvent(), EventField::kPreviousTimestampMillis), 1600000000500);

  // Items travel as nested parameters; reading them back skips them (15002).
  auto purchase = VAZEvent::initWithOrigin("app", false, "purchase", 1, 0,
                                           raw({{"items", Value(Array{Value(Dictionary{{"item_id", Value("sku")}})})}}));
  VAZPBEvent purchaseProto = purchase->protoEvent();
  auto params = NANOGetArray<VAZPBEventParam>(purchaseProto, EventField::kParams);
  // Without this flag the checks inside the loop could be skipped unnoticed if the parameter were
  // missing from the message.
  bool sawItems = false;
  for (const auto& p : *params) {
    if (NANOGetString(p, EventParamField::kName) != "items") continue;
    sawItems = true;
    // Two levels of nesting: the "items" parameter holds one parameter per item, and each of those
    // holds the item's own entries in field 5. An entry has its name in field 0 and its text in
    // field 1.
    auto list = NANOGetArray<VAZPBEventParam>(p, EventParamField::kParamValue);
    ASSERT_EQ(list->size(), 1u);
    auto entries = NANOGetArray<VAZPBEventParam>((*list)[0], 5);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(NANOGetString((*entries)[0], 0), "item_id");
    EXPECT_EQ(NANOGetString((*entries)[0], 1), "sku");
  }
  EXPECT_TRUE(sawItems);
  // The event is still created; only the parameter that cannot be read back is left out.
  auto reread = VAZEvent::initWithEventProto(purchaseProto);
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->parameters().count("items"));
}

// Reading can fail at three stages, each with its own description: the value is not data, the
// bytes do not parse, or the parsed message does not make a valid event.
TEST(Events, StoredBytesThatAreNotAnEventAreErrors) {
  test::LocatorMonitor rec;
  platform::Error error;
  EXPECT_FALSE(VAZEventFromNSData(Value("text"), &error));
  EXPECT_EQ(error.description, "Failed to convert data to an event. Data must be a NSData instance");
  EXPECT_FALSE(VAZEventFromNSData(Value(platform::Data{0xff, 0xff, 0xff}), &error));
  EXPECT_EQ(error.description, "Failed to parse event from data");
  VAZPBEvent noOrigin;
  // With a name but no origin the message is well formed, so the failure comes from the event's
  // own validation.
  NANOSetString(noOrigin, EventField::kName, "_vs");
  EXPECT_FALSE(VAZEventFromNSData(Value(*noOrigin.protoBuffer()), &error));
  EXPECT_EQ(error.description, "Failed to initialize event from proto data");
  EXPECT_EQ(error.code, 2);
}

TEST(Records, UserAttributesRawEventsAndAggregates) {
  test::LocatorMonitor rec;
  // The length limit depends on the name: "_id" may carry 200 characters, while 37 are already too
  // many for "color".
  auto user = VAZUserAttribute::initWithOrigin("app", "_id", VAZValue(std::string(200, 'u')), 12.5);
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->isPublic());
  VAZPBUserAttribute proto = user->protoUserAttribute();
  // Seconds become milliseconds: 12.5 is stored as 12500.
  EXPECT_EQ(NANOGetInt64(proto, UserAttributeField::kSetTimestampMillis), 12500);
  EXPECT_EQ(NANOGetString(proto, UserAttributeField::kName), "_id");
  EXPECT_EQ(NANOGetString(proto, UserAttributeField::kStringValue)->size(), 200u);
  EXPECT_FALSE(VAZUserAttribute::initWithOrigin("app", "color", VAZValue(std::string(37, 'c')), 1));
  EXPECT_FALSE(VAZUserAttribute::initWithOrigin("app", "bad name", VAZValue(std::int64_t{1}), 1));
  auto number = VAZUserAttribute::initWithOrigin("app", "score", VAZValue(2.5), 1);
  EXPECT_EQ(NANOGetDouble(number->protoUserAttribute(), UserAttributeField::kDoubleValue), 2.5);
  EXPECT_TRUE(number->isPublic());

  auto event = VAZEvent::initWithOrigin("app", false, "_e", 1, 0, {});
  // A negative row id is refused, and so is a missing event.
  EXPECT_FALSE(VAZRawEventData::initWithRawEvent(event, -1, 5));
  EXPECT_FALSE(VAZRawEventData::initWithRawEvent(std::nullopt, 1, 5));
  EXPECT_EQ(VAZRawEventData::initWithRawEvent(event, 3, 5)->rowID(), 3);

  // The counts are given in the order lifetime, current bundle, current session. Two of them start
  // at or next to the 32-bit maximum to try the edge.
  auto aggregates = VAZEventAggregates::initWithName("_e", INT32_MAX, 1, INT32_MAX - 1, 9);
  ASSERT_TRUE(aggregates);
  EXPECT_EQ(aggregates->lastSamplingRate, 1);
  aggregates->incrementLifetimeCount();
  aggregates->incrementCurrentBundleCount();
  aggregates->incrementCurrentSessionCount();
  // A count already at INT32_MAX restarts at 0 instead of overflowing. The session count, which
  // began one lower, just reaches the maximum.
  EXPECT_EQ(aggregates->lifetimeCount(), 0);
  EXPECT_EQ(aggregates->currentBundleCount(), 2);
  EXPECT_EQ(aggregates->currentSessionCount(), INT32_MAX);
  EXPECT_FALSE(VAZEventAggregates::initWithName("_e", -1, 0, 0, 0));
  EXPECT_FALSE(VAZEventAggregates::initWithName("bad name", 0, 0, 0, 0));
}

TEST(Records, EventPredicates) {
  test::LocatorMonitor rec;
  auto iap = VAZEvent::initWithOrigin("auto", false, "_iap", 1, 0, raw({{"subscription", Value(1)}}));
  // An "_iap" event counts only with its subscription parameter set, whereas "_assr" counts by
  // name alone.
  EXPECT_TRUE(VAZEventUtilIsSubscriptionEvent(*iap));
  EXPECT_TRUE(VAZEventUtilIsSubscriptionEvent(*VAZEvent::initWithOrigin("auto", false, "_assr", 1, 0, {})));
  EXPECT_FALSE(VAZEventUtilIsSubscriptionEvent(*VAZEvent::initWithOrigin("auto", false, "_iap", 1, 0, {})));
  EXPECT_TRUE(VAZEventUtilIsErrorEvent(*VAZEvent::initWithOrigin("auto", false, "_err", 1, 0, {})));
  auto purchase = VAZEvent::initWithOrigin(
      "app", false, "purchase", 1, 0,
      raw({{"items", Value(Array{Value(Dictionary{{"item_id", Value("a")}}), Value(Dictionary{{"item_id", Value("b")}})})}}));
  // Two items with one entry each give 2; a missing event gives 0.
  EXPECT_EQ(VAZEventUtilNestedParamCount(purchase), 2);
  EXPECT_EQ(VAZEventUtilNestedParamCount(std::nullopt), 0);
  EXPECT_FALSE(VAZEventAllowsDefaultEventParameters("_err"));
}

}  // namespace
