// The field tables of the 40 measurement messages, built from the field lists
// nanopb generates from measurement.proto: tag, label, kind, name and nested
// message all come from the generator. Field ids are positions in these
// tables. They follow the generated (tag) order, so equal the wire tag minus 1,
// except where a message keeps an id order of its own, kept in FieldOrder.h:
// MeasurementBundle's ids are not in tag order, and ConsentConfig's tag 5 has
// no id (it is skipped on input and never written). MeasurementBatch's two
// fields (tags 1 and 7) take ids 0 and 1 by position.

#include "measurement/proto/MessageDescriptor.h"

#include <array>
#include <iterator>
#include <span>

#include "measurement/proto/FieldOrder.h"
#include "measurement/proto/MessageFields.h"
#include "measurement/proto/MessageList.h"
#include "measurement/proto/measurement.pb.h"

namespace nano {
namespace {

// The label and kind words of a generated field.
#define NANO_LABEL_OPTIONAL NANOFieldTypeOptional
#define NANO_LABEL_REPEATED NANOFieldTypeRepeated
#define NANO_KIND_BOOL NANOFieldTypeBool
#define NANO_KIND_UENUM NANOFieldTypeEnum
#define NANO_KIND_INT32 NANOFieldTypeInt32
#define NANO_KIND_UINT32 NANOFieldTypeUInt32
#define NANO_KIND_INT64 NANOFieldTypeInt64
#define NANO_KIND_UINT64 NANOFieldTypeUInt64
#define NANO_KIND_FLOAT NANOFieldTypeFloat
#define NANO_KIND_DOUBLE NANOFieldTypeDouble
#define NANO_KIND_STRING NANOFieldTypeString
#define NANO_KIND_BYTES NANOFieldTypeBytes
#define NANO_KIND_MESSAGE NANOFieldTypeMessage

// The element message of a field: only message fields have a generated
// <struct>_<field>_MSGTYPE, so the kind picks whether it is looked up.
#define NANO_NESTED_BOOL(Struct, field) nullptr
#define NANO_NESTED_UENUM(Struct, field) nullptr
#define NANO_NESTED_INT32(Struct, field) nullptr
#define NANO_NESTED_UINT32(Struct, field) nullptr
#define NANO_NESTED_INT64(Struct, field) nullptr
#define NANO_NESTED_UINT64(Struct, field) nullptr
#define NANO_NESTED_FLOAT(Struct, field) nullptr
#define NANO_NESTED_DOUBLE(Struct, field) nullptr
#define NANO_NESTED_STRING(Struct, field) nullptr
#define NANO_NESTED_BYTES(Struct, field) nullptr
#define NANO_NESTED_MESSAGE(Struct, field) &descriptorOf<Struct##_##field##_MSGTYPE>()

// The table of the message whose nanopb structure is T (defined below).
template <typename T>
constexpr const MessageDescriptor& descriptorOf();

// One row per field of a generated FIELDLIST.
#define NANO_FIELD(Struct, allocation, label, kind, field, tag)                  \
  FieldDescriptor{tag, NANO_LABEL_##label | NANO_KIND_##kind,                   \
                  NANO_NESTED_##kind(Struct, field), #field},

template <typename T>
constexpr std::span<const std::uint16_t> kTagsInIdOrder{};
template <>
constexpr std::span<const std::uint16_t> kTagsInIdOrder<dazerezuzirure_ConsentConfig> = kConsentConfigTags;
template <>
constexpr std::span<const std::uint16_t> kTagsInIdOrder<dazerezuzirure_MeasurementBundle> =
    kMeasurementBundleTags;

// The program-tree message: its nodes hold their arguments as nodes.
template <typename T>
constexpr bool kProgramTree = false;
template <>
constexpr bool kProgramTree<dazerezuzirure_RuntimeEntity> = true;

// Reached only in constant evaluation, where it stops the build.
inline void tagNotInGeneratedFields() {}

// The field table of message T: the generated rows, in id order.
template <typename T, std::size_t N>
constexpr auto fieldTable(const FieldDescriptor (&generated)[N]) {
  constexpr std::span<const std::uint16_t> tags = kTagsInIdOrder<T>;
  if constexpr (tags.empty()) {
    std::array<FieldDescriptor, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = generated[i];
    return table;
  } else {
    std::array<FieldDescriptor, tags.size()> table{};
    for (std::size_t id = 0; id < tags.size(); ++id) {
      std::size_t i = 0;
      while (i < N && generated[i].tag != tags[id]) ++i;
      if (i == N) tagNotInGeneratedFields();
      table[id] = generated[i];
    }
    return table;
  }
}

template <std::size_t N>
constexpr std::array<std::int8_t, kMaxTag + 1> tagMap(const std::array<FieldDescriptor, N>& fields) {
  std::array<std::int8_t, kMaxTag + 1> map{};
  for (auto& id : map) id = -1;
  for (std::size_t i = 0; i < N; ++i) map[fields[i].tag] = static_cast<std::int8_t>(i);
  return map;
}

template <std::size_t N>
constexpr std::array<std::int8_t, 64> tagOrder(const std::array<FieldDescriptor, N>& fields) {
  static_assert(N <= 64);
  std::array<std::int8_t, 64> order{};
  std::size_t n = 0;
  for (int tag = 0; tag <= kMaxTag; ++tag) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].tag == tag) order[n++] = static_cast<std::int8_t>(i);
    }
  }
  return order;
}

