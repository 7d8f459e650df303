#pragma once
// The in-memory record of one message (internal to the message runtime).
//
// One allocation holds the record header and one 16-byte slot per field id.
// Scalars live in their slot, with a presence bit; a string or bytes value is
// a copy of its bytes plus a terminating zero (data != nullptr means present,
// also for the empty value); a singular message is its own record (nullptr
// when absent); a repeated field is an element array whose first `count`
// entries are 8-byte scalar values, Bytes values or record pointers.
// A record owns everything below it; nothing is shared between records.
//
// A tree made in one go (decoded, or deep-copied) is carved out of one arena
// that its root owns: one allocation per few kilobytes instead of one per
// value, and the tree's parts lie together in memory. Parts of such a tree
// are never released one by one (only the handle's own record is ever changed,
// and what it replaces is released by its flag); the root releases the arena.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "measurement/proto/MessageDescriptor.h"

namespace nano {
class Arena;
}

struct MessageInfo {
  const nano::MessageDescriptor* descriptor;
  std::uint64_t present;  // presence bit per scalar field id; kInArenaBit
  nano::Arena* arena;     // the arena this record owns, released with it
  // followed by descriptor->fieldCount slots
};

namespace nano {

// Set in `present` for a record that lives in an arena it does not own.
inline constexpr std::uint64_t kInArenaBit = std::uint64_t{1} << 63;

struct Bytes {
  char* data;  // size + 1 bytes, zero-terminated; nullptr when absent
  std::uint32_t size;
  std::uint32_t inArena;  // data lives in an arena: never freed on its own
};

struct Repeated {
  void* elements;  // std::uint64_t[], Bytes[] or MessageInfo*[]
  std::uint32_t count;  // elements in use
  std::uint32_t capacity : 31;  // elements allocated
  std::uint32_t inArena : 1;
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
Slot& slotOf(MessageInfo* record, int fieldId);
const Slot& slotOf(const MessageInfo* record, int fieldId);
bool hasScalar(const MessageInfo* record, int fieldId);
void setScalar(MessageInfo* record, int fieldId, std::uint64_t bits);
// Replaces a string or bytes value; false when out of memory (value unchanged).
bool setBytes(MessageInfo* record, int fieldId, const void* data, std::size_t size);
// Element array of `count` zeroed elements for a repeated field (cleared first).
bool allocateElements(MessageInfo* record, int fieldId, std::uint32_t count);

// Codec. decode prints its failures on standard output and answers nullptr;
// encode answers false when a record cannot be encoded.
MessageInfo* decode(const MessageDescriptor& descriptor, const std::uint8_t* bytes, std::size_t length);
bool encode(const MessageInfo* record, std::vector<std::uint8_t>& out);

}  // namespace nano
