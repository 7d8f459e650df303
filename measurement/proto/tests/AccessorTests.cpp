// Field access by id: kinds each accessor accepts, neutral answers and the
// exact log lines of misuse, presence, clearing, and deep, independent copies.

#include <functional>

#include "measurement/proto/tests/support/TestSupport.h"

namespace {

using prototest::describe;
using prototest::encodedHex;
using prototest::hex;
using prototest::LogLines;

// A message with something in every kind of field it has.
VAZPBEventParam richParam() {
  // This item becomes the single element of p's repeated field, so ids 0 to 5 all hold something
  // and an accidental write or clear in any of them shows up in the encoding.
  VAZPBEventParam item;
  NANOSetString(item, EventParamField::kName, "k");
  NANOSetInt64(item, EventParamField::kIntValue, 7);
  VAZPBEventParam p;
  NANOSetString(p, EventParamField::kName, "name");
  NANOSetString(p, EventParamField::kStringValue, "value");
  NANOSetInt64(p, EventParamField::kIntValue, -5);
  NANOSetFloat(p, EventParamField::kFloatValue, 0.5f);
  NANOSetDouble(p, EventParamField::kDoubleValue, 2.25);
  NANOSetArray(p, EventParamField::kParamValue, std::vector<VAZPBEventParam>{item});
  return p;
}

// Each case runs one wrong call on a freshly built message. It then compares the complete log with
// one expected line, and the encoding after the call with the encoding before it. Getter cases
// check their neutral answer (false, zero or nullopt) inside the lambda itself.
TEST(ProtoAccessors, MisuseLogsOneLineGivesTheNeutralAnswerAndChangesNothing) {
  // The access lambda makes the call and, for getters, checks the result. The line must match the
  // log exactly, including the field id as it was passed in, even when that id is negative or past
  // the end.
  struct Case {
    const char* what;
    std::function<void(VAZPBEventParam&)> access;
    const char* line;
  };
  const Case cases[] = {
      {"GetBool on a string", [](auto& m) { EXPECT_FALSE(NANOGetBool(m, EventParamField::kName)); },
       "<Nano/Failure> Field type isn't a scalar BOOL. Message: EventParam, field ID: 0"},
      {"SetBool on an int64", [](auto& m) { NANOSetBool(m, EventParamField::kIntValue, true); },
       "<Nano/Failure> Field type isn't a scalar BOOL. Message: EventParam, field ID: 2"},
      {"GetInt32 on an int64", [](auto& m) { EXPECT_EQ(NANOGetInt32(m, EventParamField::kIntValue), 0); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: EventParam, field ID: 2"},
      {"SetInt32 on a double", [](auto& m) { NANOSetInt32(m, EventParamField::kDoubleValue, 1); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: EventParam, field ID: 4"},
      {"GetInt64 on a string", [](auto& m) { EXPECT_EQ(NANOGetInt64(m, EventParamField::kStringValue), 0); },
       "<Nano/Failure> Field type isn't a scalar INT64. Message: EventParam, field ID: 1"},
      {"SetInt64 on a float", [](auto& m) { NANOSetInt64(m, EventParamField::kFloatValue, 1); },
       "<Nano/Failure> Field type isn't a scalar INT64. Message: EventParam, field ID: 3"},
      {"GetFloat on a double", [](auto& m) { EXPECT_EQ(NANOGetFloat(m, EventParamField::kDoubleValue), 0.0f); },
       "<Nano/Failure> Field type isn't a scalar FLOAT. Message: EventParam, field ID: 4"},
      {"SetFloat on a double", [](auto& m) { NANOSetFloat(m, EventParamField::kDoubleValue, 1.0f); },
       "<Nano/Failure> Field type isn't a scalar FLOAT. Message: EventParam, field ID: 4"},
      {"GetDouble on a float", [](auto& m) { EXPECT_EQ(NANOGetDouble(m, EventParamField::kFloatValue), 0.0); },
       "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: EventParam, field ID: 3"},
      {"SetDouble on an int64", [](auto& m) { NANOSetDouble(m, EventParamField::kIntValue, 1.0); },
       "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: EventParam, field ID: 2"},
      {"GetString on an int64", [](auto& m) { EXPECT_EQ(NANOGetString(m, EventParamField::kIntValue), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar STRING. Message: EventParam, field ID: 2"},
      {"SetString on a repeated field", [](auto& m) { NANOSetString(m, EventParamField::kParamValue, "x"); },
       "<Nano/Failure> Field type isn't a scalar STRING. Message: EventParam, field ID: 5"},
      {"GetBytes on an int64", [](auto& m) { EXPECT_EQ(NANOGetBytes(m, EventParamField::kIntValue), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: EventParam, field ID: 2"},
      {"SetBytes on a repeated message", [](auto& m) { NANOSetBytes(m, EventParamField::kParamValue, platform::Data{1}); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: EventParam, field ID: 5"},
      {"SetBytes clearing an int64", [](auto& m) { NANOSetBytes(m, EventParamField::kIntValue, std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: EventParam, field ID: 2"},
      {"GetMessage on a repeated message", [](auto& m) { EXPECT_EQ(NANOGetMessage(m, EventParamField::kParamValue), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: EventParam, field ID: 5"},
      {"SetMessage on a string", [](auto& m) { NANOSetMessage(m, EventParamField::kName, VAZPBEventParam()); },
       "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: EventParam, field ID: 0"},
      {"GetArray on a string", [](auto& m) { EXPECT_EQ(NANOGetArray(m, EventParamField::kStringValue), std::nullopt); },
       "<Nano/Failure> Field type isn't REPEATED. Message: EventParam, field ID: 1"},
      {"SetArray on a string", [](auto& m) { NANOSetArray(m, EventParamField::kStringValue, NANOArray{std::string("x")}); },
       "<Nano/Failure> Field type isn't REPEATED. Message: EventParam, field ID: 1"},
      {"typed SetArray on a string", [](auto& m) { NANOSetArray(m, EventParamField::kStringValue, std::vector<VAZPBEventParam>{}); },
       "<Nano/Failure> Field type isn't REPEATED. Message: EventParam, field ID: 1"},
      {"HasField past the last id", [](auto& m) { EXPECT_FALSE(NANOHasField(m, 6)); },
       "<Nano/Failure> Field ID is out of range. Message: EventParam, field ID: 6"},
      {"ClearField with a negative id", [](auto& m) { NANOClearField(m, -1); },
       "<Nano/Failure> Field ID is out of range. Message: EventParam, field ID: -1"},
      {"GetInt64 far out of range", [](auto& m) { EXPECT_EQ(NANOGetInt64(m, 99), 0); },
       "<Nano/Failure> Field ID is out of range. Message: EventParam, field ID: 99"},
      {"SetString out of range", [](auto& m) { NANOSetString(m, 1000, "x"); },
       "<Nano/Failure> Field ID is out of range. Message: EventParam, field ID: 1000"},
      {"SetArray out of range", [](auto& m) { NANOSetArray(m, 6, NANOArray{}); },
       "<Nano/Failure> Field ID is out of range. Message: EventParam, field ID: 6"},
      {"SetString with bytes that are not UTF-8", [](auto& m) { NANOSetString(m, EventParamField::kStringValue, "\xff\xfe"); },
       "<Nano/Failure> String value isn't valid UTF-8. Message: EventParam, field ID: 1"},
      {"SetString with a lone surrogate", [](auto& m) { NANOSetString(m, EventParamField::kStringValue, "a\xed\xa0\x80"); },
       "<Nano/Failure> String value isn't valid UTF-8. Message: EventParam, field ID: 1"},
      {"SetString with a cut sequence", [](auto& m) { NANOSetString(m, EventParamField::kName, "\xe2\x82"); },
       "<Nano/Failure> String value isn't valid UTF-8. Message: EventParam, field ID: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so a change made by one faulty accessor cannot leak into the next
    // case and be blamed on it.
    VAZPBEventParam m = richParam();
    const std::string before = encodedHex(m);
    // Created only after the message is filled and encoded, so that the exact comparison below is
    // about the access alone.
    LogLines log;
    c.access(m);
    // Comparing whole vectors catches a missing line and also a second one, for example if both
    // the range check and the kind check reported the same call.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    // Guards against setters that log but still act. "SetBytes clearing an int64", for one, would
    // lose the -5 in field 2 if nullopt were handled before the kind check.
    EXPECT_EQ(encodedHex(m), before);
  }
}

// A message field takes only its declared message type. Refusing a single message keeps the value
// already stored, while refusing an array element empties the whole repeated field, and both
// outcomes are pinned here.
TEST(ProtoAccessors, MessageOfTheWrongTypeIsRefused) {
  VAZPBMeasurementConfig config;
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, PsmSettingField::kLEmailFirstOpen, 14);
  NANOSetMessage(config, MeasurementConfigField::kPsmSetting, psm);
  // The baseline already contains a PsmSetting holding 14, so a refusal that cleared the field
  // would change the encoding just as a wrong write would.
  const std::string before = encodedHex(config);
  {
    LogLines log;
    NANOSetMessage(config, MeasurementConfigField::kPsmSetting, VAZPBFlag());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Nano/Failure> Message type mismatch: field expects "
                                                    "PsmSetting, got Flag. Message: MeasurementConfig, field ID: 15"});
  }
  {
    LogLines log;
    // Moving out of a copy leaves `moved` without a record while psm itself stays usable. Such a
    // message is refused with its own log line and is not treated like nullptr, which would clear
    // the field.
    VAZPBPsmSetting moved = psm;
    VAZPBPsmSetting taken = std::move(moved);
    NANOSetMessage(config, MeasurementConfigField::kPsmSetting, moved);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Nano/Failure> Value message hasn't been initialized. "
                                                    "Message: MeasurementConfig, field ID: 15"});
  }
  // Checked once after both refusals: neither the wrong type nor the message without a record may
  // disturb the stored 14.
  EXPECT_EQ(encodedHex(config), before);

  // Array elements of another message: the field is left empty.
  NANOSetArray(config, MeasurementConfigField::kSettings, std::vector<VAZPBSetting>{VAZPBSetting()});
  LogLines log;
  // The first element has the right type and only the second is wrong. The result is still empty,
  // so neither the good element nor the one stored just before survives.
  NANOSetArray(config, MeasurementConfigField::kSettings, NANOArray{VAZPBSetting(), VAZPBFlag()});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"<ERROR> Invalid object type. Message fields expect "
                                                  "VAZPBSetting. Type: VAZPBFlag"});
  EXPECT_EQ(describe(NANOGetArray(config, MeasurementConfigField::kSettings)), "");
  // A repeated field counts as present even with no elements, so presence cannot tell a refused
  // array from one that was set; the log line does.
  EXPECT_TRUE(NANOHasField(config, MeasurementConfigField::kSettings));
}

// Covers the element check for fields of integers, strings and messages. The first element that
// does not fit ends the conversion with one log line and leaves zero elements, even when good
// values stand before or after it, as in {1, "x", 3}.
TEST(ProtoAccessors, ArrayElementsOfTheWrongTypeLeaveTheFieldEmpty) {
  struct Case {
    int messageField;  // which fixture: 0 ResultData (uint64), 1 SequenceFilterResultTimestamp (int64),
                       // 2 StringFilter (string), 3 Event (message)
    int fieldId;
    NANOArray values;
    const char* line;
  };
  // Two kinds of failure are mixed here: a value of the wrong type, and a string of the right type
  // whose bytes are not UTF-8 (c0 af is an overlong form). The second has its own wording, with
  // message name and field id.
  const std::vector<Case> cases = {
      {1, 1, NANOArray{NANONumber(1), std::string("x"), NANONumber(3)},
       "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: String"},
      {0, 0, NANOArray{std::monostate{}}, "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: Null"},
      {2, 3, NANOArray{std::string("a"), NANONumber(1)},
       "<ERROR> Invalid object type. String fields expect NSString. Type: NANONumber"},
      {2, 3, NANOArray{platform::Data{0x61}}, "<ERROR> Invalid object type. String fields expect NSString. Type: Data"},
      {2, 3, NANOArray{std::string("\xc0\xaf")},
       "<ERROR> Invalid string value. String fields expect UTF-8. Message: StringFilter, field ID: 3"},
      {3, 0, NANOArray{NANONumber(1.5)},
       "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: NANONumber"},
      {1, 1, NANOArray{VAZPBFlag()}, "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: VAZPBFlag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each buffer puts at least one element into the field under test: 1 and 2 as status values, 1
    // as a timestamp, "z" as an expression and one empty parameter. Because the field starts
    // filled, finding it empty afterwards proves it was emptied. The list is rebuilt for each
    // case, since every case empties its target.
    std::vector<NANOMessageBase> fixtures = {
        *VAZPBResultData::initWithBuffer(hex("08 01 08 02")),
        *VAZPBSequenceFilterResultTimestamp::initWithBuffer(hex("10 01")),
        *VAZPBStringFilter::initWithBuffer(hex("22 01 7a")),
        *VAZPBEvent::initWithBuffer(hex("0a 00")),
    };
    // Taken as a reference to the base class: the accessors find the field from the message's own
    // description and the id, so one loop can serve four message types.
    NANOMessageBase& m = fixtures[static_cast<std::size_t>(c.messageField)];
    LogLines log;
    NANOSetArray(m, c.fieldId, c.values);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(describe(NANOGetArray(m, c.fieldId)), "");
    // Emptied is not absent: the repeated field still reports presence after the refusal.
    EXPECT_TRUE(NANOHasField(m, c.fieldId));
  }
}

// The overload taking a vector of typed messages must go through the same element check as
// NANOArray. Without it, message elements could end up in a field of uint64 values.
TEST(ProtoAccessors, TypedMessageArrayOnAFieldOfNumbersIsRefused) {
  VAZPBResultData data;
  // Gives the field one value to lose, so the empty result below comes from the refusal and not
  // from a field that was never filled.
  NANOSetArray(data, ResultDataField::kStatus, NANOArray{NANONumber(1ULL)});
  LogLines log;
  NANOSetArray(data, ResultDataField::kStatus, std::vector<VAZPBFlag>{VAZPBFlag()});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: VAZPBFlag"});
  EXPECT_EQ(describe(NANOGetArray(data, ResultDataField::kStatus)), "");
}

// A moved-from message has no record to read or write. Every accessor has to notice that first,
// log one line, answer neutrally and leave the message without a record.
TEST(ProtoAccessors, UninitialisedMessageRefusesEveryAccessor) {
  struct Case {
    std::function<void(VAZPBEventParam&)> access;
    const char* line;
  };
  // Shared start of all the expected lines. The HasField line goes on to name the message, while
  // the others name only the operation.
  const char* prefix = "ProtocolBuffer message hasn't been initialized. ";
  // Several cases also use the wrong kind on purpose, such as GetBool on the string kName or
  // GetMessage on a repeated field. The log still speaks only of the missing record, so that check
  // has to come before the kind check.
  const Case cases[] = {
      {[](auto& m) { EXPECT_FALSE(NANOHasField(m, EventParamField::kName)); }, "HasField operation can't be performed. Message name EventParam"},
      {[](auto& m) { NANOClearField(m, EventParamField::kName); }, "ClearField can't be performed"},
      {[](auto& m) { EXPECT_FALSE(NANOGetBool(m, EventParamField::kName)); }, "GetBool can't be performed"},
      {[](auto& m) { NANOSetBool(m, EventParamField::kName, true); }, "SetBool can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetInt32(m, EventParamField::kName), 0); }, "GetInt32 can't be performed"},
      {[](auto& m) { NANOSetInt32(m, EventParamField::kName, 1); }, "SetInt32 can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetInt64(m, EventParamField::kIntValue), 0); }, "GetInt64 can't be performed"},
      {[](auto& m) { NANOSetInt64(m, EventParamField::kIntValue, 1); }, "SetInt64 can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetFloat(m, EventParamField::kFloatValue), 0.0f); }, "GetFloat can't be performed"},
      {[](auto& m) { NANOSetFloat(m, EventParamField::kFloatValue, 1); }, "SetFloat can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetDouble(m, EventParamField::kDoubleValue), 0.0); }, "GetDouble can't be performed"},
      {[](auto& m) { NANOSetDouble(m, EventParamField::kDoubleValue, 1); }, "SetDouble can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetString(m, EventParamField::kName), std::nullopt); }, "GetString can't be performed"},
      {[](auto& m) { NANOSetString(m, EventParamField::kName, "x"); }, "SetString can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetBytes(m, EventParamField::kName), std::nullopt); }, "GetBytes can't be performed"},
      {[](auto& m) { NANOSetBytes(m, EventParamField::kName, platform::Data{}); }, "SetBytes can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetMessage(m, EventParamField::kParamValue), std::nullopt); }, "GetMessage can't be performed"},
      {[](auto& m) { NANOSetMessage(m, EventParamField::kParamValue, nullptr); }, "SetMessage can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetArray(m, EventParamField::kParamValue), std::nullopt); }, "GetArray can't be performed"},
      {[](auto& m) { NANOSetArray(m, EventParamField::kParamValue, NANOArray{}); }, "SetArray can't be performed"},
  };
  for (const Case& c : cases) {
    VAZPBEventParam source;
    // Moving the record into `taken` is what puts `source` into the state under test.
    VAZPBEventParam taken = std::move(source);
    // A fatal check, because if the move had left a record behind, the case would test ordinary
    // misuse instead.
    ASSERT_EQ(source.messageInfo(), nullptr);
    LogLines log;
    c.access(source);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(prefix) + c.line});
    // A setter must not quietly create a record: after the call there is still nothing to encode,
    // which is nullopt and not an empty buffer.
    EXPECT_EQ(source.protoBuffer(), std::nullopt);
  }
}

// Separates absence from misuse. Both give the neutral answer, but reading an unset field of the
// right kind is normal and must stay silent.
TEST(ProtoAccessors, AbsentFieldsReadNeutralWithoutALogLine) {
  VAZPBSkAdNetworkConversionValueResponse response;
  LogLines log;
  EXPECT_EQ(NANOGetInt32(response, SkAdNetworkConversionValueResponseField::kStatus), 0);
  EXPECT_EQ(NANOGetString(response, SkAdNetworkConversionValueResponseField::kLabel), std::nullopt);
  EXPECT_FALSE(NANOGetBool(response, SkAdNetworkConversionValueResponseField::kLockWindow));
  EXPECT_EQ(NANOGetInt64(response, SkAdNetworkConversionValueResponseField::kResultTimeMillis), 0);
  EXPECT_EQ(NANOGetDouble(VAZPBFlag(), FlagField::kDoubleValue), 0.0);
  EXPECT_EQ(NANOGetMessage(VAZPBProgram(), ProgramField::kOgtActivities), std::nullopt);
  // All eight ids must be valid and not repeated for this to hold: an id out of range would add a
  // log line, and a repeated field would report presence.
  for (int id = 0; id < 8; ++id) EXPECT_FALSE(NANOHasField(response, id));
  // One check at the end covers every read above, including those on temporaries.
  EXPECT_TRUE(log.lines().empty());
}

// Presence is tracked apart from the value for single fields, whereas a repeated field is always
// present and only its element count varies. The encoding is compared at each stage, to show that
// what HasField says is also what gets written.
TEST(ProtoAccessors, PresenceClearingAndRepeatedFields) {
  VAZPBRuntimeEntity node;
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kValue));  // repeated: always
  EXPECT_EQ(describe(NANOGetArray(node, RuntimeEntityField::kValue)), "");
  // Zero, false, 0.0 and the empty string are set on purpose: a field explicitly set to its
  // default must count as present and be encoded.
  NANOSetInt32(node, RuntimeEntityField::kType, 0);
  NANOSetBool(node, RuntimeEntityField::kBooleanValue, false);
  NANOSetDouble(node, RuntimeEntityField::kNumberValue, 0.0);
  NANOSetString(node, RuntimeEntityField::kStringValue, "");
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kType));
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kBooleanValue));
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kNumberValue));
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kStringValue));
  // Fields come out in tag order, not in the order they were set: type (08 00), string (22 00),
  // boolean (28 00), then the double as 31 and eight zero bytes. Each default still costs its tag
  // and payload.
  EXPECT_EQ(encodedHex(node), "08 00 22 00 28 00 31 00 00 00 00 00 00 00 00");

  // For strings, nullopt removes the field, unlike the empty string above, which keeps it present
  // with length 0.
  NANOSetString(node, RuntimeEntityField::kStringValue, std::nullopt);
  EXPECT_FALSE(NANOHasField(node, RuntimeEntityField::kStringValue));
  // These ids are the type, boolean and number fields set earlier. With the string already gone,
  // clearing them leaves nothing to encode.
  for (int id : {0, 4, 5}) NANOClearField(node, id);
  EXPECT_EQ(encodedHex(node), "");

  // Empty elements still count: each one is written as tag byte 12 and length 00, so two of them
  // give four bytes.
  NANOSetArray(node, RuntimeEntityField::kValue, std::vector<VAZPBRuntimeEntity>{VAZPBRuntimeEntity(), VAZPBRuntimeEntity()});
  EXPECT_EQ(encodedHex(node), "12 00 12 00");
  NANOClearField(node, RuntimeEntityField::kValue);
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kValue));
  EXPECT_EQ(encodedHex(node), "");
  NANOClearField(node, RuntimeEntityField::kValue);  // clearing an empty or absent field is harmless
  NANOClearField(node, RuntimeEntityField::kStringValue);
  // Setting an empty array ends in the same state as clearing: present, no elements, no bytes.
  NANOSetArray(node, RuntimeEntityField::kValue, NANOArray{});
  EXPECT_TRUE(NANOHasField(node, RuntimeEntityField::kValue));
  EXPECT_EQ(encodedHex(node), "");
}

// A null C string means "no value" whether it arrives as a const char* variable or as the literal
// nullptr. The two can select different overloads, so both are tried; neither may log or read
// through the pointer.
TEST(ProtoAccessors, NullCStringClearsTheStringField) {
  VAZPBSetting setting;
  const char* none = nullptr;
  for (auto clear : std::vector<std::function<void(VAZPBSetting&)>>{
           [&](auto& m) { NANOSetString(m, EventParamField::kName, none); }, [](auto& m) { NANOSetString(m, EventParamField::kName, nullptr); }}) {
    // Both fields are filled again on each pass, so the second way of clearing also has a name to
    // remove.
    NANOSetString(setting, SettingField::kName, "name");
    NANOSetString(setting, SettingField::kValue, std::string("value"));
    LogLines log;
    clear(setting);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(NANOHasField(setting, SettingField::kName));
    // Only the value is left: tag 12, length 05 and the letters of "value". Clearing the name must
    // not touch its neighbour.
    EXPECT_EQ(encodedHex(setting), "12 05 76 61 6c 75 65");
  }
}

// Uses values that break if a scalar passes through a narrower or differently signed type on its
// way in or out.
TEST(ProtoAccessors, ScalarValuesRoundTripAtTheirWidths) {
  VAZPBEventParam p;
  NANOSetInt64(p, EventParamField::kIntValue, INT64_MIN);
  EXPECT_EQ(NANOGetInt64(p, EventParamField::kIntValue), INT64_MIN);
  // -0.25 is exact in binary, so plain equality is a fair test for the float.
  NANOSetFloat(p, EventParamField::kFloatValue, -0.25f);
  EXPECT_EQ(NANOGetFloat(p, EventParamField::kFloatValue), -0.25f);
  // 1e300 is far beyond the range of a float, so a double stored through a float would come back
  // as something else.
  NANOSetDouble(p, EventParamField::kDoubleValue, 1e300);
  EXPECT_EQ(NANOGetDouble(p, EventParamField::kDoubleValue), 1e300);

  VAZPBSkAdNetworkConversionValueResponse r;
  NANOSetInt32(r, SkAdNetworkConversionValueResponseField::kStatus, INT32_MIN);  // enum: the 32 bits pass unchanged
  EXPECT_EQ(NANOGetInt32(r, SkAdNetworkConversionValueResponseField::kStatus), INT32_MIN);
  // The enum is written as an unsigned 32-bit varint: four groups of seven zero bits, then 08 for
  // bit 31, five bytes in all.
  EXPECT_EQ(encodedHex(r), "08 80 80 80 80 08");
  NANOSetInt32(r, SkAdNetworkConversionValueResponseField::kFineValue, INT32_MIN);  // int32: sign-extended on the wire
  // The same number in an int32 field is widened to 64 bits first, so all bits from 31 to 63 are
  // set and the varint takes ten bytes. Encoding both fields in the same way would break one of
  // the two expectations.
  EXPECT_EQ(encodedHex(r), "08 80 80 80 80 08 18 80 80 80 80 f8 ff ff ff ff 01");
  auto back = VAZPBSkAdNetworkConversionValueResponse::initWithBuffer(*r.protoBuffer());
  ASSERT_TRUE(back);
  // Decoding has to narrow the ten-byte varint back to 32 bits without losing the sign.
  EXPECT_EQ(NANOGetInt32(*back, SkAdNetworkConversionValueResponseField::kFineValue), INT32_MIN);
}

// Array elements are converted to the field's own integer type instead of being refused for
// holding another number type. The describe suffixes l, u and ul show which type came out.
TEST(ProtoAccessors, ArraysConvertNumbersToTheFieldsKind) {
  VAZPBSequenceFilterResultTimestamp s;  // id 1: repeated int64
  // Fractions are cut towards zero (2.9 to 2, -2.9 to -2), true becomes 1, and 1e30, too large for
  // int64, stops at the largest int64 value.
  NANOSetArray(s, SequenceFilterResultTimestampField::kEvalTimestamps, NANOArray{NANONumber(2.9), NANONumber(-2.9), NANONumber(true), NANONumber(5u),
                               NANONumber(1e30)});
  EXPECT_EQ(describe(NANOGetArray(s, SequenceFilterResultTimestampField::kEvalTimestamps)), "2l, -2l, 1l, 5l, 9223372036854775807l");

  VAZPBMeasurementBundle b;  // id 37: repeated uint32
  // Integers keep their low 32 bits here: -1 becomes 4294967295 and 2^32 + 3 becomes 3. This
  // wraps, unlike the 1e30 above, which is held at the limit.
  NANOSetArray(b, MeasurementBundleField::kExperimentIds, NANOArray{NANONumber(-1), NANONumber(4294967296ULL + 3), NANONumber(7.0)});
  EXPECT_EQ(describe(NANOGetArray(b, MeasurementBundleField::kExperimentIds)), "4294967295u, 3u, 7u");

  VAZPBResultData r;  // id 0: repeated uint64
  // All 64 bits set: a detour through int64 would print -1 and one through double would lose the
  // low digits.
  NANOSetArray(r, ResultDataField::kStatus, NANOArray{NANONumber(~0ULL)});
  EXPECT_EQ(describe(NANOGetArray(r, ResultDataField::kStatus)), "18446744073709551615ul");
  // Ten varint bytes: nine times ff carry 63 bits, and the final 01 carries the top one.
  EXPECT_EQ(encodedHex(r), "08 ff ff ff ff ff ff ff ff ff 01");
}

// Storing, reading, building from a record and copying a handle each make a deep copy. The test
// changes one side each time and checks that the other has not moved.
TEST(ProtoAccessors, ValuesReadOutAreIndependentCopies) {
  VAZPBMeasurementConfig config;
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, PsmSettingField::kLEmailFirstOpen, 14);
  NANOSetMessage(config, MeasurementConfigField::kPsmSetting, psm);
  NANOSetInt32(psm, PsmSettingField::kLEmailFirstOpen, 99);  // the stored copy does not follow
  auto read = NANOGetMessage<VAZPBPsmSetting>(config, MeasurementConfigField::kPsmSetting);
  ASSERT_TRUE(read);
  EXPECT_EQ(NANOGetInt32(*read, PsmSettingField::kLEmailFirstOpen), 14);
  // Changes only the message that was read out. The fresh read that follows must still find 14 in
  // the config.
  NANOSetInt32(*read, PsmSettingField::kLEmailFirstOpen, 1);
  EXPECT_EQ(NANOGetInt32(*NANOGetMessage<VAZPBPsmSetting>(config, MeasurementConfigField::kPsmSetting),
                         PsmSettingField::kLEmailFirstOpen), 14);

  VAZPBSetting setting;
  NANOSetString(setting, SettingField::kName, "a");
  NANOSetArray(config, MeasurementConfigField::kSettings, std::vector<VAZPBSetting>{setting});
  auto settings = NANOGetArray<VAZPBSetting>(config, MeasurementConfigField::kSettings);
  ASSERT_TRUE(settings);
  // Id 0 is the setting's name. The change stays in the local vector, and the next read still
  // gives "a".
  NANOSetString((*settings)[0], 0, "changed");
  EXPECT_EQ(NANOGetString((*NANOGetArray<VAZPBSetting>(config, MeasurementConfigField::kSettings))[0], 0), "a");

  // Handles made from one record, and copies of handles, are independent.
  auto one = VAZPBMeasurementConfig::initWithMessageInfo(config.messageInfo());
  // Both handles come from the same record. If initWithMessageInfo shared it, clearing the field
  // through `one` would also empty `two`.
  auto two = VAZPBMeasurementConfig::initWithMessageInfo(config.messageInfo());
  ASSERT_TRUE(one && two);
  NANOClearField(*one, MeasurementConfigField::kPsmSetting);
  EXPECT_TRUE(NANOHasField(*two, MeasurementConfigField::kPsmSetting));
  // Copied before `two` loses its settings, so `three` must still have the one element afterwards.
  VAZPBMeasurementConfig three = *two;
  NANOClearField(*two, MeasurementConfigField::kSettings);
  EXPECT_EQ(NANOGetArray(three, MeasurementConfigField::kSettings)->size(), 1u);
  // An assignment that released the old record before copying from the source would destroy its
  // own data here.
  three = three;  // self-assignment keeps the record
  EXPECT_EQ(NANOGetArray(three, MeasurementConfigField::kSettings)->size(), 1u);
}

// Asking for a type the field does not hold never reinterprets the record. A single message gives
// nullopt, whereas an array gives an array without the elements that do not match.
TEST(ProtoAccessors, TypedReadsOfAnotherMessageGiveNothing) {
  VAZPBMeasurementConfig config;
  NANOSetMessage(config, MeasurementConfigField::kPsmSetting, VAZPBPsmSetting());
  EXPECT_EQ(NANOGetMessage<VAZPBFlag>(config, MeasurementConfigField::kPsmSetting), std::nullopt);
  EXPECT_TRUE(NANOGetMessage<VAZPBPsmSetting>(config, MeasurementConfigField::kPsmSetting));
  NANOSetArray(config, MeasurementConfigField::kSettings, std::vector<VAZPBSetting>{VAZPBSetting()});
  auto wrong = NANOGetArray<VAZPBEventConfig>(config, MeasurementConfigField::kSettings);
  // The optional is filled because the field is there; only its elements were left out. Callers
  // therefore cannot detect a wrong type by testing the optional alone.
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(wrong->empty());

  VAZPBFlag flag;
  EXPECT_EQ(VAZPBEvent::initWithMessageInfo(flag.messageInfo()), std::nullopt);
  EXPECT_TRUE(VAZPBFlag::initWithMessageInfo(flag.messageInfo()));
  // Kept last because flag is passed as an rvalue and should not be relied on afterwards.
  EXPECT_EQ(VAZPBEvent::fromMessage(std::move(flag)), std::nullopt);
}

TEST(ProtoAccessors, SetMessageNilClearsAndSelfReferencesAreSafe) {
  VAZPBProgram program;
  NANOSetMessage(program, ProgramField::kOgtActivities, VAZPBOgtActivities());
  EXPECT_TRUE(NANOHasField(program, ProgramField::kOgtActivities));
  // nullptr is the explicit way to clear a message field; a moved-from message is refused instead.
  NANOSetMessage(program, ProgramField::kOgtActivities, nullptr);
  EXPECT_FALSE(NANOHasField(program, ProgramField::kOgtActivities));

  // A parameter stored into its own repeated field: the copy is taken first.
  VAZPBEventParam p;
  NANOSetString(p, EventParamField::kName, "x");
  // The vector holds a copy of p made before the field is written, so the element is {name "x"}
  // and p does not contain itself.
  NANOSetArray(p, EventParamField::kParamValue, std::vector<VAZPBEventParam>{p});
  NANOSetArray(p, EventParamField::kParamValue, std::vector<VAZPBEventParam>{p, p});
  // Each element is p as it stood before this call, 8 bytes long: the name (0a 01 78) and one
  // nested item (32 03 0a 01 78). The outer encoding is the name followed by two such elements,
  // each introduced by 32 08.
  EXPECT_EQ(encodedHex(p), "0a 01 78 32 08 0a 01 78 32 03 0a 01 78 32 08 0a 01 78 32 03 0a 01 78");
  // The array was read from the very field being replaced. Its elements must be copies, or
  // releasing the old ones would invalidate the new.
  NANOSetArray(p, EventParamField::kParamValue, *NANOGetArray(p, EventParamField::kParamValue));
  EXPECT_EQ(NANOGetArray(p, EventParamField::kParamValue)->size(), 2u);
}

// Decoding accepts strings with any bytes, and UTF-8 is checked only when they are read as
// strings. Data from outside therefore survives a round trip even when it cannot be shown as text.
TEST(ProtoAccessors, StringsThatAreNotUtf8ReadAsNothing) {
  // The name is c3 28: c3 announces a two-byte sequence, but 28 is not a continuation byte. The
  // value, 61, is a valid "a".
  auto setting = VAZPBSetting::initWithBuffer(hex("0a 02 c3 28 12 01 61"));
  ASSERT_TRUE(setting);
  // Present but unreadable: HasField says true while GetString gives nullopt, so nullopt from
  // GetString alone does not prove the field is absent.
  EXPECT_TRUE(NANOHasField(*setting, SettingField::kName));
  EXPECT_EQ(NANOGetString(*setting, SettingField::kName), std::nullopt);
  EXPECT_EQ(NANOGetBytes(*setting, SettingField::kName), hex("c3 28"));  // the raw bytes stay readable
  EXPECT_EQ(encodedHex(*setting), "0a 02 c3 28 12 01 61");

  auto filter = VAZPBStringFilter::initWithBuffer(hex("22 01 61 22 01 ff 22 01 62"));
  ASSERT_TRUE(filter);
  // The middle element, ff, is skipped without failing the whole read, so the result is shorter
  // than the stored array and indexes can shift.
  EXPECT_EQ(describe(NANOGetArray(*filter, StringFilterField::kExpressionList)), "\"a\", \"b\"");

  NANOSetBytes(*setting, SettingField::kValue, hex("ff 00"));  // bytes go in unchecked
  EXPECT_EQ(NANOGetBytes(*setting, SettingField::kValue), hex("ff 00"));
  // As with strings, nullopt clears the field, and it no longer counts as present.
  NANOSetBytes(*setting, SettingField::kValue, std::nullopt);
  EXPECT_FALSE(NANOHasField(*setting, SettingField::kValue));
}

}  // namespace