#define INDEX(Name, CName) kIndex##Name,
enum MessageIndex { VAZPB_MESSAGE_LIST(INDEX) };
#undef INDEX

#define DECLARE(Name, CName)                                                    \
  extern const MessageDescriptor k##Name;                                       \
  template <>                                                                   \
  constexpr const MessageDescriptor& descriptorOf<dazerezuzirure_##CName>() {   \
    return k##Name;                                                             \
  }
VAZPB_MESSAGE_LIST(DECLARE)
#undef DECLARE

#define FIELDS(Name, CName)                                                     \
  constexpr FieldDescriptor kGenerated##Name##Fields[] = {                      \
      dazerezuzirure_##CName##_FIELDLIST(NANO_FIELD, dazerezuzirure_##CName)};  \
  constexpr auto k##Name##Fields = fieldTable<dazerezuzirure_##CName>(kGenerated##Name##Fields);
VAZPB_MESSAGE_LIST(FIELDS)
#undef FIELDS

// The generated field-id enums name these very tables: same size, and every
// enumerator's id holds the field of its tag.
#define CHECK_COUNT(Name, count) \
  static_assert(k##Name##Fields.size() == (count), "MessageFields.h out of step with the field tables");
VAZPB_FIELD_COUNT_LIST(CHECK_COUNT)
#undef CHECK_COUNT
#define CHECK_ID(Name, enumerator, fieldId, wireTag)                              \
  static_assert(static_cast<int>(Name##Field::enumerator) == (fieldId) &&        \
                    k##Name##Fields[fieldId].tag == (wireTag),                   \
                "MessageFields.h out of step with the field tables");
VAZPB_FIELD_ID_LIST(CHECK_ID)
#undef CHECK_ID

#define DEFINE(Name, CName)                                                     \
  constinit const MessageDescriptor k##Name = {#Name,                           \
                                               "VAZPB" #Name,                   \
                                               &dazerezuzirure_##CName##_msg,   \
                                               sizeof(dazerezuzirure_##CName),  \
                                               k##Name##Fields.data(),          \
                                               static_cast<int>(k##Name##Fields.size()), \
                                               tagMap(k##Name##Fields),         \
                                               tagOrder(k##Name##Fields),       \
                                               kIndex##Name,                    \
                                               kProgramTree<dazerezuzirure_##CName>};
VAZPB_MESSAGE_LIST(DEFINE)
#undef DEFINE

#define ENTRY(Name, CName) &k##Name,
const MessageDescriptor* const kAll[] = {VAZPB_MESSAGE_LIST(ENTRY)};
#undef ENTRY

}  // namespace

const MessageDescriptor* const* allMessageDescriptors() { return kAll; }
int messageDescriptorCount() { return static_cast<int>(std::size(kAll)); }

}  // namespace nano

// The class-side entry to each table (declared with the classes).
#include "measurement/proto/VAZPBMessages.h"

#define CLASS_DESCRIPTOR(Name, CName) \
  const nano::MessageDescriptor& VAZPB##Name::messageDescriptor() { return nano::k##Name; }
VAZPB_MESSAGE_LIST(CLASS_DESCRIPTOR)
#undef CLASS_DESCRIPTOR
