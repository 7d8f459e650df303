/*
 * Single-bit constants that combine with OR into a field's type word, so that label and kind can
 * be tested apart with a mask. A repeated int64 field, for instance, is 0x8 | 0x200 = 0x208, and
 * masking that with 0x8 gives the label whatever the kind.
 */
#pragma once
// The per-field type word of the measurement messages: one label bit and one
// kind bit.

#include <cstdint>

using NANOFieldType = std::int32_t;

inline constexpr NANOFieldType NANOFieldTypeOptional = 0x2;
inline constexpr NANOFieldType NANOFieldTypeRepeated = 0x8;
inline constexpr NANOFieldType NANOFieldTypeBool = 0x20;
inline constexpr NANOFieldType NANOFieldTypeEnum = 0x40;
inline constexpr NANOFieldType NANOFieldTypeInt32 = 0x80;
inline constexpr NANOFieldType NANOFieldTypeUInt32 = 0x100;
inline constexpr NANOFieldType NANOFieldTypeInt64 = 0x200;
inline constexpr NANOFieldType NANOFieldTypeUInt64 = 0x400;
inline constexpr NANOFieldType NANOFieldTypeFloat = 0x800;
inline constexpr NANOFieldType NANOFieldTypeDouble = 0x1000;
inline constexpr NANOFieldType NANOFieldTypeString = 0x2000;
inline constexpr NANOFieldType NANOFieldTypeMessage = 0x4000;
inline constexpr NANOFieldType NANOFieldTypeBytes = 0x8000;
