/*
 * Turns filter messages into readable text for log lines by walking the message descriptor.
 * VAZAudienceMessageDescription prints the fields that are present, in descriptor order, through
 * singularText for single fields and elementText for repeated ones. Both call it again for nested
 * messages, so the text nests as deeply as the message does. Byte fields appear only as a size,
 * and unreadable text as a placeholder, so a malformed message can still be described.
 */
#include "measurement/engine/audience/VAZAudienceFilterSupport.h"

#include <variant>

#include "measurement/proto/MessageDescriptor.h"
#include "platform/foundation/Json.h"

namespace measurement {

namespace {

std::string quotedText(std::string_view text) {
  auto literal = platform::json::quote(text);
  return literal ? *literal : "<not UTF-8>";
}

// Unsigned kinds need their own branch: the largest 64-bit unsigned value would print as -1 if
// read as signed.
std::string numberText(const NANONumber& number) {
  switch (number.kind()) {
    case NANONumber::Kind::Float:
    case NANONumber::Kind::Double: return platform::Value(number.doubleValue()).description();
    case NANONumber::Kind::UInt32:
    case NANONumber::Kind::UInt64: return std::to_string(number.unsignedLongLongValue());
    default: return std::to_string(number.longLongValue());
  }
}

// An element that holds none of the four kinds prints as "null".
std::string elementText(const NANOElement& element) {
  if (auto* number = std::get_if<NANONumber>(&element)) return numberText(*number);
  if (auto* text = std::get_if<std::string>(&element)) return quotedText(*text);
  if (auto* data = std::get_if<platform::Data>(&element)) return "<" + std::to_string(data->size()) + " bytes>";
  if (auto* message = std::get_if<NANOMessageBase>(&element)) return VAZAudienceMessageDescription(*message);
  return "null";
}

// A singular field that is present: the element it would be in a repeated
// field, so that both print alike.
std::string singularText(const NANOMessageBase& message, std::int32_t id, NANOFieldType type) {
  // The type is a set of bit flags, so each kind is tested with a mask and not by equality.
  if (type & NANOFieldTypeBool) return NANOGetBool(message, id) ? "true" : "false";
  if (type & (NANOFieldTypeEnum | NANOFieldTypeInt32)) return std::to_string(NANOGetInt32(message, id));
  // Unsigned fields are read through the signed getter and cast back, so a field holding
  // 4294967295 does not print as -1.
  if (type & NANOFieldTypeUInt32) return std::to_string(static_cast<std::uint32_t>(NANOGetInt32(message, id)));
  if (type & NANOFieldTypeInt64) return std::to_string(NANOGetInt64(message, id));
  if (type & NANOFieldTypeUInt64) return std::to_string(static_cast<std::uint64_t>(NANOGetInt64(message, id)));
  if (type & NANOFieldTypeFloat) return numberText(NANONumber(NANOGetFloat(message, id)));
  if (type & NANOFieldTypeDouble) return numberText(NANONumber(NANOGetDouble(message, id)));
  if (type & NANOFieldTypeString) {
    auto text = NANOGetString(message, id);
    return text ? quotedText(*text) : "<not UTF-8>";
  }
  if (type & NANOFieldTypeMessage) {
    auto nested = NANOGetMessage(message, id);
    return nested ? VAZAudienceMessageDescription(*nested) : "null";
  }
  // What remains after the tests above is treated as bytes; if none can be read the size is given
  // as 0.
  auto bytes = NANOGetBytes(message, id);
  return "<" + std::to_string(bytes ? bytes->size() : 0) + " bytes>";
}

}  // namespace

std::string VAZAudienceMessageDescription(const NANOMessageBase& message) {
  const nano::MessageDescriptor& descriptor = message.messageDescriptor();
  std::string out = std::string(descriptor.name) + "{";
  // Without message info no field is read and only the name with empty braces is returned.
  if (!message.messageInfo()) return out + "}";
  bool first = true;
  // The index serves both as the position in the descriptor and as the field id given to the
  // getters.
  for (std::int32_t id = 0; id < descriptor.fieldCount; ++id) {
    const nano::FieldDescriptor& field = descriptor.fields[id];
    std::string value;
    if (field.type & NANOFieldTypeRepeated) {
      auto elements = NANOGetArray(message, id);
      // An empty repeated field is left out like an absent one. Skipping before `first` is cleared
      // keeps a stray comma out of the text.
      if (!elements || elements->empty()) continue;
      value = "[";
      for (std::size_t i = 0; i < elements->size(); ++i) value += (i ? ", " : "") + elementText((*elements)[i]);
      value += "]";
    } else {
      if (!NANOHasField(message, id)) continue;
      value = singularText(message, id, field.type);
    }
    out += (first ? "" : ", ") + std::string(field.name) + ": " + value;
    first = false;
  }
  return out + "}";
}

void VAZAudienceLogFilter(std::int64_t code, std::string_view text, const NANOMessageBase& filter) {
  VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, code, text,
                 [&] { return VAZLogContexts{VAZAudienceMessageContext(filter)}; });
}

}  // namespace measurement
