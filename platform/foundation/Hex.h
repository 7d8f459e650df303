#pragma once
// Bytes as hexadecimal text and back, and random bytes as a version-4 UUID.
// The one place that spells and reads hexadecimal digits: digests, base16,
// percent escapes, JSON's \u escapes, UUIDs, colours and data descriptions
// all go through it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

enum class HexCase { Lower, Upper };

// Two digits per byte, most significant first.
void appendHex(std::string& out, const void* bytes, std::size_t length, HexCase letters = HexCase::Lower);
std::string hexString(const void* bytes, std::size_t length, HexCase letters = HexCase::Lower);
std::string hexString(const Data& bytes, HexCase letters = HexCase::Lower);

// The value of one hexadecimal digit, 0-9, a-f or A-F; -1 for any other
// character (whatever the process locale).
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte, most significant first, in either case; none for an
// odd number of digits or any other character.
std::optional<Data> dataFromHex(std::string_view text);

enum class UUIDDashes { Dashed, Plain };

// Sixteen random bytes stamped as a version-4, variant-1 UUID: the
// 8-4-4-4-12 form, or the 32 digits alone. The caller brings the randomness
// (and decides what to do when none is to be had).
std::string uuidString(std::array<std::uint8_t, 16> random, HexCase letters,
                       UUIDDashes dashes = UUIDDashes::Dashed);

}  // namespace platform
