// The field tables of the 40 measurement messages. Field ids are positions in
// these tables; they equal the wire tag minus 1 except in MeasurementBatch,
// MeasurementBundle and ConsentConfig (whose tag 5 has no id: it is skipped
// on input and never written). tests/DescriptorTableTest.cpp checks every row
// against the descriptors nanopb generates from measurement.proto.

#include "measurement/proto/MessageDescriptor.h"

#include <iterator>

#include "measurement/proto/MessageList.h"
#include "measurement/proto/measurement.pb.h"

namespace nano {
namespace {

constexpr NANOFieldType kOpt = NANOFieldTypeOptional;
constexpr NANOFieldType kRep = NANOFieldTypeRepeated;

constexpr FieldDescriptor Str(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeString, nullptr, name};
}
constexpr FieldDescriptor Bool(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeBool, nullptr, name};
}
constexpr FieldDescriptor Enum(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeEnum, nullptr, name};
}
constexpr FieldDescriptor I32(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeInt32, nullptr, name};
}
constexpr FieldDescriptor I64(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeInt64, nullptr, name};
}
constexpr FieldDescriptor Flt(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeFloat, nullptr, name};
}
constexpr FieldDescriptor Dbl(std::uint16_t tag, const char* name) {
  return {tag, kOpt | NANOFieldTypeDouble, nullptr, name};
}
constexpr FieldDescriptor Msg(std::uint16_t tag, const MessageDescriptor& m, const char* name) {
  return {tag, kOpt | NANOFieldTypeMessage, &m, name};
}
constexpr FieldDescriptor RepMsg(std::uint16_t tag, const MessageDescriptor& m, const char* name) {
  return {tag, kRep | NANOFieldTypeMessage, &m, name};
}
constexpr FieldDescriptor RepStr(std::uint16_t tag, const char* name) {
  return {tag, kRep | NANOFieldTypeString, nullptr, name};
}
constexpr FieldDescriptor RepU32(std::uint16_t tag, const char* name) {
  return {tag, kRep | NANOFieldTypeUInt32, nullptr, name};
}
constexpr FieldDescriptor RepI64(std::uint16_t tag, const char* name) {
  return {tag, kRep | NANOFieldTypeInt64, nullptr, name};
}
constexpr FieldDescriptor RepU64(std::uint16_t tag, const char* name) {
  return {tag, kRep | NANOFieldTypeUInt64, nullptr, name};
}

template <std::size_t N>
constexpr std::array<std::int8_t, kMaxTag + 1> tagMap(const FieldDescriptor (&fields)[N]) {
  std::array<std::int8_t, kMaxTag + 1> map{};
  for (auto& id : map) id = -1;
  for (std::size_t i = 0; i < N; ++i) map[fields[i].tag] = static_cast<std::int8_t>(i);
  return map;
}

