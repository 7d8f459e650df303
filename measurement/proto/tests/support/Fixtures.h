/*
 * Builds config and upload messages from fixed literals and the callers' arguments, with no clock,
 * random source or shared state, so equal calls give equally filled messages. Messages are filled
 * from the inside out: a child gets its fields first and is then handed to its parent, by
 * NANOSetMessage or, inside a vector, by NANOSetArray. richConfig has a fixed shape and uses
 * entity for the small nodes of its instruction trees. batch takes its size from its arguments and
 * calls event once for each event slot.
 */
#pragma once
// Rich messages for the codec tests: every kind of field the message has,
// nested messages at several levels, repeated fields with several elements.

#include <string>

#include "measurement/proto/VAZPBMessages.h"

namespace prototest {

// A null text leaves kStringValue unset, which differs from setting it to some text. The number
// has no such switch: entity(3, nullptr, 0) still sets kNumberValue, to 0.
inline VAZPBRuntimeEntity entity(int type, const char* text, double number) {
  VAZPBRuntimeEntity e;
  NANOSetInt32(e, RuntimeEntityField::kType, type);
  if (text) NANOSetString(e, RuntimeEntityField::kStringValue, text);
  NANOSetDouble(e, RuntimeEntityField::kNumberValue, number);
  return e;
}

// The deepest path is config, program, activities, activity, call, entity, five levels below the
// config. A change to a message that is used in several places, such as filter or call, therefore
// shows up in several branches of the result.
inline VAZPBMeasurementConfig richConfig() {
  VAZPBMeasurementConfig config;
  NANOSetInt64(config, MeasurementConfigField::kVersion, 42);
  NANOSetString(config, MeasurementConfigField::kAppId, "1:123:ios:abc");
  NANOSetInt32(config, MeasurementConfigField::kOpaqueIntTag3, -7);
  std::vector<VAZPBSetting> settings;
  // Gives three settings in order: measurement.key_0 with "0", measurement.key_1 with "1000" and
  // measurement.key_2 with "2000". The values are numbers written as text, since kValue is set as
  // a string.
  for (int i = 0; i < 3; ++i) {
    VAZPBSetting s;
    NANOSetString(s, SettingField::kName, "measurement.key_" + std::to_string(i));
    NANOSetString(s, SettingField::kValue, std::to_string(i * 1000));
    settings.push_back(s);
  }
  NANOSetArray(config, MeasurementConfigField::kSettings, settings);
  VAZPBEventConfig ec;
  NANOSetString(ec, EventConfigField::kName, "purchase");
  NANOSetBool(ec, EventConfigField::kBlocklisted, false);
  NANOSetBool(ec, EventConfigField::kCustomConversion, true);
  NANOSetInt32(ec, EventConfigField::kSamplingRate, 65535);
  NANOSetArray(config, MeasurementConfigField::kEventConfig, std::vector<VAZPBEventConfig>{ec});

  VAZPBNumberFilter count;
  NANOSetInt32(count, NumberFilterField::kComparisonType, 4);
  NANOSetString(count, NumberFilterField::kMinComparisonValue, "1");
  NANOSetString(count, NumberFilterField::kMaxComparisonValue, "10");
  VAZPBStringFilter sf;
  NANOSetInt32(sf, StringFilterField::kMatchType, 6);
  // The last expression is not ASCII, so its length in encoded bytes can differ from its number of
  // characters.
  NANOSetArray(sf, StringFilterField::kExpressionList, NANOArray{std::string("a"), std::string(""), std::string("ü")});
  VAZPBFilter filter;
  NANOSetMessage(filter, FilterField::kStringFilter, sf);
  NANOSetBool(filter, FilterField::kComplement, true);
  NANOSetString(filter, FilterField::kParamName, "currency");
  VAZPBEventFilter ef;
  NANOSetInt32(ef, EventFilterField::kFilterId, 1);
  NANOSetString(ef, EventFilterField::kEventName, "purchase");
  // The same filter stands twice in this list and once more in the property filter below. Equal
  // elements of a repeated field have to stay separate entries, so the expected count here is two.
  NANOSetArray(ef, EventFilterField::kFilters, std::vector<VAZPBFilter>{filter, filter});
  NANOSetMessage(ef, EventFilterField::kEventCountFilter, count);
  NANOSetBool(ef, EventFilterField::kSessionScoped, true);
  VAZPBPropertyFilter pf;
  // An explicit 0, as kBlocklisted above is an explicit false: the config has fields set to the
  // zero of their type as well as fields that are never set.
  NANOSetInt32(pf, PropertyFilterField::kFilterId, 0);
  NANOSetString(pf, PropertyFilterField::kPropertyName, "tier");
  NANOSetMessage(pf, PropertyFilterField::kFilter, filter);
  VAZPBAudience audience;
  NANOSetInt32(audience, AudienceField::kAudienceId, 9);
  NANOSetArray(audience, AudienceField::kPropertyFilters, std::vector<VAZPBPropertyFilter>{pf});
  NANOSetArray(audience, AudienceField::kEventFilters, std::vector<VAZPBEventFilter>{ef});
  NANOSetArray(config, MeasurementConfigField::kAudiences, std::vector<VAZPBAudience>{audience});
  NANOSetString(config, MeasurementConfigField::kDezidAppId, "dezid");
  NANOSetBool(config, MeasurementConfigField::kCheckAccountPersonalizedAdvertisingStatus, true);

  VAZPBRuntimeEntity call;
  NANOSetInt32(call, RuntimeEntityField::kType, 4);
  NANOSetString(call, RuntimeEntityField::kFunctionName, "17");
  // A runtime entity holds further runtime entities in kValue, so this message type nests in
  // itself. The first child has text and the number 0, the second has no text and a negative
  // fraction.
  NANOSetArray(call, RuntimeEntityField::kValue, std::vector<VAZPBRuntimeEntity>{entity(1, "x", 0), entity(2, nullptr, -1.5)});
  VAZPBOgtActivity activity;
  NANOSetString(activity, OgtActivityField::kName, "rule");
  NANOSetArray(activity, OgtActivityField::kData, std::vector<VAZPBRuntimeEntity>{call});
  VAZPBOgtActivities activities;
  NANOSetArray(activities, OgtActivitiesField::kActivities, std::vector<VAZPBOgtActivity>{activity});
  VAZPBProgram program;
  // call is used again here, one level below the program, while the activities hold it three
  // levels below. The same content thus appears at two depths.
  NANOSetArray(program, ProgramField::kInstructions, std::vector<VAZPBRuntimeEntity>{call, entity(3, nullptr, 0)});
  NANOSetMessage(program, ProgramField::kOgtActivities, activities);
  // The second program has no field set. It still counts as an element, so the list has two
  // entries, a full one and an empty one.
  NANOSetArray(config, MeasurementConfigField::kDynamicEventEditing, std::vector<VAZPBProgram>{program, VAZPBProgram()});

  VAZPBRegion region;
  NANOSetString(region, RegionField::kRegionText1, "EU");
  VAZPBDataControl control;
  NANOSetString(control, DataControlField::kName, "user_id");
  NANOSetArray(control, DataControlField::kOptOutRegions, std::vector<VAZPBRegion>{region});
  NANOSetBool(control, DataControlField::kOpaqueBoolTag3, true);
  NANOSetArray(config, MeasurementConfigField::kDataControls, std::vector<VAZPBDataControl>{control});
  NANOSetString(config, MeasurementConfigField::kUploadSubdomain, "upload");
  NANOSetString(config, MeasurementConfigField::kOpaqueStringTag12, "t12");
  NANOSetString(config, MeasurementConfigField::kOpaqueStringTag13, "");
  NANOSetString(config, MeasurementConfigField::kOpaqueStringTag14, "t14");

  VAZPBConsentDefaultEntry def;
  NANOSetInt32(def, ConsentDefaultEntryField::kType, 1);
  NANOSetInt32(def, ConsentDefaultEntryField::kStatus, 2);
  VAZPBConsentDelegationEntry del;
  NANOSetInt32(del, ConsentDelegationEntryField::kType, 3);
  NANOSetInt32(del, ConsentDelegationEntryField::kDelegateType, 1);
  VAZPBCorePlatformServiceEntry cps;
  NANOSetString(cps, CorePlatformServiceEntryField::kName, "svc");
  VAZPBConsentConfig consent;
  // The same entry twice, for a repeated field whose elements are equal in every field.
  NANOSetArray(consent, ConsentConfigField::kDefaults, std::vector<VAZPBConsentDefaultEntry>{def, def});
  NANOSetArray(consent, ConsentConfigField::kDelegations, std::vector<VAZPBConsentDelegationEntry>{del});
  NANOSetArray(consent, ConsentConfigField::kCorePlatformServices, std::vector<VAZPBCorePlatformServiceEntry>{cps});
  NANOSetBool(consent, ConsentConfigField::kIsDmaRegion, true);
  NANOSetMessage(config, MeasurementConfigField::kConsentConfig, consent);
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, PsmSettingField::kLEmailFirstOpen, 14);
  NANOSetInt32(psm, PsmSettingField::kMaxSignInDelayDays, 60);
  NANOSetMessage(config, MeasurementConfigField::kPsmSetting, psm);
  return config;
}

