// Golden wire bytes, checked by hand, for messages that together cover every
// kind of field: scalars (negative ints sign-extended, enums unsigned),
// strings (empty ones present), singular nested messages, repeated scalars and
// messages (one tag per element, packed input accepted), the permuted ids of
// MeasurementBundle and ConsentConfig's tag without id.

#include "measurement/proto/tests/support/TestSupport.h"

namespace {

using prototest::describe;
using prototest::encodedHex;
using prototest::hex;
using prototest::toHex;

// Fields are set from the highest tag down, while the golden bytes rise by tag, so the encoder's
// order cannot come from the order of the calls.
TEST(ProtoWireFormat, AppPropertyStringsBoolAndInt64InTagOrder) {
  VAZPBAppProperty p;
  NANOSetInt64(p, AppPropertyField::kExperimentsVersion, 10000);
  NANOSetBool(p, AppPropertyField::kFromAppStore, true);
  NANOSetString(p, AppPropertyField::kAppId, "");  // present though empty
  NANOSetString(p, AppPropertyField::kLanguage, "en");
  NANOSetString(p, AppPropertyField::kPlatform, "ios");
  // A key is tag * 8 + wire type: 0a is tag 1 with a length, 30 is tag 6 as a varint. 2a 00 is the
  // empty string of tag 5, and 90 4e is 10000, as 78 * 128 + 16.
  const std::string golden = "0a 03 69 6f 73 22 02 65 6e 2a 00 30 01 38 90 4e";
  EXPECT_EQ(encodedHex(p), golden);

  auto back = VAZPBAppProperty::initWithBuffer(hex(golden));
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetString(*back, AppPropertyField::kPlatform), "ios");
  // An unset string reads as nullopt, whereas the empty kAppId below reads as a present empty
  // string.
  EXPECT_FALSE(NANOHasField(*back, AppPropertyField::kAppPropertyField2));
  EXPECT_EQ(NANOGetString(*back, AppPropertyField::kAppPropertyField2), std::nullopt);
  EXPECT_EQ(NANOGetString(*back, AppPropertyField::kLanguage), "en");
  EXPECT_TRUE(NANOHasField(*back, AppPropertyField::kAppId));
  EXPECT_EQ(NANOGetString(*back, AppPropertyField::kAppId), "");
  EXPECT_TRUE(NANOGetBool(*back, AppPropertyField::kFromAppStore));
  EXPECT_EQ(NANOGetInt64(*back, AppPropertyField::kExperimentsVersion), 10000);
  EXPECT_EQ(encodedHex(*back), golden);
}

TEST(ProtoWireFormat, EventWithParamsAndNegativeInts) {
  VAZPBEventParam a;
  NANOSetString(a, EventParamField::kName, "a");
  NANOSetInt64(a, EventParamField::kIntValue, -1);
  VAZPBEventParam b;
  NANOSetString(b, EventParamField::kName, "b");
  NANOSetDouble(b, EventParamField::kDoubleValue, 1.5);
  VAZPBEvent e;
  NANOSetArray(e, EventField::kParams, std::vector<VAZPBEventParam>{a, b});
  NANOSetString(e, EventField::kName, "e");
  NANOSetInt64(e, EventField::kTimestampMillis, 1);
  NANOSetInt32(e, EventField::kEventField5, -2);
  // Nested lengths come first: 0e is 3 bytes for the name and 11 for key 18 with a ten-byte -1; 0c
  // is 3 for the name and 9 for key 29 with a double. The int32 -2 also takes ten bytes, since it
  // is sign-extended to 64 bits.
  const std::string golden =
      "0a 0e 0a 01 61 18 ff ff ff ff ff ff ff ff ff 01 "
      "0a 0c 0a 01 62 29 00 00 00 00 00 00 f8 3f "
      "12 01 65 18 01 28 fe ff ff ff ff ff ff ff ff 01";
  EXPECT_EQ(encodedHex(e), golden);

  auto back = VAZPBEvent::initWithBuffer(hex(golden));
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetInt32(*back, EventField::kEventField5), -2);
  EXPECT_FALSE(NANOHasField(*back, EventField::kPreviousTimestampMillis));
  auto params = NANOGetArray<VAZPBEventParam>(*back, EventField::kParams);
  ASSERT_TRUE(params);
  ASSERT_EQ(params->size(), 2u);
  EXPECT_EQ(NANOGetString((*params)[0], 0), "a");
  EXPECT_EQ(NANOGetInt64((*params)[0], 2), -1);
  EXPECT_EQ(NANOGetDouble((*params)[1], 4), 1.5);
  EXPECT_FALSE(NANOHasField((*params)[1], 2));
  EXPECT_EQ(encodedHex(*back), golden);
}

