#pragma once
// The per-message tables that drive the one message runtime: for every field
// id its wire tag, its NANOFieldType word, its name (used in the codec's
// error lines) and, for message fields, the element message's table; beside
// them the nanopb descriptor generated from measurement.proto and the size of
// the nanopb structure that mirrors it during one decode or encode call.

#include <array>
#include <cstddef>
#include <cstdint>

#include "measurement/proto/NanoTypes.h"

struct pb_msgdesc_s;

namespace nano {

struct MessageDescriptor;

struct FieldDescriptor {
  std::uint16_t tag;
  NANOFieldType type;
  const MessageDescriptor* message;  // element or nested message, else nullptr
  const char* name;
};

// Highest wire tag of any message; the tag-to-id map covers 0..kMaxTag.
inline constexpr int kMaxTag = 75;

// Repeated nested messages may nest this deep below the decoded message;
// deeper input is refused rather than risking the stack.
inline constexpr int kMaxNesting = 100;
// Program trees (syntax trees of event-editing programs) may nest this deep.
// A branch below it is cut: it decodes as one empty node, which no reader
// of a tree takes for a real one (the script runtime refuses it, and refuses
// trees deeper than its own limit, below this one, before it gets there). So
// an over-deep program fails on its own, and the message around it decodes.
inline constexpr int kMaxTreeNesting = 600;

struct MessageDescriptor {
  const char* name;       // "AppProperty": the record's and messageID's name
  const char* className;  // "VAZPBAppProperty"
  const pb_msgdesc_s* nanopb;
  std::size_t structSize;
  const FieldDescriptor* fields;
  int fieldCount;
  std::array<std::int8_t, kMaxTag + 1> idForTag;  // -1: no field id
  std::array<std::int8_t, 64> idsInTagOrder;      // the first fieldCount entries
  int index;                                      // position in allMessageDescriptors()
  bool programTree;                               // nests to kMaxTreeNesting, cut below

  int idOf(std::uint32_t tag) const { return tag <= kMaxTag ? idForTag[tag] : -1; }
};

// Every message table, in the order of the class list.
const MessageDescriptor* const* allMessageDescriptors();
int messageDescriptorCount();

}  // namespace nano