template <std::size_t N>
constexpr std::array<std::int8_t, 64> tagOrder(const FieldDescriptor (&fields)[N]) {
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

#define DECLARE(Name, CName) extern const MessageDescriptor k##Name;
VAZPB_MESSAGE_LIST(DECLARE)
#undef DECLARE

#define FIELDS(Name, ...) constexpr FieldDescriptor k##Name##Fields[] = {__VA_ARGS__};

FIELDS(AppProperty, Str(1, "platform"), Str(2, "app_property_field_2"),
       Str(3, "app_property_field_3"), Str(4, "language"), Str(5, "app_id"),
       Bool(6, "from_app_store"), I64(7, "experiments_version"))
FIELDS(Audience, I32(1, "audience_id"), RepMsg(2, kPropertyFilter, "property_filters"),
       RepMsg(3, kEventFilter, "event_filters"), Bool(4, "opaque_bool_tag4"),
       Bool(5, "opaque_bool_tag5"))
FIELDS(AudienceLeafFilterResult, I32(1, "audience_id"),
       Msg(2, kResultData, "current_results"), Msg(3, kResultData, "previous_results"),
       Bool(4, "new_audience"))
FIELDS(ClientProperty, Str(1, "sdk_name"), Str(2, "diversion_id"), I64(3, "sdk_version"),
       Str(4, "app_id"), RepMsg(5, kCustomProperty, "custom_properties"))
FIELDS(ConsentConfig, RepMsg(1, kConsentDefaultEntry, "defaults"),
       RepMsg(2, kConsentDelegationEntry, "delegations"),
       RepMsg(3, kCorePlatformServiceEntry, "core_platform_services"),
       Bool(4, "is_dma_region"))
FIELDS(ConsentDefaultEntry, Enum(1, "type"), Enum(2, "status"))
FIELDS(ConsentDelegationEntry, Enum(1, "type"), Enum(2, "delegate_type"))
FIELDS(CorePlatformServiceEntry, Str(1, "name"), Str(2, "opaque_string_tag2"))
FIELDS(CustomProperty, Str(1, "key"), Str(2, "value"))
FIELDS(DataControl, Str(1, "name"), RepMsg(2, kRegion, "opt_out_regions"),
       Bool(3, "opaque_bool_tag3"))
FIELDS(DynamicFilterResultTimestamp, I32(1, "filter_id"), I64(2, "timestamp"))
FIELDS(Event, RepMsg(1, kEventParam, "params"), Str(2, "name"), I64(3, "timestamp_millis"),
       I64(4, "previous_timestamp_millis"), I32(5, "event_field_5"))
FIELDS(EventConfig, Str(1, "name"), Bool(2, "blocklisted"), Bool(3, "custom_conversion"),
       I32(4, "sampling_rate"))
FIELDS(EventFilter, I32(1, "filter_id"), Str(2, "event_name"), RepMsg(3, kFilter, "filters"),
       Bool(4, "opaque_bool_tag4"), Msg(5, kNumberFilter, "event_count_filter"),
       Bool(6, "dynamic"), Bool(7, "sequence"), Bool(8, "session_scoped"))
FIELDS(EventParam, Str(1, "name"), Str(2, "string_value"), I64(3, "int_value"),
       Flt(4, "float_value"), Dbl(5, "double_value"), RepMsg(6, kEventParam, "param_value"))
FIELDS(Experiment, I32(1, "experiment_id"), RepMsg(2, kFlag, "flags"))
FIELDS(ExperimentRequest, Msg(1, kAppProperty, "app_property"),
       RepMsg(2, kClientProperty, "client_properties"))
FIELDS(ExperimentResponse, RepMsg(1, kSnapshot, "snapshots"),
       RepMsg(2, kSdkResponse, "sdk_responses"))
FIELDS(Filter, Msg(1, kStringFilter, "string_filter"), Msg(2, kNumberFilter, "number_filter"),
       Bool(3, "complement"), Str(4, "param_name"))
FIELDS(Flag, Str(1, "name"), I64(2, "int_value"), Str(3, "string_value"),
       Dbl(4, "double_value"), Bool(5, "bool_value"))
FIELDS(MeasurementBatch, RepMsg(1, kMeasurementBundle, "bundles"), Str(7, "batch_field_7"))
FIELDS(MeasurementBundle,
       I32(1, "protocol_version"),                          // 0
       RepMsg(2, kEvent, "events"),                         // 1
       RepMsg(3, kUserAttribute, "user_attributes"),        // 2
       I64(4, "upload_timestamp_millis"),                   // 3
       I64(5, "start_timestamp_millis"),                    // 4
       I64(6, "end_timestamp_millis"),                      // 5
       I64(26, "previous_bundle_start_timestamp_millis"),   // 6
       I64(7, "previous_bundle_end_timestamp_millis"),      // 7
       Str(8, "platform"),                                  // 8
       Str(9, "os_version"),                                // 9
       Str(10, "device_model"),                             // 10
       Str(11, "user_default_language"),                    // 11
       I32(12, "time_zone_offset_minutes"),                 // 12
       Str(13, "install_source"),                           // 13
       Str(14, "app_id"),                                   // 14
       I64(15, "field_15"),                                 // 15
       Str(16, "app_version"),                              // 16
       I64(17, "library_version"),                          // 17
       I64(18, "uploading_library_version"),                // 18
       Str(19, "resettable_device_id"),                     // 19
       Str(27, "vendor_device_id"),                         // 20
       Bool(20, "limited_ad_tracking"),                     // 21
       Str(21, "app_instance_id"),                          // 22
       I64(22, "field_22"),                                 // 23
       I32(23, "bundle_index"),                             // 24
       Str(24, "monitoring_data"),                          // 25
       Str(25, "rud_app_id"),                               // 26
       Bool(28, "field_28"),                                // 27
       RepMsg(29, kAudienceLeafFilterResult, "audience_evaluation_results"),  // 28
       Str(30, "zidediri_installation_id"),                 // 29
       I32(31, "app_version_major"),                        // 30
       I32(32, "app_version_minor"),                        // 31
       I32(33, "app_version_release"),                      // 32
       Str(34, "field_34"),                                 // 33
       I64(35, "config_version"),                           // 34
       I32(39, "upload_retry_count"),                       // 35
       Str(41, "dezid_app_id"),                             // 36
       RepU32(45, "experiment_ids"),                        // 37
       I64(47, "checksum"),                                 // 38
       Str(50, "field_50"),                                 // 39
       Str(52, "consent_signals"),                          // 40
       Enum(53, "tracking_authorization_status"),           // 41
       Bool(55, "field_55"),                                // 42
       Str(63, "session_stitching_token"),                  // 43
       RepStr(64, "redacted_fields"),                       // 44
       Str(65, "ephemeral_app_instance_id"),                // 45
       I64(67, "field_67"),                                 // 46
       Str(71, "dma_consent_diagnostics"),                  // 47
       Bool(72, "dma_region"),                              // 48
       Str(73, "dma_core_platform_services"),               // 49
       Str(75, "field_75"))                                 // 50
FIELDS(MeasurementConfig, I64(1, "version"), Str(2, "app_id"), I32(3, "opaque_int_tag3"),
       RepMsg(4, kSetting, "settings"), RepMsg(5, kEventConfig, "event_config"),
       RepMsg(6, kAudience, "audiences"), Str(7, "dezid_app_id"),
       Bool(8, "check_account_personalized_advertising_status"),
       RepMsg(9, kProgram, "dynamic_event_editing"), RepMsg(10, kDataControl, "data_controls"),
       Str(11, "upload_subdomain"), Str(12, "opaque_string_tag12"),
       Str(13, "opaque_string_tag13"), Str(14, "opaque_string_tag14"),
       Msg(15, kConsentConfig, "consent_config"), Msg(16, kPsmSetting, "psm_setting"))
FIELDS(NumberFilter, Enum(1, "comparison_type"), Bool(2, "match_as_float"),
       Str(3, "comparison_value"), Str(4, "min_comparison_value"),
       Str(5, "max_comparison_value"))
FIELDS(OgtActivities, RepMsg(1, kOgtActivity, "activities"))
FIELDS(OgtActivity, Str(1, "name"), RepMsg(2, kRuntimeEntity, "data"))
FIELDS(Program, RepMsg(1, kRuntimeEntity, "instructions"),
       Msg(2, kOgtActivities, "ogt_activities"))
FIELDS(PropertyFilter, I32(1, "filter_id"), Str(2, "property_name"), Msg(3, kFilter, "filter"),
       Bool(4, "dynamic"), Bool(5, "sequence"), Bool(6, "session_scoped"))
FIELDS(PsmSetting, I32(1, "l_email_first_open"), I32(2, "l_phone_first_open"),
       I32(3, "max_sign_in_delay_days"))
FIELDS(Region, Str(1, "region_text_1"), Str(2, "region_text_2"))
FIELDS(ResultData, RepU64(1, "status"), RepU64(2, "results"),
       RepMsg(3, kDynamicFilterResultTimestamp, "dynamic_filter_timestamps"),
       RepMsg(4, kSequenceFilterResultTimestamp, "sequence_filter_timestamps"))
FIELDS(RuntimeEntity, Enum(1, "type"), RepMsg(2, kRuntimeEntity, "value"),
       Str(3, "function_name"), Str(4, "string_value"), Bool(5, "boolean_value"),
       Dbl(6, "number_value"))
FIELDS(SdkResponse, Str(1, "sdk_name"), Enum(2, "status"), Msg(3, kSnapshot, "snapshot"))
FIELDS(SequenceFilterResultTimestamp, I32(1, "filter_id"), RepI64(2, "eval_timestamps"))
FIELDS(Setting, Str(1, "name"), Str(2, "value"))
FIELDS(SkAdNetworkConversionValueRequest, I64(1, "library_version"), Str(2, "app_id"),
       Str(3, "app_instance_id"), Str(4, "skan_version"),
       I64(5, "evaluation_event_time_millis"), I64(6, "last_uploaded_event_timestamp_millis"))
FIELDS(SkAdNetworkConversionValueResponse, Enum(1, "status"), Str(2, "label"),
       I32(3, "fine_value"), Enum(4, "coarse_value"), Bool(5, "lock_window"),
       I64(6, "result_time_millis"), I64(7, "evaluation_event_time_millis"),
       I64(8, "update_backoff_millis"))
FIELDS(Snapshot, Str(1, "sdk_name"), RepMsg(2, kExperiment, "experiments"))
FIELDS(StringFilter, Enum(1, "match_type"), Str(2, "expression"), Bool(3, "case_sensitive"),
       RepStr(4, "expression_list"))
FIELDS(UserAttribute, I64(1, "set_timestamp_millis"), Str(2, "name"), Str(3, "string_value"),
       I64(4, "int_value"), Flt(5, "float_value"), Dbl(6, "double_value"))
#undef FIELDS

#define DEFINE(Name, CName)                                                              \
  const MessageDescriptor k##Name = {#Name,                                              \
                                     "VAZPB" #Name,                                      \
                                     &dazerezuzirure_##CName##_msg,                      \
                                     sizeof(dazerezuzirure_##CName),                     \
                                     k##Name##Fields,                                    \
                                     static_cast<int>(std::size(k##Name##Fields)),       \
                                     tagMap(k##Name##Fields),                            \
                                     tagOrder(k##Name##Fields),                          \
                                     kIndex##Name};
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