// The index drives the name, the times and the parameter values, and params sets how many
// parameters there are. With params at 0 or below the loop does not run and kParams is set to an
// empty list.
inline VAZPBEvent event(int index, int params) {
  VAZPBEvent e;
  std::vector<VAZPBEventParam> list;
  for (int p = 0; p < params; ++p) {
    VAZPBEventParam param;
    NANOSetString(param, EventParamField::kName, "param_" + std::to_string(p));
    // The value kind goes round in threes by position. event(8, 4) gives param_0 the text "value
    // of parameter 8", param_1 the integer 8001, param_2 the double 8/7 and param_3 the same text
    // as param_0, because the text uses index and not p.
    switch (p % 3) {
      case 0: NANOSetString(param, EventParamField::kStringValue, "value of parameter " + std::to_string(index)); break;
      // The LL suffix makes the product 64 bits wide. An index of 3000000 gives 3000000001 for p =
      // 1, which does not fit in 32 bits.
      case 1: NANOSetInt64(param, EventParamField::kIntValue, index * 1000LL + p); break;
      default: NANOSetDouble(param, EventParamField::kDoubleValue, index / 7.0); break;
    }
    list.push_back(param);
  }
  NANOSetArray(e, EventField::kParams, list);
  NANOSetString(e, EventField::kName, index % 2 ? "screen_view" : "user_engagement");
  NANOSetInt64(e, EventField::kTimestampMillis, 1700000000000LL + index);
  // The previous time is 1000 ms before the event's own time whatever the index, and events with
  // neighbouring indexes are 1 ms apart.
  NANOSetInt64(e, EventField::kPreviousTimestampMillis, 1699999999000LL + index);
  return e;
}

