// Field access by id: kinds each accessor accepts, neutral answers and the
// exact log lines of misuse, presence, clearing, and deep, independent copies.

#include <functional>

#include "measurement/proto/tests/TestSupport.h"

namespace {

using prototest::describe;
using prototest::encodedHex;
using prototest::hex;
using prototest::LogLines;

// A message with something in every kind of field it has.
VAZPBEventParam richParam() {
  // The nested element needs a value of its own, so that damage inside the repeated field 5 would
  // also show when the encoded bytes are compared.
  VAZPBEventParam item;
  NANOSetString(item, 0, "k");
  NANOSetInt64(item, 2, 7);
  VAZPBEventParam p;
  NANOSetString(p, 0, "name");
  NANOSetString(p, 1, "value");
  NANOSetInt64(p, 2, -5);
  NANOSetFloat(p, 3, 0.5f);
  NANOSetDouble(p, 4, 2.25);
  NANOSetArray(p, 5, std::vector<VAZPBEventParam>{item});
  return p;
}

TEST(ProtoAccessors, MisuseLogsOneLineGivesTheNeutralAnswerAndChangesNothing) {
  // Getter cases carry their own check of the neutral answer inside the lambda; the loop below
  // checks what is common to getters and setters, the log line and the unchanged content.
  struct Case {
    const char* what;
    std::function<void(VAZPBEventParam&)> access;
    const char* line;
  };
  // Ids run from 0 to 5 here, so 6 is the first one out of range. Clearing an int64 through
  // SetBytes is refused too, which shows that the kind is checked even when there is no value to
  // store. The last three strings fail as UTF-8 in different ways: 0xff can't occur in it at all,
  // ed a0 80 would encode the surrogate U+D800, and e2 82 is a three-byte sequence that lacks its
  // last byte.
  const Case cases[] = {
      {"GetBool on a string", [](auto& m) { EXPECT_FALSE(NANOGetBool(m, 0)); },
       "<Nano/Failure> Field type isn't a scalar BOOL. Message: EventParam, field ID: 0"},
      {"SetBool on an int64", [](auto& m) { NANOSetBool(m, 2, true); },
       "<Nano/Failure> Field type isn't a scalar BOOL. Message: EventParam, field ID: 2"},
      {"GetInt32 on an int64", [](auto& m) { EXPECT_EQ(NANOGetInt32(m, 2), 0); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: EventParam, field ID: 2"},
      {"SetInt32 on a double", [](auto& m) { NANOSetInt32(m, 4, 1); },
       "<Nano/Failure> Field type isn't a scalar INT32. Message: EventParam, field ID: 4"},
      {"GetInt64 on a string", [](auto& m) { EXPECT_EQ(NANOGetInt64(m, 1), 0); },
       "<Nano/Failure> Field type isn't a scalar INT64. Message: EventParam, field ID: 1"},
      {"SetInt64 on a float", [](auto& m) { NANOSetInt64(m, 3, 1); },
       "<Nano/Failure> Field type isn't a scalar INT64. Message: EventParam, field ID: 3"},
      {"GetFloat on a double", [](auto& m) { EXPECT_EQ(NANOGetFloat(m, 4), 0.0f); },
       "<Nano/Failure> Field type isn't a scalar FLOAT. Message: EventParam, field ID: 4"},
      {"SetFloat on a double", [](auto& m) { NANOSetFloat(m, 4, 1.0f); },
       "<Nano/Failure> Field type isn't a scalar FLOAT. Message: EventParam, field ID: 4"},
      {"GetDouble on a float", [](auto& m) { EXPECT_EQ(NANOGetDouble(m, 3), 0.0); },
       "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: EventParam, field ID: 3"},
      {"SetDouble on an int64", [](auto& m) { NANOSetDouble(m, 2, 1.0); },
       "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: EventParam, field ID: 2"},
      {"GetString on an int64", [](auto& m) { EXPECT_EQ(NANOGetString(m, 2), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar STRING. Message: EventParam, field ID: 2"},
      {"SetString on a repeated field", [](auto& m) { NANOSetString(m, 5, "x"); },
       "<Nano/Failure> Field type isn't a scalar STRING. Message: EventParam, field ID: 5"},
      {"GetBytes on an int64", [](auto& m) { EXPECT_EQ(NANOGetBytes(m, 2), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: EventParam, field ID: 2"},
      {"SetBytes on a repeated message", [](auto& m) { NANOSetBytes(m, 5, platform::Data{1}); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: EventParam, field ID: 5"},
      {"SetBytes clearing an int64", [](auto& m) { NANOSetBytes(m, 2, std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar BYTES. Message: EventParam, field ID: 2"},
      {"GetMessage on a repeated message", [](auto& m) { EXPECT_EQ(NANOGetMessage(m, 5), std::nullopt); },
       "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: EventParam, field ID: 5"},
      {"SetMessage on a string", [](auto& m) { NANOSetMessage(m, 0, VAZPBEventParam()); },
       "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: EventParam, field ID: 0"},
      {"GetArray on a string", [](auto& m) { EXPECT_EQ(NANOGetArray(m, 1), std::nullopt); },
       "<Nano/Failure> Field type isn't REPEATED. Message: EventParam, field ID: 1"},
      {"SetArray on a string", [](auto& m) { NANOSetArray(m, 1, NANOArray{std::string("x")}); },
       "<Nano/Failure> Field type isn't REPEATED. Message: EventParam, field ID: 1"},
      {"typed SetArray on a string", [](auto& m) { NANOSetArray(m, 1, std::vector<VAZPBEventParam>{}); },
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
      {"SetString with bytes that are not UTF-8", [](auto& m) { NANOSetString(m, 1, "\xff\xfe"); },
       "<Nano/Failure> String value isn't valid UTF-8. Message: EventParam, field ID: 1"},
      {"SetString with a lone surrogate", [](auto& m) { NANOSetString(m, 1, "a\xed\xa0\x80"); },
       "<Nano/Failure> String value isn't valid UTF-8. Message: EventParam, field ID: 1"},
      {"SetString with a cut sequence", [](auto& m) { NANOSetString(m, 0, "\xe2\x82"); },
       "<Nano/Failure> String value isn't valid UTF-8. Message: EventParam, field ID: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new message for each case keeps one case's effects out of the next. The reference encoding
    // is taken before the log capture starts, so the captured lines come from the access alone.
    VAZPBEventParam m = richParam();
    const std::string before = encodedHex(m);
    LogLines log;
    c.access(m);
    // Comparing whole vectors also fails on a second line, so an accessor that reports the same
    // misuse twice doesn't pass.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(encodedHex(m), before);
  }
}

TEST(ProtoAccessors, MessageOfTheWrongTypeIsRefused) {
  VAZPBMeasurementConfig config;
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, 0, 14);
  // Field 15 gets a valid value first. Both refused calls below must leave it in place, which an
  // initially empty field couldn't prove.
  NANOSetMessage(config, 15, psm);
  const std::string before = encodedHex(config);
  {
    LogLines log;
    NANOSetMessage(config, 15, VAZPBFlag());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Nano/Failure> Message type mismatch: field expects "
                                                    "PsmSetting, got Flag. Message: MeasurementConfig, field ID: 15"});
  }
  {
    LogLines log;
    // Moving out of a handle leaves it without a record. Storing such a handle is reported as an
    // uninitialised value, not as a type mismatch, although its C++ type is the right one for the
    // field.
    VAZPBPsmSetting moved = psm;
    VAZPBPsmSetting taken = std::move(moved);
    NANOSetMessage(config, 15, moved);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Nano/Failure> Value message hasn't been initialized. "
                                                    "Message: MeasurementConfig, field ID: 15"});
  }
  EXPECT_EQ(encodedHex(config), before);

  // Array elements of another message: the field is left empty.
  NANOSetArray(config, 3, std::vector<VAZPBSetting>{VAZPBSetting()});
  LogLines log;
  // The repeated setter behaves differently from the scalar one: a bad element doesn't preserve
  // the old content. The field held one setting before the call, and afterwards it holds neither
  // that one nor the valid first element of the new array. It still counts as present because it
  // is repeated.
  NANOSetArray(config, 3, NANOArray{VAZPBSetting(), VAZPBFlag()});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"<ERROR> Invalid object type. Message fields expect "
                                                  "VAZPBSetting. Type: VAZPBFlag"});
  EXPECT_EQ(describe(NANOGetArray(config, 3)), "");
  EXPECT_TRUE(NANOHasField(config, 3));
}

TEST(ProtoAccessors, ArrayElementsOfTheWrongTypeLeaveTheFieldEmpty) {
  struct Case {
    // Used as an index into the fixtures vector below, so the order there has to match these
    // numbers.
    int messageField;  // which fixture: 0 ResultData (uint64), 1 SequenceFilterResultTimestamp (int64),
                       // 2 StringFilter (string), 3 Event (message)
    int fieldId;
    NANOArray values;
    const char* line;
  };
  // Conversion is by type and not by content: Data holding 0x61 is refused for a string field
  // although the byte is valid text. The unsigned field of ResultData reports the same Int64
  // wording as the signed one. The bytes c0 af are an overlong form of a slash, which UTF-8
  // forbids; that case gets a line of its own, with message and field id.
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
    // Every fixture is decoded with its repeated field already filled, so an empty field after the
    // call is the work of the failed set and not the starting state. In 22 01 7a, the tag 0x22 is
    // wire field 4 with a length-delimited value, which is id 3 here: in these fixtures the id is
    // the wire number minus one.
    std::vector<NANOMessageBase> fixtures = {
        *VAZPBResultData::initWithBuffer(hex("08 01 08 02")),
        *VAZPBSequenceFilterResultTimestamp::initWithBuffer(hex("10 01")),
        *VAZPBStringFilter::initWithBuffer(hex("22 01 7a")),
        *VAZPBEvent::initWithBuffer(hex("0a 00")),
    };
    NANOMessageBase& m = fixtures[static_cast<std::size_t>(c.messageField)];
    LogLines log;
    // The call goes through the untyped base handle, so the element checks can't depend on the
    // static type of the message.
    NANOSetArray(m, c.fieldId, c.values);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(describe(NANOGetArray(m, c.fieldId)), "");
    EXPECT_TRUE(NANOHasField(m, c.fieldId));
  }
}

TEST(ProtoAccessors, TypedMessageArrayOnAFieldOfNumbersIsRefused) {
  VAZPBResultData data;
  NANOSetArray(data, 0, NANOArray{NANONumber(1ULL)});
  LogLines log;
  // The field is repeated, so the label check passes and the refusal comes from the element type.
  // The earlier value 1 is lost, just as with an untyped array. Compare the typed array on a plain
  // string field above, which fails on the label even when the vector is empty and changes
  // nothing.
  NANOSetArray(data, 0, std::vector<VAZPBFlag>{VAZPBFlag()});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: VAZPBFlag"});
  EXPECT_EQ(describe(NANOGetArray(data, 0)), "");
}

TEST(ProtoAccessors, UninitialisedMessageRefusesEveryAccessor) {
  struct Case {
    std::function<void(VAZPBEventParam&)> access;
    const char* line;
  };
  // Common start of the expected lines. Of these operations, HasField is the one whose line also
  // names the message.
  const char* prefix = "ProtocolBuffer message hasn't been initialized. ";
  // Several calls here would also be misuse on a live message, such as GetBool on the string field
  // 0. The expected line still speaks of initialisation, so that check has to come before the
  // check of the field's kind.
  const Case cases[] = {
      {[](auto& m) { EXPECT_FALSE(NANOHasField(m, 0)); }, "HasField operation can't be performed. Message name EventParam"},
      {[](auto& m) { NANOClearField(m, 0); }, "ClearField can't be performed"},
      {[](auto& m) { EXPECT_FALSE(NANOGetBool(m, 0)); }, "GetBool can't be performed"},
      {[](auto& m) { NANOSetBool(m, 0, true); }, "SetBool can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetInt32(m, 0), 0); }, "GetInt32 can't be performed"},
      {[](auto& m) { NANOSetInt32(m, 0, 1); }, "SetInt32 can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetInt64(m, 2), 0); }, "GetInt64 can't be performed"},
      {[](auto& m) { NANOSetInt64(m, 2, 1); }, "SetInt64 can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetFloat(m, 3), 0.0f); }, "GetFloat can't be performed"},
      {[](auto& m) { NANOSetFloat(m, 3, 1); }, "SetFloat can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetDouble(m, 4), 0.0); }, "GetDouble can't be performed"},
      {[](auto& m) { NANOSetDouble(m, 4, 1); }, "SetDouble can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetString(m, 0), std::nullopt); }, "GetString can't be performed"},
      {[](auto& m) { NANOSetString(m, 0, "x"); }, "SetString can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetBytes(m, 0), std::nullopt); }, "GetBytes can't be performed"},
      {[](auto& m) { NANOSetBytes(m, 0, platform::Data{}); }, "SetBytes can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetMessage(m, 5), std::nullopt); }, "GetMessage can't be performed"},
      {[](auto& m) { NANOSetMessage(m, 5, nullptr); }, "SetMessage can't be performed"},
      {[](auto& m) { EXPECT_EQ(NANOGetArray(m, 5), std::nullopt); }, "GetArray can't be performed"},
      {[](auto& m) { NANOSetArray(m, 5, NANOArray{}); }, "SetArray can't be performed"},
  };
  for (const Case& c : cases) {
    VAZPBEventParam source;
    VAZPBEventParam taken = std::move(source);
    // The cases depend on the move having emptied the source. If it still had a record, the
    // accessors would work normally and the failures below would mislead, so the test stops here.
    ASSERT_EQ(source.messageInfo(), nullptr);
    LogLines log;
    c.access(source);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(prefix) + c.line});
    // An uninitialised message encodes to no value at all, unlike an empty message, which encodes
    // to zero bytes. The log was compared before this call, so anything encoding might log doesn't
    // count against the accessor.
    EXPECT_EQ(source.protoBuffer(), std::nullopt);
  }
}

TEST(ProtoAccessors, AbsentFieldsReadNeutralWithoutALogLine) {
  VAZPBSkAdNetworkConversionValueResponse response;
  LogLines log;
  // Field 0 is an enum, and the INT32 accessor takes it without complaint. The answers here match
  // those for misuse, so only the log tells absence from a wrong kind.
  EXPECT_EQ(NANOGetInt32(response, 0), 0);
  EXPECT_EQ(NANOGetString(response, 1), std::nullopt);
  EXPECT_FALSE(NANOGetBool(response, 4));
  EXPECT_EQ(NANOGetInt64(response, 5), 0);
  EXPECT_EQ(NANOGetDouble(VAZPBFlag(), 3), 0.0);
  EXPECT_EQ(NANOGetMessage(VAZPBProgram(), 1), std::nullopt);
  // The log is checked after this loop, so it also proves that ids 0 to 7 are all within range.
  for (int id = 0; id < 8; ++id) EXPECT_FALSE(NANOHasField(response, id));
  EXPECT_TRUE(log.lines().empty());
}

TEST(ProtoAccessors, PresenceClearingAndRepeatedFields) {
  VAZPBRuntimeEntity node;
  EXPECT_TRUE(NANOHasField(node, 1));  // repeated: always
  EXPECT_EQ(describe(NANOGetArray(node, 1)), "");
  // Zero, false and the empty string are values, not absence: once set, each one is present and
  // goes on the wire. The fields are set in the order 0, 4, 5, 3 but encoded by field number: 08
  // 00 is the integer, 22 00 the empty string, 28 00 the bool, and 31 with eight zero bytes the
  // double.
  NANOSetInt32(node, 0, 0);
  NANOSetBool(node, 4, false);
  NANOSetDouble(node, 5, 0.0);
  NANOSetString(node, 3, "");
  EXPECT_TRUE(NANOHasField(node, 0));
  EXPECT_TRUE(NANOHasField(node, 4));
  EXPECT_TRUE(NANOHasField(node, 5));
  EXPECT_TRUE(NANOHasField(node, 3));
  EXPECT_EQ(encodedHex(node), "08 00 22 00 28 00 31 00 00 00 00 00 00 00 00");

  // No value clears the field, whereas the empty string set above kept it present.
  NANOSetString(node, 3, std::nullopt);
  EXPECT_FALSE(NANOHasField(node, 3));
  for (int id : {0, 4, 5}) NANOClearField(node, id);
  EXPECT_EQ(encodedHex(node), "");

  // Empty messages still count as elements: each one costs the tag 12 and a length of 00. Clearing
  // the field then removes the bytes but not its presence, since a repeated field is present even
  // with no elements.
  NANOSetArray(node, 1, std::vector<VAZPBRuntimeEntity>{VAZPBRuntimeEntity(), VAZPBRuntimeEntity()});
  EXPECT_EQ(encodedHex(node), "12 00 12 00");
  NANOClearField(node, 1);
  EXPECT_TRUE(NANOHasField(node, 1));
  EXPECT_EQ(encodedHex(node), "");
  NANOClearField(node, 1);  // clearing an empty or absent field is harmless
  NANOClearField(node, 3);
  NANOSetArray(node, 1, NANOArray{});
  EXPECT_TRUE(NANOHasField(node, 1));
  EXPECT_EQ(encodedHex(node), "");
}

TEST(ProtoAccessors, NullCStringClearsTheStringField) {
  VAZPBSetting setting;
  const char* none = nullptr;
  // A null const char* variable and the literal nullptr have different types and may choose
  // different overloads, so both are tried. Building a std::string from a null pointer is
  // undefined behaviour, so null has to be caught before any such conversion.
  for (auto clear : std::vector<std::function<void(VAZPBSetting&)>>{
           [&](auto& m) { NANOSetString(m, 0, none); }, [](auto& m) { NANOSetString(m, 0, nullptr); }}) {
    NANOSetString(setting, 0, "name");
    NANOSetString(setting, 1, std::string("value"));
    LogLines log;
    clear(setting);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(NANOHasField(setting, 0));
    // Only field 1 remains: tag 12, length 05 and the letters of "value". Clearing one string
    // leaves its neighbour alone.
    EXPECT_EQ(encodedHex(setting), "12 05 76 61 6c 75 65");
  }
}

TEST(ProtoAccessors, ScalarValuesRoundTripAtTheirWidths) {
  VAZPBEventParam p;
  NANOSetInt64(p, 2, INT64_MIN);
  EXPECT_EQ(NANOGetInt64(p, 2), INT64_MIN);
  // -0.25 has an exact binary form, so plain equality holds. The double 1e300 lies far beyond the
  // range of float and would become infinite if it were narrowed on the way.
  NANOSetFloat(p, 3, -0.25f);
  EXPECT_EQ(NANOGetFloat(p, 3), -0.25f);
  NANOSetDouble(p, 4, 1e300);
  EXPECT_EQ(NANOGetDouble(p, 4), 1e300);

  VAZPBSkAdNetworkConversionValueResponse r;
  NANOSetInt32(r, 0, INT32_MIN);  // enum: the 32 bits pass unchanged
  EXPECT_EQ(NANOGetInt32(r, 0), INT32_MIN);
  // The enum is written as the unsigned 32-bit value 2147483648: four bytes of 80 carry 28 zero
  // bits, and the final 08 adds 8 shifted left by 28. The int32 with the same bits is widened to
  // 64 bits first and so takes ten bytes after its tag 18.
  EXPECT_EQ(encodedHex(r), "08 80 80 80 80 08");
  NANOSetInt32(r, 2, INT32_MIN);  // int32: sign-extended on the wire
  EXPECT_EQ(encodedHex(r), "08 80 80 80 80 08 18 80 80 80 80 f8 ff ff ff ff 01");
  // Decoding has to cut the ten-byte form back to 32 bits and arrive at the same negative number.
  auto back = VAZPBSkAdNetworkConversionValueResponse::initWithBuffer(*r.protoBuffer());
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetInt32(*back, 2), INT32_MIN);
}

TEST(ProtoAccessors, ArraysConvertNumbersToTheFieldsKind) {
  VAZPBSequenceFilterResultTimestamp s;  // id 1: repeated int64
  // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, while true becomes 1. The
  // double 1e30 doesn't fit and stops at the largest int64 instead of wrapping.
  NANOSetArray(s, 1, NANOArray{NANONumber(2.9), NANONumber(-2.9), NANONumber(true), NANONumber(5u),
                               NANONumber(1e30)});
  EXPECT_EQ(describe(NANOGetArray(s, 1)), "2l, -2l, 1l, 5l, 9223372036854775807l");

  VAZPBMeasurementBundle b;  // id 37: repeated uint32
  // Integers too wide for the field keep their low 32 bits: -1 becomes 4294967295, and 4294967296
  // + 3 becomes 3.
  NANOSetArray(b, 37, NANOArray{NANONumber(-1), NANONumber(4294967296ULL + 3), NANONumber(7.0)});
  EXPECT_EQ(describe(NANOGetArray(b, 37)), "4294967295u, 3u, 7u");

  VAZPBResultData r;  // id 0: repeated uint64
  // All 64 bits set must survive unsigned; a detour through a signed or floating type could change
  // the printed value.
  NANOSetArray(r, 0, NANOArray{NANONumber(~0ULL)});
  EXPECT_EQ(describe(NANOGetArray(r, 0)), "18446744073709551615ul");
  EXPECT_EQ(encodedHex(r), "08 ff ff ff ff ff ff ff ff ff 01");
}

TEST(ProtoAccessors, ValuesReadOutAreIndependentCopies) {
  VAZPBMeasurementConfig config;
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, 0, 14);
  NANOSetMessage(config, 15, psm);
  NANOSetInt32(psm, 0, 99);  // the stored copy does not follow
  auto read = NANOGetMessage<VAZPBPsmSetting>(config, 15);
  ASSERT_TRUE(read);
  EXPECT_EQ(NANOGetInt32(*read, 0), 14);
  // Changes the copy that was read out. The next line reads the field again and still finds 14, so
  // writing a change back takes another NANOSetMessage.
  NANOSetInt32(*read, 0, 1);
  EXPECT_EQ(NANOGetInt32(*NANOGetMessage<VAZPBPsmSetting>(config, 15), 0), 14);

  VAZPBSetting setting;
  NANOSetString(setting, 0, "a");
  NANOSetArray(config, 3, std::vector<VAZPBSetting>{setting});
  auto settings = NANOGetArray<VAZPBSetting>(config, 3);
  ASSERT_TRUE(settings);
  // The same rule holds for elements of an array that was read out: field 3 keeps "a".
  NANOSetString((*settings)[0], 0, "changed");
  EXPECT_EQ(NANOGetString((*NANOGetArray<VAZPBSetting>(config, 3))[0], 0), "a");

  // Handles made from one record, and copies of handles, are independent.
  auto one = VAZPBMeasurementConfig::initWithMessageInfo(config.messageInfo());
  auto two = VAZPBMeasurementConfig::initWithMessageInfo(config.messageInfo());
  ASSERT_TRUE(one && two);
  // Both handles come from the same record, so if they shared it, clearing field 15 in one would
  // remove it from the other.
  NANOClearField(*one, 15);
  EXPECT_TRUE(NANOHasField(*two, 15));
  // The copy is made before field 3 is cleared in its source, and it keeps its one element.
  VAZPBMeasurementConfig three = *two;
  NANOClearField(*two, 3);
  EXPECT_EQ(NANOGetArray(three, 3)->size(), 1u);
  three = three;  // self-assignment keeps the record
  EXPECT_EQ(NANOGetArray(three, 3)->size(), 1u);
}

TEST(ProtoAccessors, TypedReadsOfAnotherMessageGiveNothing) {
  VAZPBMeasurementConfig config;
  NANOSetMessage(config, 15, VAZPBPsmSetting());
  // The two typed reads report a mismatch differently. A single message gives no value, while an
  // array gives a vector that exists but is empty, so a caller can't tell a wrong element type
  // from an empty field by the result.
  EXPECT_EQ(NANOGetMessage<VAZPBFlag>(config, 15), std::nullopt);
  EXPECT_TRUE(NANOGetMessage<VAZPBPsmSetting>(config, 15));
  NANOSetArray(config, 3, std::vector<VAZPBSetting>{VAZPBSetting()});
  auto wrong = NANOGetArray<VAZPBEventConfig>(config, 3);
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(wrong->empty());

  VAZPBFlag flag;
  // A record is accepted only by the handle type of its own message, and fromMessage applies the
  // same test to a handle that is moved in.
  EXPECT_EQ(VAZPBEvent::initWithMessageInfo(flag.messageInfo()), std::nullopt);
  EXPECT_TRUE(VAZPBFlag::initWithMessageInfo(flag.messageInfo()));
  EXPECT_EQ(VAZPBEvent::fromMessage(std::move(flag)), std::nullopt);
}

TEST(ProtoAccessors, SetMessageNilClearsAndSelfReferencesAreSafe) {
  VAZPBProgram program;
  NANOSetMessage(program, 1, VAZPBOgtActivities());
  EXPECT_TRUE(NANOHasField(program, 1));
  NANOSetMessage(program, 1, nullptr);
  EXPECT_FALSE(NANOHasField(program, 1));

  // A parameter stored into its own repeated field: the copy is taken first.
  VAZPBEventParam p;
  NANOSetString(p, 0, "x");
  // The stored element is p as it was before the call, just 0a 01 78. The second call stores two
  // copies of the p that already holds that element, each 8 bytes long, hence the two groups
  // starting 32 08. Were the old array dropped before the copies were taken, the inner 32 03 parts
  // would be missing.
  NANOSetArray(p, 5, std::vector<VAZPBEventParam>{p});
  NANOSetArray(p, 5, std::vector<VAZPBEventParam>{p, p});
  EXPECT_EQ(encodedHex(p), "0a 01 78 32 08 0a 01 78 32 03 0a 01 78 32 08 0a 01 78 32 03 0a 01 78");
  // Writes the field's own content back to it, so the array read out must not refer to storage
  // that the setter replaces.
  NANOSetArray(p, 5, *NANOGetArray(p, 5));
  EXPECT_EQ(NANOGetArray(p, 5)->size(), 2u);
}

TEST(ProtoAccessors, StringsThatAreNotUtf8ReadAsNothing) {
  // Decoding accepts text that SetString would refuse: c3 opens a two-byte sequence, but 28 can't
  // continue it. The field is then present while GetString gives nothing, so an empty answer alone
  // doesn't prove absence. Encoding returns the original bytes unchanged.
  auto setting = VAZPBSetting::initWithBuffer(hex("0a 02 c3 28 12 01 61"));
  ASSERT_TRUE(setting);
  EXPECT_TRUE(NANOHasField(*setting, 0));
  EXPECT_EQ(NANOGetString(*setting, 0), std::nullopt);
  EXPECT_EQ(NANOGetBytes(*setting, 0), hex("c3 28"));  // the raw bytes stay readable
  EXPECT_EQ(encodedHex(*setting), "0a 02 c3 28 12 01 61");

  // When a repeated string field is read, the bad element ff is left out and its neighbours are
  // kept, so the array can be shorter than the number of elements received.
  auto filter = VAZPBStringFilter::initWithBuffer(hex("22 01 61 22 01 ff 22 01 62"));
  ASSERT_TRUE(filter);
  EXPECT_EQ(describe(NANOGetArray(*filter, 3)), "\"a\", \"b\"");

  // The bytes accessors also work on string fields, which makes them the way round the UTF-8 check
  // of SetString.
  NANOSetBytes(*setting, 1, hex("ff 00"));  // bytes go in unchecked
  EXPECT_EQ(NANOGetBytes(*setting, 1), hex("ff 00"));
  NANOSetBytes(*setting, 1, std::nullopt);
  EXPECT_FALSE(NANOHasField(*setting, 1));
}

}  // namespace