TEST(ProtoWireFormat, MeasurementBundlePermutedIdsRepeatedScalarsAndUnsignedEnum) {
  VAZPBMeasurementBundle bundle;
  NANOSetInt32(bundle, MeasurementBundleField::kProtocolVersion, 1);                // tag 1
  NANOSetBool(bundle, MeasurementBundleField::kLimitedAdTracking, true);             // tag 20
  NANOSetInt64(bundle, MeasurementBundleField::kPreviousBundleStartTimestampMillis, 5);                // tag 26
  NANOSetString(bundle, MeasurementBundleField::kVendorDeviceId, "v");            // tag 27
  NANOSetArray(bundle, MeasurementBundleField::kExperimentIds, NANOArray{NANONumber(5u), NANONumber(6u), NANONumber(7u)});  // tag 45
  NANOSetInt32(bundle, MeasurementBundleField::kTrackingAuthorizationStatus, -1);              // tag 53, enum: unsigned 32 bits
  NANOSetArray(bundle, MeasurementBundleField::kRedactedFields, NANOArray{std::string("x")});  // tag 64
  // Output follows tags, not ids: tag 20 has id 21 and tag 26 has id 6, yet a0 01 comes before d0
  // 01. Tags above 15 need longer keys, as 45 * 8 is 360, written e8 02, and that key stands
  // before each of the three experiment ids.
  const std::string golden =
      "08 01 a0 01 01 d0 01 05 da 01 01 76 "
      "e8 02 05 e8 02 06 e8 02 07 "
      "a8 03 ff ff ff ff 0f 82 04 01 78";
  EXPECT_EQ(encodedHex(bundle), golden);

  auto back = VAZPBMeasurementBundle::initWithBuffer(hex(golden));
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetInt64(*back, MeasurementBundleField::kPreviousBundleStartTimestampMillis), 5);
  EXPECT_EQ(NANOGetString(*back, MeasurementBundleField::kVendorDeviceId), "v");
  EXPECT_TRUE(NANOGetBool(*back, MeasurementBundleField::kLimitedAdTracking));
  // The enum was sent as ff ff ff ff 0f, the unsigned 32-bit form of -1 in five bytes; read back
  // as a signed int32 it is -1 again.
  EXPECT_EQ(NANOGetInt32(*back, MeasurementBundleField::kTrackingAuthorizationStatus), -1);
  EXPECT_FALSE(NANOHasField(*back, MeasurementBundleField::kPreviousBundleEndTimestampMillis));  // tag 7: absent
  EXPECT_EQ(describe(NANOGetArray(*back, MeasurementBundleField::kExperimentIds)), "5u, 6u, 7u");
  EXPECT_EQ(encodedHex(*back), golden);
}

TEST(ProtoWireFormat, MeasurementBatchIdOneIsTagSeven) {
  VAZPBMeasurementBundle bundle;
  NANOSetInt32(bundle, MeasurementBundleField::kProtocolVersion, 1);
  VAZPBMeasurementBatch batch;
  NANOSetString(batch, MeasurementBatchField::kBatchField7, "z");
  NANOSetArray(batch, MeasurementBatchField::kBundles, std::vector<VAZPBMeasurementBundle>{bundle, VAZPBMeasurementBundle()});
  // The string is set first but has the higher tag, so 3a 01 7a comes last. 0a 00 is the empty
  // bundle, which must survive as an element.
  const std::string golden = "0a 02 08 01 0a 00 3a 01 7a";
  EXPECT_EQ(encodedHex(batch), golden);
  auto back = VAZPBMeasurementBatch::initWithBuffer(hex(golden));
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetString(*back, MeasurementBatchField::kBatchField7), "z");
  EXPECT_EQ(NANOGetArray(*back, MeasurementBatchField::kBundles)->size(), 2u);
}

