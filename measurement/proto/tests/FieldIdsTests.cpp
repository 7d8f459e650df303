// The generated field-id enums (MessageFields.h) against the message tables
// and against measurement.proto: every enumerator names the field at its id,
// by name and wire tag, and every message has as many enumerators as ids.

#include <map>
#include <string>
#include <vector>

#include "measurement/proto/MessageDescriptor.h"
#include "measurement/proto/tests/support/TestSupport.h"
#include "platform/foundation/Ascii.h"

namespace {

using nano::MessageDescriptor;

struct GeneratedId {
  std::string message;
  std::string enumerator;
  int id;
  int tag;
};

// Turns the message and enumerator names into strings but keeps id and tag as numbers. One list
// row becomes one struct, in list order, and EveryEnumeratorNamesTheFieldAtItsId relies on that
// order.
#define GENERATED_ID(Message, enumerator, fieldId, wireTag) GeneratedId{#Message, #enumerator, fieldId, wireTag},
const std::vector<GeneratedId> kGeneratedIds = {VAZPB_FIELD_ID_LIST(GENERATED_ID)};
#undef GENERATED_ID

#define GENERATED_COUNT(Message, count) {#Message, count},
// A map keeps one row per message name, so a name listed twice in place of another leaves its size
// short of the runtime's message count.
const std::map<std::string, int> kGeneratedCounts = {VAZPB_FIELD_COUNT_LIST(GENERATED_COUNT)};
#undef GENERATED_COUNT

// Compares text, not pointers, and gives nullptr for an unknown name, which both callers assert on
// before using the result.
const MessageDescriptor* descriptorNamed(const std::string& name) {
  for (int i = 0; i < nano::messageDescriptorCount(); ++i) {
    if (name == nano::allMessageDescriptors()[i]->name) return nano::allMessageDescriptors()[i];
  }
  return nullptr;
}

// "kPreviousTimestampMillis" for "previous_timestamp_millis".
std::string enumeratorFor(const std::string& field) {
  // An underscore is dropped and raises the next character: batch_field_7 becomes kBatchField7,
  // where the digit has no upper case and stays as it is. upper starts true so that the first
  // letter after k is raised too.
  std::string out = "k";
  bool upper = true;
  for (char c : field) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? platform::asciiUpper(c) : c;
    upper = false;
  }
  return out;
}

TEST(ProtoFieldIds, EveryMessageHasOneEnumeratorPerFieldId) {
  // Equal sizes, plus a descriptor found for each name in the loop, pair the two sets of messages
  // one to one.
  ASSERT_EQ(kGeneratedCounts.size(), static_cast<std::size_t>(nano::messageDescriptorCount()));
  int total = 0;
  for (const auto& [message, count] : kGeneratedCounts) {
    const MessageDescriptor* descriptor = descriptorNamed(message);
    ASSERT_NE(descriptor, nullptr) << message;
    EXPECT_EQ(count, descriptor->fieldCount) << message;
    total += count;
  }
  // The id rows come from a separate macro list, so agreeing counts say nothing about them until
  // their number is held to the same sum.
  EXPECT_EQ(kGeneratedIds.size(), static_cast<std::size_t>(total));
  // The fields of measurement.proto, but for ConsentConfig's unnumbered tag 5.
  EXPECT_EQ(total, 209);
}

TEST(ProtoFieldIds, EveryEnumeratorNamesTheFieldAtItsId) {
  // Holds the next expected id of each message. operator[] creates a missing entry as 0, so a
  // message's first enumerator must be id 0, and the increment then asks for 1, 2 and so on in
  // list order.
  std::map<std::string, int> nextId;
  for (const GeneratedId& generated : kGeneratedIds) {
    SCOPED_TRACE(generated.message + "::" + generated.enumerator);
    const MessageDescriptor* descriptor = descriptorNamed(generated.message);
    ASSERT_NE(descriptor, nullptr);
    // Ids run 0, 1, 2, ... in each message, with no gap.
    EXPECT_EQ(generated.id, nextId[generated.message]++);
    ASSERT_LT(generated.id, descriptor->fieldCount);
    const nano::FieldDescriptor& field = descriptor->fields[generated.id];
    EXPECT_EQ(generated.enumerator, enumeratorFor(field.name));
    EXPECT_EQ(generated.tag, field.tag);
  }
}

