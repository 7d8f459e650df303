/*
 * Builds nested messages from fixed values, so the same arguments give the same content on each
 * call. The helpers work from the inside out: a child is filled, then set into its parent, as
 * entity goes into the config's programs and event into the bundles of a batch. Fields are
 * addressed by bare id, not wire tag, and the two differ in a bundle: id 6 there is tag 26. The
 * functions are inline so that several sources can include the header.
 */
#pragma once
// Rich messages for the codec tests: every kind of field the message has,
// nested messages at several levels, repeated fields with several elements.

#include <string>

#include "measurement/proto/VAZPBMessages.h"

namespace prototest {

// A null text leaves id 3 unset, which differs from setting an empty string; the number is set
// even when it is 0.
inline VAZPBRuntimeEntity entity(int type, const char* text, double number) {
  VAZPBRuntimeEntity e;
  NANOSetInt32(e, 0, type);
  if (text) NANOSetString(e, 3, text);
  NANOSetDouble(e, 5, number);
  return e;
}

// Sets all 16 ids, 0 to 15, with the audience branch nesting five deep: config, audience, event
// filter, filter, string filter.
inline VAZPBMeasurementConfig richConfig() {
  VAZPBMeasurementConfig config;
  NANOSetInt64(config, 0, 42);
  NANOSetString(config, 1, "1:123:ios:abc");
  NANOSetInt32(config, 2, -7);
  std::vector<VAZPBSetting> settings;
  for (int i = 0; i < 3; ++i) {
    VAZPBSetting s;
    NANOSetString(s, 0, "measurement.key_" + std::to_string(i));
    NANOSetString(s, 1, std::to_string(i * 1000));
    settings.push_back(s);
  }
  NANOSetArray(config, 3, settings);
  VAZPBEventConfig ec;
  NANOSetString(ec, 0, "purchase");
  NANOSetBool(ec, 1, false);
  NANOSetBool(ec, 2, true);
  // 65535 needs 16 bits and so three varint bytes, ff ff 03.
  NANOSetInt32(ec, 3, 65535);
  NANOSetArray(config, 4, std::vector<VAZPBEventConfig>{ec});

  VAZPBNumberFilter count;
  NANOSetInt32(count, 0, 4);
  NANOSetString(count, 3, "1");
  NANOSetString(count, 4, "10");
  VAZPBStringFilter sf;
  NANOSetInt32(sf, 0, 6);
  // The empty middle element must hold its place, and ü is two bytes in UTF-8, so lengths count
  // bytes and not characters.
  NANOSetArray(sf, 3, NANOArray{std::string("a"), std::string(""), std::string("ü")});
  VAZPBFilter filter;
  NANOSetMessage(filter, 0, sf);
  NANOSetBool(filter, 2, true);
  NANOSetString(filter, 3, "currency");
  VAZPBEventFilter ef;
  NANOSetInt32(ef, 0, 1);
  NANOSetString(ef, 1, "purchase");
  NANOSetArray(ef, 2, std::vector<VAZPBFilter>{filter, filter});
  NANOSetMessage(ef, 4, count);
  NANOSetBool(ef, 7, true);
  VAZPBPropertyFilter pf;
  NANOSetInt32(pf, 0, 0);
  NANOSetString(pf, 1, "tier");
  NANOSetMessage(pf, 2, filter);
  VAZPBAudience audience;
  NANOSetInt32(audience, 0, 9);
  NANOSetArray(audience, 1, std::vector<VAZPBPropertyFilter>{pf});
  NANOSetArray(audience, 2, std::vector<VAZPBEventFilter>{ef});
  NANOSetArray(config, 5, std::vector<VAZPBAudience>{audience});
  NANOSetString(config, 6, "dezid");
  NANOSetBool(config, 7, true);

  VAZPBRuntimeEntity call;
  NANOSetInt32(call, 0, 4);
  NANOSetString(call, 2, "17");
  // An entity list inside an entity: the type nests in itself, and call is used again in both the
  // activity and the program.
  NANOSetArray(call, 1, std::vector<VAZPBRuntimeEntity>{entity(1, "x", 0), entity(2, nullptr, -1.5)});
  VAZPBOgtActivity activity;
  NANOSetString(activity, 0, "rule");
  NANOSetArray(activity, 1, std::vector<VAZPBRuntimeEntity>{call});
  VAZPBOgtActivities activities;
  NANOSetArray(activities, 0, std::vector<VAZPBOgtActivity>{activity});
  VAZPBProgram program;
  NANOSetArray(program, 0, std::vector<VAZPBRuntimeEntity>{call, entity(3, nullptr, 0)});
  NANOSetMessage(program, 1, activities);
  // The second program has no field set, yet it still counts as an element and takes two bytes on
  // the wire, key 4a and length 00.
  NANOSetArray(config, 8, std::vector<VAZPBProgram>{program, VAZPBProgram()});

  VAZPBRegion region;
  NANOSetString(region, 0, "EU");
  VAZPBDataControl control;
  NANOSetString(control, 0, "user_id");
  NANOSetArray(control, 1, std::vector<VAZPBRegion>{region});
  NANOSetBool(control, 2, true);
  NANOSetArray(config, 9, std::vector<VAZPBDataControl>{control});
  NANOSetString(config, 10, "upload");
  NANOSetString(config, 11, "t12");
  NANOSetString(config, 12, "");
  NANOSetString(config, 13, "t14");

  VAZPBConsentDefaultEntry def;
  NANOSetInt32(def, 0, 1);
  NANOSetInt32(def, 1, 2);
  VAZPBConsentDelegationEntry del;
  NANOSetInt32(del, 0, 3);
  NANOSetInt32(del, 1, 1);
  VAZPBCorePlatformServiceEntry cps;
  NANOSetString(cps, 0, "svc");
  VAZPBConsentConfig consent;
  NANOSetArray(consent, 0, std::vector<VAZPBConsentDefaultEntry>{def, def});
  NANOSetArray(consent, 1, std::vector<VAZPBConsentDelegationEntry>{del});
  NANOSetArray(consent, 2, std::vector<VAZPBCorePlatformServiceEntry>{cps});
  NANOSetBool(consent, 3, true);
  NANOSetMessage(config, 14, consent);
  VAZPBPsmSetting psm;
  NANOSetInt32(psm, 0, 14);
  NANOSetInt32(psm, 2, 60);
  // Id 15 is tag 16, the first tag whose key no longer fits one byte: 16 * 8 + 2 is 130, written
  // 82 01.
  NANOSetMessage(config, 15, psm);
  return config;
}

// The kinds of value rotate with p, so four parameters hold a string, an integer, a double and a
// string again. With params at 0 an empty array is set.
inline VAZPBEvent event(int index, int params) {
  VAZPBEvent e;
  std::vector<VAZPBEventParam> list;
  for (int p = 0; p < params; ++p) {
    VAZPBEventParam param;
    NANOSetString(param, 0, "param_" + std::to_string(p));
    switch (p % 3) {
      case 0: NANOSetString(param, 1, "value of parameter " + std::to_string(index)); break;
      case 1: NANOSetInt64(param, 2, index * 1000LL + p); break;
      // Unless index is a multiple of 7 the quotient has no finite binary form, so a value that
      // passed through a narrower type would no longer match. The 7.0 also keeps this from being
      // an integer division.
      default: NANOSetDouble(param, 4, index / 7.0); break;
    }
    list.push_back(param);
  }
  NANOSetArray(e, 0, list);
  NANOSetString(e, 1, index % 2 ? "screen_view" : "user_engagement");
  NANOSetInt64(e, 2, 1700000000000LL + index);
  NANOSetInt64(e, 3, 1699999999000LL + index);
  return e;
}

// A batch of `bundles` bundles of `events` events with `params` parameters,
// the shape of a real upload.
inline VAZPBMeasurementBatch batch(int bundles, int events, int params) {
  std::vector<VAZPBMeasurementBundle> list;
  for (int b = 0; b < bundles; ++b) {
    VAZPBMeasurementBundle bundle;
    NANOSetInt32(bundle, 0, 1);
    std::vector<VAZPBEvent> evs;
    // b * events + e numbers the events across the whole batch: with 3 events per bundle the
    // second bundle gets 3, 4 and 5, so timestamps go on rather than repeat.
    for (int e = 0; e < events; ++e) evs.push_back(event(b * events + e, params));
    NANOSetArray(bundle, 1, evs);
    VAZPBUserAttribute ua;
    NANOSetInt64(ua, 0, 1700000000000LL);
    NANOSetString(ua, 1, "_fot");
    NANOSetInt64(ua, 3, 1700000000000LL);
    NANOSetArray(bundle, 2, std::vector<VAZPBUserAttribute>{ua, ua});
    NANOSetInt64(bundle, 3, 1700000001000LL);
    NANOSetInt64(bundle, 4, 1700000000000LL);
    NANOSetInt64(bundle, 5, 1700000000999LL);
    NANOSetInt64(bundle, 6, 1699990000000LL);
    NANOSetString(bundle, 8, "ios");
    NANOSetString(bundle, 9, "17.2");
    NANOSetString(bundle, 10, "iPhone15,2");
    NANOSetString(bundle, 11, "en-us");
    NANOSetInt32(bundle, 12, -300);
    NANOSetString(bundle, 14, "com.example.app");
    NANOSetString(bundle, 16, "1.2.3");
    NANOSetInt64(bundle, 17, 100000);
    NANOSetString(bundle, 20, "6F2C1B3A-0000-4000-8000-00000000ABCD");
    NANOSetBool(bundle, 21, false);
    NANOSetString(bundle, 22, "0123456789ABCDEF0123456789ABCDEF");
    NANOSetInt32(bundle, 24, b + 1);
    VAZPBResultData current;
    // The literal's suffix decides which C type the number is made from: unsigned 64-bit here,
    // signed 64-bit for the timestamps below, unsigned int at id 37.
    NANOSetArray(current, 0, NANOArray{NANONumber(5ULL)});
    NANOSetArray(current, 1, NANOArray{NANONumber(1ULL)});
    VAZPBSequenceFilterResultTimestamp seq;
    NANOSetInt32(seq, 0, 2);
    NANOSetArray(seq, 1, NANOArray{NANONumber(1700000000LL), NANONumber(1700000005LL)});
    NANOSetArray(current, 3, std::vector<VAZPBSequenceFilterResultTimestamp>{seq});
    VAZPBAudienceLeafFilterResult result;
    NANOSetInt32(result, 0, 9);
    NANOSetMessage(result, 1, current);
    NANOSetBool(result, 3, true);
    NANOSetArray(bundle, 28, std::vector<VAZPBAudienceLeafFilterResult>{result});
    NANOSetInt64(bundle, 34, 42);
    NANOSetArray(bundle, 37, NANOArray{NANONumber(101u), NANONumber(202u)});
    NANOSetString(bundle, 40, "G111");
    NANOSetInt32(bundle, 41, 3);
    NANOSetArray(bundle, 44, NANOArray{std::string("user_id")});
    list.push_back(bundle);
  }
  VAZPBMeasurementBatch batch;
  NANOSetArray(batch, 0, list);
  return batch;
}

}  // namespace prototest
