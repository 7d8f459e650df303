#pragma once
// Bytes as hexadecimal text, and random bytes as a version-4 UUID. The one
// place that spells hexadecimal digits: digests, base16, percent escapes,
// UUIDs and data descriptions all go through it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

enum class HexCase { Lower, Upper };

// Two digits per byte, most significant first.
void appendHex(std::string& out, const void* bytes, std::size_t length, HexCase letters = HexCase::Lower);
std::string hexString(const void* bytes, std::size_t length, HexCase letters = HexCase::Lower);
std::string hexString(const Data& bytes, HexCase letters = HexCase::Lower);

enum class UUIDDashes { Dashed, Plain };

// Sixteen random bytes stamped as a version-4, variant-1 UUID: the
// 8-4-4-4-12 form, or the 32 digits alone. The caller brings the randomness
// (and decides what to do when none is to be had).
std::string uuidString(std::array<std::uint8_t, 16> random, HexCase letters,
                       UUIDDashes dashes = UUIDDashes::Dashed);

}  // namespace platform