// Values read off measurement.proto by hand: the tag order, the bundle's own
// id order, a message whose tags have a gap, and ConsentConfig's cut.
TEST(ProtoFieldIds, SpotChecksAgainstTheProto) {
  struct Case {
    const char* what;
    std::int32_t generated;
    std::int32_t expected;
  };
  // The bundle rows show its own order: tag 26 has id 6, tag 7 then id 7, and tag 14 id 14. In the
  // other messages here an id is the tag minus 1, except for the batch's tag 7 at id 1.
  const Case cases[] = {
      {"AppProperty.platform = 1", static_cast<std::int32_t>(AppPropertyField::kPlatform), 0},
      {"Event.name = 2", static_cast<std::int32_t>(EventField::kName), 1},
      {"EventParam.param_value = 6", static_cast<std::int32_t>(EventParamField::kParamValue), 5},
      {"MeasurementConfig.consent_config = 15", static_cast<std::int32_t>(MeasurementConfigField::kConsentConfig),
       14},
      {"MeasurementBundle.previous_bundle_start_timestamp_millis = 26",
       static_cast<std::int32_t>(MeasurementBundleField::kPreviousBundleStartTimestampMillis), 6},
      {"MeasurementBundle.previous_bundle_end_timestamp_millis = 7",
       static_cast<std::int32_t>(MeasurementBundleField::kPreviousBundleEndTimestampMillis), 7},
      {"MeasurementBundle.app_id = 14", static_cast<std::int32_t>(MeasurementBundleField::kAppId), 14},
      {"MeasurementBundle.upload_retry_count", static_cast<std::int32_t>(MeasurementBundleField::kUploadRetryCount),
       35},
      {"MeasurementBatch.batch_field_7 = 7", static_cast<std::int32_t>(MeasurementBatchField::kBatchField7), 1},
      {"ConsentConfig.is_dma_region = 4", static_cast<std::int32_t>(ConsentConfigField::kIsDmaRegion), 3},
      {"RuntimeEntity.number_value = 6", static_cast<std::int32_t>(RuntimeEntityField::kNumberValue), 5},
      {"SkAdNetworkConversionValueResponse.update_backoff_millis = 8",
       static_cast<std::int32_t>(SkAdNetworkConversionValueResponseField::kUpdateBackoffMillis), 7},
  };
  for (const Case& c : cases) EXPECT_EQ(c.generated, c.expected) << c.what;
  EXPECT_EQ(kGeneratedCounts.at("ConsentConfig"), 4);
  EXPECT_EQ(kGeneratedCounts.at("MeasurementBundle"), 51);
  EXPECT_EQ(kGeneratedCounts.at("MeasurementBatch"), 2);
}

// The accessors take an enumerator and a bare id alike.
TEST(ProtoFieldIds, AccessorsTakeTheEnumerators) {
  VAZPBEvent event;
  NANOSetString(event, EventField::kName, "purchase");
  NANOSetInt64(event, EventField::kTimestampMillis, 1234);
  EXPECT_EQ(NANOGetString(event, EventField::kName), "purchase");
  EXPECT_EQ(NANOGetInt64(event, EventField::kTimestampMillis), 1234);
  EXPECT_TRUE(NANOHasField(event, EventField::kName));
  EXPECT_FALSE(NANOHasField(event, EventField::kPreviousTimestampMillis));
  // Key 12 is tag 2 with a length, 08 the eight letters of purchase, and key 18 is tag 3 as a
  // varint. 1234 is 9 * 128 + 82, so its bytes are 82 with the continuation bit, d2, then 09.
  EXPECT_EQ(prototest::encodedHex(event), "12 08 70 75 72 63 68 61 73 65 18 d2 09");
}

}  // namespace