TEST(ProtoWireFormat, FloatAndDoubleTravelAsLittleEndianFixedWidth) {
  VAZPBUserAttribute attribute;
  NANOSetInt64(attribute, UserAttributeField::kSetTimestampMillis, 1700000000000);
  NANOSetString(attribute, UserAttributeField::kName, "_ltv");
  NANOSetFloat(attribute, UserAttributeField::kFloatValue, 0.5f);
  NANOSetDouble(attribute, UserAttributeField::kDoubleValue, -2.0);
  // 2d is tag 5 with wire type 5, four bytes, and 31 is tag 6 with wire type 1, eight bytes. 0.5
  // is 3f000000 and -2.0 is c0 followed by zeros, so the reversed order leaves 3f and c0 last.
  const std::string golden = "08 80 d0 95 ff bc 31 12 04 5f 6c 74 76 2d 00 00 00 3f 31 00 00 00 00 00 00 00 c0";
  EXPECT_EQ(encodedHex(attribute), golden);
  auto back = VAZPBUserAttribute::initWithBuffer(hex(golden));
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetInt64(*back, UserAttributeField::kSetTimestampMillis), 1700000000000);
  EXPECT_EQ(NANOGetFloat(*back, UserAttributeField::kFloatValue), 0.5f);
  EXPECT_EQ(NANOGetDouble(*back, UserAttributeField::kDoubleValue), -2.0);
  EXPECT_FALSE(NANOHasField(*back, UserAttributeField::kIntValue));
}

TEST(ProtoWireFormat, UnsetFieldsOfABundleSurviveDecodeCopyAndEncode) {
  // Tags 15, 22, 28, 34, 50, 55, 67 and 75: carried, never written by anyone.
  const std::string golden =
      "78 01 b0 01 02 e0 01 01 92 02 01 61 92 03 01 62 b8 03 01 98 04 03 da 04 01 63";
  // Two-byte keys are read low byte first: 92 02 is 2 * 128 + 18, or 274, which is tag 34 with a
  // length.
  auto bundle = VAZPBMeasurementBundle::initWithBuffer(hex(golden));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(NANOGetInt64(*bundle, MeasurementBundleField::kField15), 1);
  EXPECT_EQ(NANOGetInt64(*bundle, MeasurementBundleField::kField22), 2);
  EXPECT_TRUE(NANOGetBool(*bundle, MeasurementBundleField::kField28));
  EXPECT_EQ(NANOGetString(*bundle, MeasurementBundleField::kField34), "a");
  EXPECT_EQ(NANOGetString(*bundle, MeasurementBundleField::kField50), "b");
  EXPECT_TRUE(NANOGetBool(*bundle, MeasurementBundleField::kField55));
  EXPECT_EQ(NANOGetInt64(*bundle, MeasurementBundleField::kField67), 3);
  EXPECT_EQ(NANOGetString(*bundle, MeasurementBundleField::kField75), "c");
  // Encodes the copy rather than the decoded bundle, so copying has to carry both the values and
  // which fields are present.
  VAZPBMeasurementBundle copy = *bundle;
  EXPECT_EQ(encodedHex(copy), golden);
}

