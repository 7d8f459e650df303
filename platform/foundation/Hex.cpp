/*
 * Turns bytes into hexadecimal digits and back, and lays out UUIDs with the same digit writer.
 * Each byte is split into its high and low four bits, which index a table of digits; reading
 * reverses this.
 */
#include "platform/foundation/Hex.h"

namespace platform {

void appendHex(std::string& out, const void* bytes, std::size_t length, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  out.reserve(out.size() + length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0x0f]);
  }
}

std::string hexString(const void* bytes, std::size_t length, HexCase letters) {
  std::string out;
  appendHex(out, bytes, length, letters);
  return out;
}

std::string hexString(const Data& bytes, HexCase letters) { return hexString(bytes.data(), bytes.size(), letters); }

// Empty text gives empty Data, not nullopt. The text 1f gives 1 * 16 + 15 = 31.
std::optional<Data> dataFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Data out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigitValue(text[i]);
    const int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

std::string uuidString(std::array<std::uint8_t, 16> random, HexCase letters, UUIDDashes dashes) {
  // Only the top bits are overwritten and the rest stay random: 0xab in byte 6 becomes 0x4b, 0xff
  // in byte 8 becomes 0xbf.
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);  // version 4
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);  // variant 1
  std::string out;
  out.reserve(36);
  // Groups of 4, 2, 2, 2 and 6 bytes.
  static constexpr std::size_t kGroupEnds[] = {4, 6, 8, 10, 16};
  std::size_t at = 0;
  // The ends are exclusive, so the first group is bytes 0 to 3 and gets no dash before it.
  for (std::size_t end : kGroupEnds) {
    if (at != 0 && dashes == UUIDDashes::Dashed) out.push_back('-');
    appendHex(out, random.data() + at, end - at, letters);
    at = end;
  }
  return out;
}

}  // namespace platform
