/*
 * Decodes an upload body and writes it as indented text. The body is checked for size, inflated if
 * it is gzip'd, parsed as a measurement batch, then walked field by field with the message's own
 * descriptor, so no field name is spelled out here. describeMessage and describeElement call each
 * other for nested messages, adding two spaces per level and appending to one shared output
 * string. Each failure before the walk returns a single "not decoded" line instead.
 */
#include "app/collector/UploadPrinter.h"

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "measurement/proto/MessageDescriptor.h"
#include "measurement/proto/NanoMessage.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Json.h"

namespace collector {
namespace {

std::string quoted(const std::string& text) {
  auto q = platform::json::quote(text);
  if (q) return *q;
  // Not UTF-8: the bytes in hex, so nothing is lost.
  return "0x" + platform::hexString(text.data(), text.size());
}

// The size comes first, then the hex: the bytes 1 and 2 give "<2 bytes 0102>", and empty data
// gives "<0 bytes>" with no trailing space.
std::string bytesText(const platform::Data& data) {
  return "<" + std::to_string(data.size()) + " bytes" + (data.empty() ? "" : " " + platform::hexString(data)) + ">";
}

// The type is a set of flags, so each kind is tested with a mask; a repeated field carries another
// flag and would fail an equality test. What matches no test, enums included, prints as a signed
// integer.
std::string numberText(NANOFieldType type, const NANONumber& n) {
  if (type & NANOFieldTypeBool) return n.longLongValue() ? "true" : "false";
  if (type & (NANOFieldTypeUInt32 | NANOFieldTypeUInt64)) return std::to_string(n.unsignedLongLongValue());
  if (type & (NANOFieldTypeFloat | NANOFieldTypeDouble)) {
    // As many digits as the type holds, so the text reads back exactly.
    char b[40];
    std::snprintf(b, sizeof b, (type & NANOFieldTypeFloat) ? "%.9g" : "%.17g", n.doubleValue());
    return b;
  }
  return std::to_string(n.longLongValue());
}

// Declared ahead because describeElement needs it for nested messages while its definition needs
// describeElement.
void describeMessage(const NANOMessageBase& message, const std::string& indent, std::string& out);

void describeElement(const nano::FieldDescriptor& field, const NANOElement& element, const std::string& indent,
                     std::string& out) {
  const std::string head = indent + field.name;
  if (const auto* m = std::get_if<NANOMessageBase>(&element)) {
    out += head + " {\n";
    describeMessage(*m, indent + "  ", out);
    out += indent + "}\n";
  } else if (const auto* n = std::get_if<NANONumber>(&element)) {
    out += head + ": " + numberText(field.type, *n) + "\n";
  } else if (const auto* s = std::get_if<std::string>(&element)) {
    out += head + ": " + quoted(*s) + "\n";
  } else if (const auto* d = std::get_if<platform::Data>(&element)) {
    out += head + ": " + bytesText(*d) + "\n";
  }
}

void describeMessage(const NANOMessageBase& message, const std::string& indent, std::string& out) {
  const nano::MessageDescriptor& descriptor = message.messageDescriptor();
  for (int id = 0; id < descriptor.fieldCount; ++id) {
    const nano::FieldDescriptor& field = descriptor.fields[id];
    // Repeated fields are handled before the presence test and the single-value getters, which are
    // for the other fields. Each element gets its own entry under the same field name, and an
    // absent or empty array prints nothing.
    if (field.type & NANOFieldTypeRepeated) {
      if (auto elements = NANOGetArray(message, id))
        for (const auto& element : *elements) describeElement(field, element, indent, out);
      continue;
    }
    // Presence is asked for explicitly, so a field set to 0 or false is still printed while an
    // unset one is left out.
    if (!NANOHasField(message, id)) continue;
    const std::string head = indent + field.name + ": ";
    const NANOFieldType t = field.type;
    if (t & NANOFieldTypeMessage) {
      // Wrapping the message as an element reuses the brace layout of repeated messages, so both
      // look alike.
      if (auto nested = NANOGetMessage(message, id)) describeElement(field, NANOElement(std::move(*nested)), indent, out);
    } else if (t & NANOFieldTypeString) {
      out += head + quoted(NANOGetString(message, id).value_or("")) + "\n";
    } else if (t & NANOFieldTypeBytes) {
      out += head + bytesText(NANOGetBytes(message, id).value_or(platform::Data{})) + "\n";
    } else if (t & NANOFieldTypeBool) {
      out += head + (NANOGetBool(message, id) ? "true" : "false") + "\n";
    } else if (t & NANOFieldTypeUInt32) {
      // The getter is signed, so the value is cast back before printing: 4294967295 arrives as -1
      // and would otherwise print that way. The 64-bit case below does the same.
      out += head + std::to_string(static_cast<std::uint32_t>(NANOGetInt32(message, id))) + "\n";
    } else if (t & (NANOFieldTypeInt32 | NANOFieldTypeEnum)) {
      out += head + std::to_string(NANOGetInt32(message, id)) + "\n";
    } else if (t & NANOFieldTypeUInt64) {
      out += head + std::to_string(static_cast<std::uint64_t>(NANOGetInt64(message, id))) + "\n";
    } else if (t & NANOFieldTypeInt64) {
      out += head + std::to_string(NANOGetInt64(message, id)) + "\n";
    } else if (t & NANOFieldTypeFloat) {
      // Widening to double is exact, and the float flag still selects nine digits: 0.1f prints as
      // 0.100000001, not 0.10000000149011612.
      out += head + numberText(NANOFieldTypeFloat, NANONumber(static_cast<double>(NANOGetFloat(message, id)))) + "\n";
    } else if (t & NANOFieldTypeDouble) {
      out += head + numberText(NANOFieldTypeDouble, NANONumber(NANOGetDouble(message, id))) + "\n";
    }
  }
}

}  // namespace

std::string describeUpload(const platform::Data& body) {
  if (body.size() > kMaxUploadBytes)
    return "not decoded: " + std::to_string(body.size()) + " bytes is more than an upload may hold\n";
  platform::Data bytes = body;
  // These two bytes open every gzip stream; a body without them is parsed as it is. The size test
  // comes first so that a shorter body is not read past its end.
  if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
    auto inflated = measurement::gul_dataByInflatingGzippedData(bytes);
    if (!inflated) return "not decoded: the gzip'd body does not inflate\n";
    // The limit is applied again because a body well under it when compressed can exceed it once
    // inflated.
    if (inflated.value().size() > kMaxUploadBytes) return "not decoded: the body inflates beyond the upload limit\n";
    bytes = std::move(inflated.value());
  }
  auto batch = VAZPBMeasurementBatch::initWithBuffer(bytes);
  if (!batch) return "not decoded: " + std::to_string(bytes.size()) + " bytes are not a measurement batch\n";
  std::string out = "MeasurementBatch {\n";
  describeMessage(*batch, "  ", out);
  return out + "}\n";
}

}  // namespace collector
