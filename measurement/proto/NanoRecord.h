#pragma once
// The in-memory record of one message (internal to the message runtime).
//
// One allocation holds the record header and one 16-byte slot per field id.
// Scalars live in their slot, with a presence bit; a string or bytes value is
// a heap copy of its bytes plus a terminating zero (data != nullptr means
// present, also for the empty value); a singular message is its own record
// (nullptr when absent); a repeated field is an element array of exactly
// `count` entries: 8-byte scalar values, Bytes values or record pointers.
// A record owns everything below it; nothing is shared between records.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measurement/proto/MessageDescriptor.h"

struct MessageInfo {
  const nano::MessageDescriptor* descriptor;
  std::uint64_t present;  // presence bit per scalar field id
  // followed by descriptor->fieldCount slots
};

namespace nano {

struct Bytes {
  char* data;  // size + 1 bytes, zero-terminated; nullptr when absent
  std::uint32_t size;
};

struct Repeated {
  void* elements;          // std::uint64_t[], Bytes[] or MessageInfo*[]
  std::uint32_t count;     // elements in use
  std::uint32_t capacity;  // elements allocated
};

union Slot {
  std::uint64_t bits;  // bool, enum, int32, uint32 (low 32 bits), int64, uint64, float, double
  Bytes bytes;
  MessageInfo* message;
  Repeated repeated;
};
static_assert(sizeof(Slot) == 16);

inline NANOFieldType kindOf(NANOFieldType type) {
  return type & ~(NANOFieldTypeOptional | NANOFieldTypeRepeated);
}
inline bool isRepeated(NANOFieldType type) { return (type & NANOFieldTypeRepeated) != 0; }
inline bool isBytesKind(NANOFieldType kind) {
  return kind == NANOFieldTypeString || kind == NANOFieldTypeBytes;
}

// Record operations. All tolerate nullptr where it makes sense.
MessageInfo* newRecord(const MessageDescriptor& descriptor);  // nullptr when out of memory
void freeRecord(MessageInfo* record);
MessageInfo* copyRecord(const MessageInfo* source);  // deep; nullptr on failure
void clearField(MessageInfo* record, int fieldId);
const MessageDescriptor& descriptorOf(const MessageInfo* record);
Slot& slotOf(MessageInfo* record, int fieldId);
const Slot& slotOf(const MessageInfo* record, int fieldId);
bool hasScalar(const MessageInfo* record, int fieldId);
void setScalar(MessageInfo* record, int fieldId, std::uint64_t bits);
// Replaces a string or bytes value; false when out of memory (value unchanged).
bool setBytes(MessageInfo* record, int fieldId, const void* data, std::size_t size);
// Element array of `count` zeroed elements for a repeated field (cleared first).
bool allocateElements(MessageInfo* record, int fieldId, std::uint32_t count);

// Codec. decode prints its failures on standard output; encode answers
// false when a record cannot be encoded.
bool decode(const std::uint8_t* bytes, std::size_t length, MessageInfo* record);
bool encode(const MessageInfo* record, std::vector<std::uint8_t>& out);

}  // namespace nano