TEST(ProtoWireFormat, MeasurementConfigNestedMessagesPresentEvenWhenEmpty) {
  VAZPBSetting setting;
  NANOSetString(setting, SettingField::kName, "n");
  NANOSetString(setting, SettingField::kValue, "v");
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, PsmSettingField::kLEmailFirstOpen, 0);
  VAZPBMeasurementConfig config;
  NANOSetInt64(config, MeasurementConfigField::kVersion, 3);
  NANOSetArray(config, MeasurementConfigField::kSettings, std::vector<VAZPBSetting>{setting});
  NANOSetMessage(config, MeasurementConfigField::kConsentConfig, VAZPBConsentConfig());
  NANOSetMessage(config, MeasurementConfigField::kPsmSetting, psm);
  // 7a 00 is the consent config with nothing in it, and 82 01 02 08 00 is tag 16 holding an int32
  // set to 0. Presence follows from having been set, not from the value, so neither may be
  // dropped.
  const std::string golden = "08 03 22 06 0a 01 6e 12 01 76 7a 00 82 01 02 08 00";
  EXPECT_EQ(encodedHex(config), golden);

  auto back = VAZPBMeasurementConfig::initWithBuffer(hex(golden));
  ASSERT_TRUE(back);
  EXPECT_TRUE(NANOHasField(*back, MeasurementConfigField::kConsentConfig));
  auto psmBack = NANOGetMessage<VAZPBPsmSetting>(*back, MeasurementConfigField::kPsmSetting);
  ASSERT_TRUE(psmBack);
  EXPECT_TRUE(NANOHasField(*psmBack, PsmSettingField::kLEmailFirstOpen));
  EXPECT_FALSE(NANOHasField(*psmBack, PsmSettingField::kLPhoneFirstOpen));  // the descriptor default 11 never shows
  // The integer getter gives 0 for this unset field, the same as for one set to 0, so NANOHasField
  // is what tells them apart.
  EXPECT_EQ(NANOGetInt32(*psmBack, PsmSettingField::kLPhoneFirstOpen), 0);
  EXPECT_EQ(encodedHex(*back), golden);
}

TEST(ProtoWireFormat, AbsentNestedMessagesAndDefaultsStayAbsent) {
  auto config = VAZPBMeasurementConfig::initWithBuffer(hex("08 03"));
  ASSERT_TRUE(config);
  EXPECT_FALSE(NANOHasField(*config, MeasurementConfigField::kConsentConfig));
  EXPECT_FALSE(NANOHasField(*config, MeasurementConfigField::kPsmSetting));
  EXPECT_FALSE(NANOHasField(*config, MeasurementConfigField::kCheckAccountPersonalizedAdvertisingStatus));  // descriptor default false
  EXPECT_EQ(NANOGetMessage<VAZPBPsmSetting>(*config, MeasurementConfigField::kPsmSetting), std::nullopt);
  EXPECT_EQ(encodedHex(*config), "08 03");
}

TEST(ProtoWireFormat, ConsentConfigTagFiveIsSkippedAndNeverWritten) {
  // 2a 02 08 03 is tag 5 with two bytes of content. The decoder must step over it by its length to
  // reach 20 01, and encoding again leaves those four bytes out.
  auto consent = VAZPBConsentConfig::initWithBuffer(hex("0a 04 08 01 10 02 2a 02 08 03 20 01"));
  ASSERT_TRUE(consent);
  auto defaults = NANOGetArray<VAZPBConsentDefaultEntry>(*consent, ConsentConfigField::kDefaults);
  ASSERT_TRUE(defaults);
  ASSERT_EQ(defaults->size(), 1u);
  EXPECT_EQ(NANOGetInt32((*defaults)[0], 0), 1);
  EXPECT_EQ(NANOGetInt32((*defaults)[0], 1), 2);
  EXPECT_TRUE(NANOGetBool(*consent, ConsentConfigField::kIsDmaRegion));
  EXPECT_EQ(encodedHex(*consent), "0a 04 08 01 10 02 20 01");
}

TEST(ProtoWireFormat, RepeatedScalarsPackedOnInputUnpackedOnOutput) {
  struct Case {
    const char* input;
    const char* output;
  };
  // 0a 02 05 06 is a packed run of two elements and 08 07 a single one that follows it. Output
  // writes key 08 before each, giving 5, 6, 7.
  const Case cases[] = {
      {"0a 02 05 06 08 07", "08 05 08 06 08 07"},  // packed then unpacked: order kept
      {"08 05 08 06", "08 05 08 06"},
      {"0a 00", ""},  // an empty packed run holds no elements
  };
  for (const Case& c : cases) {
    auto data = VAZPBResultData::initWithBuffer(hex(c.input));
    ASSERT_TRUE(data) << c.input;
    EXPECT_EQ(encodedHex(*data), c.output) << c.input;
  }
  // int64 elements keep their sign.
  auto sequence = VAZPBSequenceFilterResultTimestamp::initWithBuffer(hex("12 0a ff ff ff ff ff ff ff ff ff 01"));
  ASSERT_TRUE(sequence);
  // The run's length 0a counts bytes, not elements: ten bytes make one varint, -1. It goes out
  // with key 10, tag 2 as a varint, in place of the packed key 12.
  EXPECT_EQ(describe(NANOGetArray(*sequence, SequenceFilterResultTimestampField::kEvalTimestamps)), "-1l");
  EXPECT_EQ(encodedHex(*sequence), "10 ff ff ff ff ff ff ff ff ff 01");
}