// A batch of `bundles` bundles of `events` events with `params` parameters,
// the shape of a real upload.
inline VAZPBMeasurementBatch batch(int bundles, int events, int params) {
  std::vector<VAZPBMeasurementBundle> list;
  for (int b = 0; b < bundles; ++b) {
    VAZPBMeasurementBundle bundle;
    NANOSetInt32(bundle, MeasurementBundleField::kProtocolVersion, 1);
    std::vector<VAZPBEvent> evs;
    // b * events + e numbers the events through the whole batch. With 3 events per bundle, the
    // second bundle gets indexes 3, 4 and 5, so no bundle repeats the times of another.
    for (int e = 0; e < events; ++e) evs.push_back(event(b * events + e, params));
    NANOSetArray(bundle, MeasurementBundleField::kEvents, evs);
    VAZPBUserAttribute ua;
    NANOSetInt64(ua, UserAttributeField::kSetTimestampMillis, 1700000000000LL);
    NANOSetString(ua, UserAttributeField::kName, "_fot");
    NANOSetInt64(ua, UserAttributeField::kIntValue, 1700000000000LL);
    NANOSetArray(bundle, MeasurementBundleField::kUserAttributes, std::vector<VAZPBUserAttribute>{ua, ua});
    NANOSetInt64(bundle, MeasurementBundleField::kUploadTimestampMillis, 1700000001000LL);
    NANOSetInt64(bundle, MeasurementBundleField::kStartTimestampMillis, 1700000000000LL);
    // Together with the start time this spans event indexes 0 to 999. The upload time above is 1
    // ms after this end.
    NANOSetInt64(bundle, MeasurementBundleField::kEndTimestampMillis, 1700000000999LL);
    NANOSetInt64(bundle, MeasurementBundleField::kPreviousBundleStartTimestampMillis, 1699990000000LL);
    NANOSetString(bundle, MeasurementBundleField::kPlatform, "ios");
    NANOSetString(bundle, MeasurementBundleField::kOsVersion, "17.2");
    NANOSetString(bundle, MeasurementBundleField::kDeviceModel, "iPhone15,2");
    NANOSetString(bundle, MeasurementBundleField::kUserDefaultLanguage, "en-us");
    NANOSetInt32(bundle, MeasurementBundleField::kTimeZoneOffsetMinutes, -300);
    NANOSetString(bundle, MeasurementBundleField::kAppId, "com.example.app");
    NANOSetString(bundle, MeasurementBundleField::kAppVersion, "1.2.3");
    NANOSetInt64(bundle, MeasurementBundleField::kLibraryVersion, 100000);
    NANOSetString(bundle, MeasurementBundleField::kVendorDeviceId, "6F2C1B3A-0000-4000-8000-00000000ABCD");
    NANOSetBool(bundle, MeasurementBundleField::kLimitedAdTracking, false);
    NANOSetString(bundle, MeasurementBundleField::kAppInstanceId, "0123456789ABCDEF0123456789ABCDEF");
    // Counts from 1, while b counts from 0.
    NANOSetInt32(bundle, MeasurementBundleField::kBundleIndex, b + 1);
    VAZPBResultData current;
    // The suffix fixes the type of the literal: unsigned 64-bit here, signed 64-bit for the
    // evaluation times and unsigned 32-bit for the experiment ids. NANONumber carries a kind, so
    // dropping a suffix can change more than the spelling.
    NANOSetArray(current, ResultDataField::kStatus, NANOArray{NANONumber(5ULL)});
    NANOSetArray(current, ResultDataField::kResults, NANOArray{NANONumber(1ULL)});
    VAZPBSequenceFilterResultTimestamp seq;
    NANOSetInt32(seq, SequenceFilterResultTimestampField::kFilterId, 2);
    // These values are a thousand times smaller than the bundle's millisecond fields: 1700000000
    // against a start time of 1700000000000.
    NANOSetArray(seq, SequenceFilterResultTimestampField::kEvalTimestamps, NANOArray{NANONumber(1700000000LL), NANONumber(1700000005LL)});
    NANOSetArray(current, ResultDataField::kSequenceFilterTimestamps, std::vector<VAZPBSequenceFilterResultTimestamp>{seq});
    VAZPBAudienceLeafFilterResult result;
    // Audience 9 and, below, config version 42 are the values richConfig uses too. Keep them equal
    // if a test puts the two messages side by side.
    NANOSetInt32(result, AudienceLeafFilterResultField::kAudienceId, 9);
    NANOSetMessage(result, AudienceLeafFilterResultField::kCurrentResults, current);
    NANOSetBool(result, AudienceLeafFilterResultField::kNewAudience, true);
    NANOSetArray(bundle, MeasurementBundleField::kAudienceEvaluationResults, std::vector<VAZPBAudienceLeafFilterResult>{result});
    NANOSetInt64(bundle, MeasurementBundleField::kConfigVersion, 42);
    NANOSetArray(bundle, MeasurementBundleField::kExperimentIds, NANOArray{NANONumber(101u), NANONumber(202u)});
    NANOSetString(bundle, MeasurementBundleField::kConsentSignals, "G111");
    NANOSetInt32(bundle, MeasurementBundleField::kTrackingAuthorizationStatus, 3);
    NANOSetArray(bundle, MeasurementBundleField::kRedactedFields, NANOArray{std::string("user_id")});
    list.push_back(bundle);
  }
  VAZPBMeasurementBatch batch;
  NANOSetArray(batch, MeasurementBatchField::kBundles, list);
  return batch;
}

}  // namespace prototest
