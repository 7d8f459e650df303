// Walks every message table of the runtime against the descriptors nanopb
// generated from measurement.proto, so that a fault in a tag, a kind, a label
// or a nested message type in either cannot pass.

#include <pb_common.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "measurement/proto/MessageDescriptor.h"
#include "measurement/proto/measurement.pb.h"
#include "measurement/proto/tests/support/TestSupport.h"

namespace {

using nano::MessageDescriptor;

// One field as the generator wrote it in its FIELDLIST macro.
struct GeneratedField {
  const char* allocation;  // STATIC, CALLBACK
  // Matched by its text: REPEATED is told apart, and anything else is taken as optional.
  const char* label;       // OPTIONAL, REPEATED
  const char* type;        // INT32, UENUM, STRING, MESSAGE, ...
  const char* name;
  int tag;
};

// nanopb calls this once per field of a message. The # turns the bare words into strings before
// they could be read as identifiers, and the closing comma makes a run of calls a valid
// initializer list.
#define GENERATED_FIELD(a, atype, htype, ltype, name, tag) GeneratedField{#atype, #htype, #ltype, #name, tag},
// Name becomes the map key and must spell the runtime's message name, since the test looks it up
// with d.name; CName is pasted into the name of the nanopb list macro.
#define GENERATED_MESSAGE(Name, CName) \
  {#Name, std::vector<GeneratedField>{dazerezuzirure_##CName##_FIELDLIST(GENERATED_FIELD, unused)}},
const std::map<std::string, std::vector<GeneratedField>> kGenerated = {
    VAZPB_MESSAGE_LIST(GENERATED_MESSAGE)};
#undef GENERATED_MESSAGE
#undef GENERATED_FIELD

// Turns nanopb's type word into the runtime's kind for the comparison. A word not in the map gives
// 0, so a schema that starts using another nanopb type needs an entry here.
NANOFieldType kindFor(const std::string& generatedType) {
  static const std::map<std::string, NANOFieldType> kinds = {
      {"BOOL", NANOFieldTypeBool},       {"UENUM", NANOFieldTypeEnum},     {"INT32", NANOFieldTypeInt32},
      {"UINT32", NANOFieldTypeUInt32},   {"INT64", NANOFieldTypeInt64},    {"UINT64", NANOFieldTypeUInt64},
      {"FLOAT", NANOFieldTypeFloat},     {"DOUBLE", NANOFieldTypeDouble},  {"STRING", NANOFieldTypeString},
      {"MESSAGE", NANOFieldTypeMessage}, {"BYTES", NANOFieldTypeBytes}};
  auto it = kinds.find(generatedType);
  return it == kinds.end() ? 0 : it->second;
}

// The submessage descriptor nanopb keeps for a tag.
const pb_msgdesc_t* nanopbSubmessage(const MessageDescriptor& d, int tag) {
  // The iterator works out field addresses from a message pointer, so it needs storage of the
  // struct's full size; the zeroed bytes are not a decoded message.
  std::vector<unsigned char> structure(d.structSize);
  pb_field_iter_t it;
  if (!pb_field_iter_begin(&it, d.nanopb, structure.data())) return nullptr;
  // A failed lookup gives nullptr, as does a field that is not a message. The caller therefore
  // first asserts that its own pointer is set, which keeps two nulls from comparing equal.
  if (!pb_field_iter_find(&it, static_cast<std::uint32_t>(tag))) return nullptr;
  return it.submsg_desc;
}

// Field counts of the 40 messages, as the message catalogue gives them.
const std::map<std::string, int> kFieldCounts = {
    {"AppProperty", 7}, {"Audience", 5}, {"AudienceLeafFilterResult", 4}, {"ClientProperty", 5},
    {"ConsentConfig", 4}, {"ConsentDefaultEntry", 2}, {"ConsentDelegationEntry", 2},
    {"CorePlatformServiceEntry", 2}, {"CustomProperty", 2}, {"DataControl", 3},
    {"DynamicFilterResultTimestamp", 2}, {"Event", 5}, {"EventConfig", 4}, {"EventFilter", 8},
    {"EventParam", 6}, {"Experiment", 2}, {"ExperimentRequest", 2}, {"ExperimentResponse", 2},
    {"Filter", 4}, {"Flag", 5}, {"MeasurementBatch", 2}, {"MeasurementBundle", 51},
    {"MeasurementConfig", 16}, {"NumberFilter", 5}, {"OgtActivities", 1}, {"OgtActivity", 2},
    {"Program", 2}, {"PropertyFilter", 6}, {"PsmSetting", 3}, {"Region", 2}, {"ResultData", 4},
    {"RuntimeEntity", 6}, {"SdkResponse", 3}, {"SequenceFilterResultTimestamp", 2}, {"Setting", 2},
    {"SkAdNetworkConversionValueRequest", 6}, {"SkAdNetworkConversionValueResponse", 8},
    {"Snapshot", 2}, {"StringFilter", 4}, {"UserAttribute", 6}};

// Walks both ways: runtime ids first, to build a tag-to-id map and prove the tags unique, then the
// generated fields, looked up through that map. A generated field the runtime lacks shows up in
// the second walk.
TEST(ProtoDescriptorTable, EveryMessageMatchesTheGeneratedDescriptor) {
  ASSERT_EQ(nano::messageDescriptorCount(), 40);
  int idsWithoutTagMinusOne = 0;
  for (int m = 0; m < nano::messageDescriptorCount(); ++m) {
    const MessageDescriptor& d = *nano::allMessageDescriptors()[m];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(std::string("VAZPB") + d.name, d.className);
    ASSERT_TRUE(kFieldCounts.count(d.name));
    EXPECT_EQ(d.fieldCount, kFieldCounts.at(d.name));
    const auto& generated = kGenerated.at(d.name);
    // Ids and wire fields are counted apart. For ConsentConfig the check above wants 4 ids, while
    // the generated side also holds tag 5 and so has 5 fields.
    EXPECT_EQ(d.nanopb->field_count, generated.size());

    std::map<int, int> idOfTag;
    for (int id = 0; id < d.fieldCount; ++id) {
      const nano::FieldDescriptor& f = d.fields[id];
      SCOPED_TRACE("field id " + std::to_string(id));
      // idOf must be the inverse of the fields table, so tag 7 of MeasurementBatch has to lead
      // back to id 1.
      EXPECT_EQ(d.idOf(f.tag), id);
      EXPECT_TRUE(idOfTag.emplace(f.tag, id).second) << "tag used twice";
      if (f.tag != id + 1) ++idsWithoutTagMinusOne;
    }
    for (const GeneratedField& g : generated) {
      SCOPED_TRACE(std::string("tag ") + std::to_string(g.tag) + " " + g.name);
      auto found = idOfTag.find(g.tag);
      if (found == idOfTag.end()) {
        // The one wire field without an id.
        EXPECT_STREQ(d.name, "ConsentConfig");
        EXPECT_EQ(g.tag, 5);
        EXPECT_EQ(d.idOf(5), -1);
        continue;
      }
      const nano::FieldDescriptor& f = d.fields[found->second];
      EXPECT_STREQ(f.name, g.name);
      const bool repeated = std::strcmp(g.label, "REPEATED") == 0;
      // Masking with both label bits also catches a field that carries both or neither.
      EXPECT_EQ(f.type & (NANOFieldTypeOptional | NANOFieldTypeRepeated),
                repeated ? NANOFieldTypeRepeated : NANOFieldTypeOptional);
      const NANOFieldType kind = f.type & ~(NANOFieldTypeOptional | NANOFieldTypeRepeated);
      EXPECT_EQ(kind, kindFor(g.type)) << g.type;
      // The runtime stores strings, bytes and repeated fields through
      // callbacks, everything else statically.
      const bool callback = repeated || kind == NANOFieldTypeString || kind == NANOFieldTypeBytes;
      EXPECT_STREQ(g.allocation, callback ? "CALLBACK" : "STATIC");
      if (kind == NANOFieldTypeMessage) {
        ASSERT_NE(f.message, nullptr);
        // Compares addresses, so the nested runtime table must point at the very nanopb descriptor
        // object the parent's field refers to, not at an equal one.
        EXPECT_EQ(f.message->nanopb, nanopbSubmessage(d, g.tag));
      } else {
        EXPECT_EQ(f.message, nullptr);
      }
    }
  }
  // Only MeasurementBatch (id 1 = tag 7) and MeasurementBundle have ids that
  // are not their tag minus 1.
  EXPECT_GT(idsWithoutTagMinusOne, 0);
}

TEST(ProtoDescriptorTable, IdsAreTagMinusOneExceptInThePermutedMessages) {
  for (int m = 0; m < nano::messageDescriptorCount(); ++m) {
    const MessageDescriptor& d = *nano::allMessageDescriptors()[m];
    const std::string name = d.name;
    if (name == "MeasurementBatch" || name == "MeasurementBundle") continue;
    // Tag 1 is id 0, tag 2 is id 1 and so on. ConsentConfig passes because its field without an id
    // has the highest tag, 5, after ids 0 to 3.
    for (int id = 0; id < d.fieldCount; ++id) EXPECT_EQ(d.fields[id].tag, id + 1) << name << " id " << id;
  }
  EXPECT_EQ(VAZPBMeasurementBatch::messageDescriptor().fields[0].tag, 1);
  EXPECT_EQ(VAZPBMeasurementBatch::messageDescriptor().fields[1].tag, 7);
}

// Tag 26 sits at id 6 and pushes tags 7 to 19 onto the ids of the same number. Tag 27 at id 20
// shifts tags 20 to 25 to ids 21 to 26, and from tag 28 at id 27 on the tags rise again, with
// gaps.
TEST(ProtoDescriptorTable, MeasurementBundleIdsMapToTheirTags) {
  // id -> tag, written out independently of the runtime's table.
  const int tags[51] = {1,  2,  3,  4,  5,  6,  26, 7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 27, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31, 32, 33, 34,
                        35, 39, 41, 45, 47, 50, 52, 53, 55, 63, 64, 65, 67, 71, 72, 73, 75};
  const MessageDescriptor& d = VAZPBMeasurementBundle::messageDescriptor();
  ASSERT_EQ(d.fieldCount, 51);
  for (int id = 0; id < 51; ++id) EXPECT_EQ(d.fields[id].tag, tags[id]) << "id " << id;
}

TEST(ProtoDescriptorTable, ClassesAnswerTheirOwnTable) {
  EXPECT_STREQ(VAZPBEvent().messageID(), "Event");
  EXPECT_STREQ(VAZPBConsentDefaultEntry().messageID(), "ConsentDefaultEntry");
  EXPECT_STREQ(VAZPBCorePlatformServiceEntry().className(), "VAZPBCorePlatformServiceEntry");
  // The record's name and the class's are the same string.
  VAZPBFlag flag;
  // EXPECT_EQ on char pointers compares addresses, unlike EXPECT_STREQ above, so equal text in a
  // second copy would fail.
  EXPECT_EQ(flag.messageID(), VAZPBFlag::messageDescriptor().name);
}

}  // namespace