TEST(ProtoWireFormat, RepeatedStringsKeepEmptyElements) {
  // 22 01 61 is the string a and 22 00 an element of length zero; dropping it would change the
  // element count.
  auto filter = VAZPBStringFilter::initWithBuffer(hex("22 01 61 22 00"));
  ASSERT_TRUE(filter);
  EXPECT_EQ(describe(NANOGetArray(*filter, StringFilterField::kExpressionList)), "\"a\", \"\"");
  EXPECT_EQ(encodedHex(*filter), "22 01 61 22 00");
}

// Protobuf parsers usually let the last value of a singular field win; here the first one stays,
// so a change to how strings are decoded can alter the result without any error.
TEST(ProtoWireFormat, SingularStringTwiceKeepsTheFirst) {
  // Also in a message decoded in two passes (Event has a repeated field).
  auto setting = VAZPBSetting::initWithBuffer(hex("0a 01 61 0a 01 62"));
  ASSERT_TRUE(setting);
  EXPECT_EQ(NANOGetString(*setting, SettingField::kName), "a");
  auto event = VAZPBEvent::initWithBuffer(hex("12 01 61 12 01 62 0a 00"));
  ASSERT_TRUE(event);
  EXPECT_EQ(NANOGetString(*event, EventField::kName), "a");
  EXPECT_EQ(NANOGetArray(*event, EventField::kParams)->size(), 1u);
  // An empty first value is a value too.
  auto empty = VAZPBEvent::initWithBuffer(hex("12 00 0a 02 0a 00 12 01 62"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(NANOGetString(*empty, EventField::kName), "");
  auto params = NANOGetArray<VAZPBEventParam>(*empty, EventField::kParams);
  ASSERT_EQ(params->size(), 1u);
  EXPECT_EQ(NANOGetString((*params)[0], 0), "");
  // The first name is empty and holds against the later b, and the parameter's own empty name
  // survives too. Output is in tag order, so 0a leads although 12 came first in the input.
  EXPECT_EQ(encodedHex(*empty), "0a 02 0a 00 12 00");
}

// Tests whether the call compiles: an ill-formed call inside requires makes the concept false
// instead of an error, so a rejected argument type can be asserted at compile time.
template <class M, class Bytes>
concept DecodesFrom = requires(Bytes bytes) { M::initWithBuffer(bytes); };

TEST(ProtoWireFormat, EmptyInputAndEmptyMessage) {
  for (const platform::Data& input : {platform::Data{}, hex("")}) {
    auto batch = VAZPBMeasurementBatch::initWithBuffer(input);
    ASSERT_TRUE(batch);
    auto bytes = batch->protoBuffer();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
  }
  auto none = VAZPBMeasurementBatch::initWithBuffer(nullptr, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->protoBuffer(), platform::Data{});
  // No buffer at all is an empty message too, never a C string to measure;
  // bytes without a length are not taken at all.
  auto nil = VAZPBMeasurementBatch::initWithBuffer(nullptr);
  ASSERT_TRUE(nil);
  EXPECT_EQ(nil->protoBuffer(), platform::Data{});
  // A char pointer carries no length, and wire data can hold zero bytes, as in 0a 00, so measuring
  // it as a C string would cut a message short. std::string brings its size.
  static_assert(!DecodesFrom<VAZPBMeasurementBatch, const char*>);
  static_assert(DecodesFrom<VAZPBMeasurementBatch, std::string>);
}

TEST(ProtoWireFormat, UnknownFieldsAreSkipped) {
  // Tag 9 (varint) and tag 10 (string) are not part of Setting.
  auto setting = VAZPBSetting::initWithBuffer(hex("48 05 52 01 7a 0a 01 61"));
  // The wire type tells how far to skip: 48 is tag 9 as a varint, here the one byte 05, and 52 is
  // tag 10 with a length of 1. Neither is kept for the next encode.
  ASSERT_TRUE(setting);
  EXPECT_EQ(encodedHex(*setting), "0a 01 61");
}

}  // namespace
