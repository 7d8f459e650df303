// The table-driven message runtime: records (create, copy, clear, free) and
// the codec. Decoding runs nanopb over its generated descriptors; one nanopb
// structure mirrors a record for the length of one decode call: static
// storage (value and has-flag) for scalars and singular nested messages,
// callbacks for strings, bytes and every repeated field. The callbacks find
// their record through the callback argument and their field id through the
// record's tag map. Encoding walks the record by the same tables.

#include <pb_common.h>
#include <pb_decode.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "measurement/proto/NanoRecord.h"

static_assert(std::endian::native == std::endian::little,
              "scalar slots are copied to and from nanopb structures by their low bytes");

namespace nano {
namespace {

// A string or bytes value (each element of a repeated one too) may not be
// larger than this.
constexpr std::size_t kMaxValueSize = 1048576;
thread_local int tDecodeDepth = 0;

}  // namespace

// Bump allocation in chunks that grow from 256 bytes to 64 kB (larger ones
// would be mapped and unmapped by malloc for every tree).
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (head_) {
      Chunk* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  void* allocate(std::size_t n) {
    n = (n + 15) & ~std::size_t{15};
    if (!head_ || head_->size - head_->used < n) {
      const std::size_t size = n > next_ ? n : next_;
      auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + size));
      if (!chunk) return nullptr;
      *chunk = Chunk{head_, size, 0, 0};
      head_ = chunk;
      if (next_ < kMaxChunk) next_ *= 2;
    }
    void* p = reinterpret_cast<unsigned char*>(head_ + 1) + head_->used;
    head_->used += n;
    return p;
  }

 private:
  struct Chunk {
    Chunk* next;
    std::size_t size;
    std::size_t used;
    std::size_t padding;  // keeps the data after the header 16-byte aligned
  };
  static_assert(sizeof(Chunk) % 16 == 0);
  static constexpr std::size_t kMaxChunk = 64 * 1024;  // below malloc's mmap threshold

  Chunk* head_ = nullptr;
  std::size_t next_ = 256;
};

namespace {

// The arena of the tree being made on this thread, if any.
thread_local Arena* tArena = nullptr;

// Makes an arena current while one tree is made, unless one already is (a
// nested copy shares its tree's arena). The tree's root takes it over.
class ArenaScope {
 public:
  ArenaScope() : previous_(tArena) {
    if (!tArena) {
      owned_ = new (std::nothrow) Arena;
      tArena = owned_;
    }
  }
  ~ArenaScope() {
    tArena = previous_;
    delete owned_;
  }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

  // Hands the arena to the tree's root; nullptr for a nested tree.
  Arena* release() { return std::exchange(owned_, nullptr); }

 private:
  Arena* previous_;
  Arena* owned_ = nullptr;
};

void* allocateBlock(std::size_t n, std::uint32_t& inArena) {
  if (tArena) {
    inArena = 1;
    return tArena->allocate(n);
  }
  inArena = 0;
  return std::malloc(n);
}

void freeBytes(Bytes& b) {
  if (!b.inArena) std::free(b.data);
  b = Bytes{nullptr, 0, 0};
}

Slot* slots(MessageInfo* record) { return reinterpret_cast<Slot*>(record + 1); }
const Slot* slots(const MessageInfo* record) { return reinterpret_cast<const Slot*>(record + 1); }

std::size_t elementSize(NANOFieldType kind) {
  if (isBytesKind(kind)) return sizeof(Bytes);
  if (kind == NANOFieldTypeMessage) return sizeof(MessageInfo*);
  return sizeof(std::uint64_t);
}

// ---- Structure layouts ---------------------------------------------------------
//
// Where each field lives in the nanopb structure of its message, taken once
// from nanopb's own descriptors, so that a decode call touches the structure
// directly instead of walking the descriptor for every record.

struct FieldLayout {
  std::int8_t id;  // -1: a wire field without id
  bool callback;
  bool submessage;
  std::uint8_t dataSize;
  std::uint16_t dataOffset;
  std::uint16_t sizeOffset;  // the has-flag of a static field
};

struct MessageLayout {
  std::vector<FieldLayout> fields;  // in nanopb's order
};

std::vector<MessageLayout> computeLayouts() {
  std::vector<MessageLayout> layouts(static_cast<std::size_t>(messageDescriptorCount()));
  for (int m = 0; m < messageDescriptorCount(); ++m) {
    const MessageDescriptor& d = *allMessageDescriptors()[m];
    std::vector<unsigned char> structure(d.structSize);
    auto* base = structure.data();
    pb_field_iter_t it;
    if (!pb_field_iter_begin(&it, d.nanopb, base)) continue;
    do {
      FieldLayout f{};
      f.id = static_cast<std::int8_t>(d.idOf(it.tag));
      f.callback = PB_ATYPE(it.type) == PB_ATYPE_CALLBACK;
      f.submessage = PB_LTYPE_IS_SUBMSG(it.type);
      f.dataSize = static_cast<std::uint8_t>(it.data_size);
      f.dataOffset = static_cast<std::uint16_t>(static_cast<unsigned char*>(it.pData) - base);
      f.sizeOffset = it.pSize ? static_cast<std::uint16_t>(static_cast<unsigned char*>(it.pSize) - base) : 0;
      layouts[static_cast<std::size_t>(m)].fields.push_back(f);
    } while (pb_field_iter_next(&it));
  }
  return layouts;
}

const MessageLayout& layoutOf(const MessageDescriptor& d) {
  static const std::vector<MessageLayout> layouts = computeLayouts();
  return layouts[static_cast<std::size_t>(d.index)];
}

// The nanopb structure of one call: on the stack when small enough.
class StructBuffer {
 public:
  explicit StructBuffer(std::size_t size) {
    if (size <= sizeof(small_)) {
      std::memset(small_, 0, size);
      p_ = small_;
    } else {
      p_ = std::calloc(1, size);
    }
  }
  ~StructBuffer() {
    if (p_ != small_) std::free(p_);
  }
  StructBuffer(const StructBuffer&) = delete;
  StructBuffer& operator=(const StructBuffer&) = delete;
  unsigned char* get() const { return static_cast<unsigned char*>(p_); }

 private:
  alignas(std::max_align_t) unsigned char small_[768];
  void* p_;
};

// ---- Decoding ------------------------------------------------------------------

bool readBytes(pb_istream_t* stream, Bytes& out) {
  std::size_t n = stream->bytes_left;
  if (n > kMaxValueSize) {
    std::printf("Unable to process proto stream. Buffer is too big. %zu > %d", n,
                static_cast<int>(kMaxValueSize));
    return false;
  }
  std::uint32_t inArena = 0;
  char* data = static_cast<char*>(allocateBlock(n + 1, inArena));
  if (!data) return false;
  Bytes value{data, static_cast<std::uint32_t>(n), inArena};
  if (!pb_read(stream, reinterpret_cast<pb_byte_t*>(data), n)) {
    freeBytes(value);
    return false;
  }
  data[n] = '\0';
  out = value;
  return true;
}

bool decodeInto(const std::uint8_t* bytes, std::size_t length, MessageInfo* record);

// A singular string or bytes value. The first occurrence in the input wins.
bool decodeSingularBytes(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  auto* record = static_cast<MessageInfo*>(*arg);
  int id = record ? record->descriptor->idOf(field->tag) : -1;
  if (id < 0) return false;
  Bytes& value = slots(record)[id].bytes;
  if (value.data) return pb_read(stream, nullptr, stream->bytes_left);
  return readBytes(stream, value);
}

// Room for one more element; arrays grow geometrically while decoding.
void* nextElement(Repeated& r, NANOFieldType kind) {
  const std::size_t size = elementSize(kind);
  if (r.count == r.capacity) {
    if (r.capacity >= (std::uint32_t{1} << 30)) return nullptr;
    std::uint32_t capacity = r.capacity ? r.capacity * 2 : 4;
    std::uint32_t inArena = 0;
    void* grown = allocateBlock(capacity * size, inArena);
    if (!grown) return nullptr;
    if (r.count) std::memcpy(grown, r.elements, r.count * size);
    std::memset(static_cast<char*>(grown) + r.count * size, 0, (capacity - r.count) * size);
    if (!r.inArena) std::free(r.elements);
    r.elements = grown;
    r.capacity = capacity;
    r.inArena = inArena;
  }
  return static_cast<char*>(r.elements) + size * r.count++;
}

// One element of a repeated field, appended in input order.
bool decodeRepeated(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  auto* record = static_cast<MessageInfo*>(*arg);
  int id = record ? record->descriptor->idOf(field->tag) : -1;
  if (id < 0) return false;
  const FieldDescriptor& fd = record->descriptor->fields[id];
  Repeated& r = slots(record)[id].repeated;
  const NANOFieldType kind = kindOf(fd.type);

  if (isBytesKind(kind)) {
    auto* element = static_cast<Bytes*>(nextElement(r, kind));
    return element && readBytes(stream, *element);
  }
  if (kind == NANOFieldTypeMessage) {
    const std::size_t n = stream->bytes_left;
    const MessageDescriptor& element = *fd.message;
    if (!element.programTree && tDecodeDepth >= kMaxNesting) {
      std::printf("<ERROR> %s decoder failed: Nesting is deeper than %d levels\n", element.name, kMaxNesting);
      return false;
    }
    auto* slot = static_cast<MessageInfo**>(nextElement(r, kind));
    if (!slot) return false;
    *slot = newRecord(element);
    if (!*slot) {
      std::printf("<ERROR> %s decoder failed: Unable to initialize MessageInfo\n", element.name);
      return false;
    }
    // A program branch too deep to decode is kept as one empty node.
    if (tDecodeDepth >= kMaxTreeNesting) return pb_read(stream, nullptr, n);
    // Buffer streams keep their read position in `state`: decode the element
    // in place, then step over it.
    static const auto bufferRead = pb_istream_from_buffer(nullptr, 0).callback;
    bool ok;
    ++tDecodeDepth;
    if (stream->callback == bufferRead) {
      ok = decodeInto(static_cast<const std::uint8_t*>(stream->state), n, *slot) && pb_read(stream, nullptr, n);
    } else {
      std::vector<std::uint8_t> copy(n);
      ok = pb_read(stream, copy.data(), n) && decodeInto(copy.data(), n, *slot);
    }
    --tDecodeDepth;
    if (!ok) {
      std::printf("<ERROR> %s decoder failed: Unable to decode repeated %s\n", element.name, element.name);
      return false;
    }
    return true;
  }

  // nanopb hands an empty packed run over once, with nothing in it.
  if (stream->bytes_left == 0) return true;
  std::uint64_t value = 0;
  if (kind == NANOFieldTypeFloat) {
    std::uint32_t v32 = 0;
    if (!pb_decode_fixed32(stream, &v32)) return false;
    value = v32;
  } else if (kind == NANOFieldTypeDouble) {
    if (!pb_decode_fixed64(stream, &value)) return false;
  } else if (!pb_decode_varint(stream, &value)) {
    return false;
  }
  if (kind == NANOFieldTypeBool) value = value != 0;
  auto* element = static_cast<std::uint64_t*>(nextElement(r, kind));
  if (!element) return false;
  *element = value;
  return true;
}

// Points the structure's callbacks at the record; makes the records of
// singular nested messages (kept only when the input has them).
bool setDecoders(MessageInfo* record, unsigned char* structure) {
  const MessageDescriptor& d = *record->descriptor;
  for (const FieldLayout& f : layoutOf(d).fields) {
    if (f.id < 0) continue;  // a wire field without id: skipped on input
    if (f.callback) {
      auto* cb = reinterpret_cast<pb_callback_t*>(structure + f.dataOffset);
      cb->funcs.decode = isRepeated(d.fields[f.id].type) ? &decodeRepeated : &decodeSingularBytes;
      cb->arg = record;
    } else if (f.submessage) {
      Slot& slot = slots(record)[f.id];
      if (!slot.message) slot.message = newRecord(*d.fields[f.id].message);
      if (!slot.message || !setDecoders(slot.message, structure + f.dataOffset)) return false;
    }
  }
  return true;
}

// Moves the static values of the structure into the record.
void populate(MessageInfo* record, const unsigned char* structure) {
  const MessageDescriptor& d = *record->descriptor;
  for (const FieldLayout& f : layoutOf(d).fields) {
    if (f.id < 0 || f.callback) continue;
    const bool has = structure[f.sizeOffset] != 0;
    Slot& slot = slots(record)[f.id];
    if (f.submessage) {
      if (has && slot.message) {
        populate(slot.message, structure + f.dataOffset);
      } else {
        freeRecord(slot.message);
        slot.message = nullptr;
      }
    } else if (has) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, structure + f.dataOffset, f.dataSize);
      setScalar(record, f.id, bits);
    }
  }
}

// One pass of nanopb over the bytes: scalars and singular nested messages land
// in the structure, strings and repeated fields go straight to the record.
bool decodeInto(const std::uint8_t* bytes, std::size_t length, MessageInfo* record) {
  const MessageDescriptor& d = *record->descriptor;
  StructBuffer buffer(d.structSize);
  if (!buffer.get() || !setDecoders(record, buffer.get())) {
    std::printf("<ERROR> %s decoder failed: Unable to set decoders\n", d.name);
    return false;
  }
  pb_istream_t stream = pb_istream_from_buffer(bytes, length);
  if (!pb_decode_ex(&stream, d.nanopb, buffer.get(), PB_DECODE_NOINIT)) {
    std::printf("<ERROR> %s decoder failed: %s\n", d.name, PB_GET_ERROR(&stream));
    return false;
  }
  populate(record, buffer.get());
  return true;
}

// ---- Encoding ------------------------------------------------------------------
//
// Two passes over the record, in tag order: the first sizes every nested
// message (kept, in visiting order, for the second), the second writes into a
// buffer of the exact size. Every repeated element goes under its own tag.

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

WireType wireTypeOf(NANOFieldType kind) {
  switch (kind) {
    case NANOFieldTypeDouble: return kFixed64;
    case NANOFieldTypeFloat: return kFixed32;
    case NANOFieldTypeString:
    case NANOFieldTypeBytes:
    case NANOFieldTypeMessage: return kLengthDelimited;
    default: return kVarint;
  }
}

// The varint a scalar of this kind travels as.
std::uint64_t varintOf(NANOFieldType kind, std::uint64_t bits) {
  switch (kind) {
    case NANOFieldTypeBool: return bits != 0;
    case NANOFieldTypeInt32:  // sign-extended to 64 bits
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(bits)));
    case NANOFieldTypeEnum:
    case NANOFieldTypeUInt32: return static_cast<std::uint32_t>(bits);
    default: return bits;
  }
}

std::size_t varintSize(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::size_t scalarSize(NANOFieldType kind, std::uint64_t bits) {
  switch (wireTypeOf(kind)) {
    case kFixed64: return 8;
    case kFixed32: return 4;
    default: return varintSize(varintOf(kind, bits));
  }
}

class Sizer {
 public:
  std::vector<std::size_t> sizes;  // nested messages in visiting order

  std::size_t sizeOf(const MessageInfo* record) {
    const MessageDescriptor& d = *record->descriptor;
    std::size_t total = 0;
    for (int k = 0; k < d.fieldCount; ++k) {
      const int id = d.idsInTagOrder[static_cast<std::size_t>(k)];
      const FieldDescriptor& fd = d.fields[id];
      const NANOFieldType kind = kindOf(fd.type);
      const Slot& slot = slots(record)[id];
      const std::size_t tagSize = varintSize(std::uint64_t{fd.tag} << 3);
      if (isRepeated(fd.type)) {
        const Repeated& r = slot.repeated;
        for (std::uint32_t i = 0; i < r.count; ++i) {
          total += tagSize;
          if (isBytesKind(kind)) {
            const Bytes& b = static_cast<const Bytes*>(r.elements)[i];
            total += varintSize(b.size) + b.size;
          } else if (kind == NANOFieldTypeMessage) {
            total += nested(static_cast<MessageInfo* const*>(r.elements)[i]);
          } else {
            total += scalarSize(kind, static_cast<const std::uint64_t*>(r.elements)[i]);
          }
        }
      } else if (isBytesKind(kind)) {
        if (slot.bytes.data) total += tagSize + varintSize(slot.bytes.size) + slot.bytes.size;
      } else if (kind == NANOFieldTypeMessage) {
        if (slot.message) total += tagSize + nested(slot.message);
      } else if (hasScalar(record, id)) {
        total += tagSize + scalarSize(kind, slot.bits);
      }
    }
    return total;
  }

 private:
  std::size_t nested(const MessageInfo* record) {
    const std::size_t index = sizes.size();
    sizes.push_back(0);
    const std::size_t size = record ? sizeOf(record) : 0;
    sizes[index] = size;
    return varintSize(size) + size;
  }
};

class Writer {
 public:
  Writer(std::uint8_t* out, const std::vector<std::size_t>& sizes) : p_(out), sizes_(sizes) {}

  void write(const MessageInfo* record) {
    const MessageDescriptor& d = *record->descriptor;
    for (int k = 0; k < d.fieldCount; ++k) {
      const int id = d.idsInTagOrder[static_cast<std::size_t>(k)];
      const FieldDescriptor& fd = d.fields[id];
      const NANOFieldType kind = kindOf(fd.type);
      const Slot& slot = slots(record)[id];
      const std::uint64_t tag = (std::uint64_t{fd.tag} << 3) | wireTypeOf(kind);
      if (isRepeated(fd.type)) {
        const Repeated& r = slot.repeated;
        for (std::uint32_t i = 0; i < r.count; ++i) {
          varint(tag);
          if (isBytesKind(kind)) {
            bytes(static_cast<const Bytes*>(r.elements)[i]);
          } else if (kind == NANOFieldTypeMessage) {
            nested(static_cast<MessageInfo* const*>(r.elements)[i]);
          } else {
            scalar(kind, static_cast<const std::uint64_t*>(r.elements)[i]);
          }
        }
      } else if (isBytesKind(kind)) {
        if (slot.bytes.data) {
          varint(tag);
          bytes(slot.bytes);
        }
      } else if (kind == NANOFieldTypeMessage) {
        if (slot.message) {
          varint(tag);
          nested(slot.message);
        }
      } else if (hasScalar(record, id)) {
        varint(tag);
        scalar(kind, slot.bits);
      }
    }
  }

  std::uint8_t* end() const { return p_; }

 private:
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      *p_++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<std::uint8_t>(v);
  }
  void bytes(const Bytes& b) {
    varint(b.size);
    if (b.size) std::memcpy(p_, b.data, b.size);
    p_ += b.size;
  }
  void scalar(NANOFieldType kind, std::uint64_t bits) {
    switch (wireTypeOf(kind)) {
      case kFixed64: std::memcpy(p_, &bits, 8); p_ += 8; break;
      case kFixed32: std::memcpy(p_, &bits, 4); p_ += 4; break;
      default: varint(varintOf(kind, bits)); break;
    }
  }
  void nested(const MessageInfo* record) {
    varint(sizes_[next_++]);
    if (record) write(record);
  }

  std::uint8_t* p_;
  const std::vector<std::size_t>& sizes_;
  std::size_t next_ = 0;
};

void freeElements(NANOFieldType kind, Repeated& r) {
  if (r.elements) {
    if (isBytesKind(kind)) {
      auto* values = static_cast<Bytes*>(r.elements);
      for (std::uint32_t i = 0; i < r.count; ++i) freeBytes(values[i]);
    } else if (kind == NANOFieldTypeMessage) {
      auto* values = static_cast<MessageInfo**>(r.elements);
      for (std::uint32_t i = 0; i < r.count; ++i) freeRecord(values[i]);
    }
    if (!r.inArena) std::free(r.elements);
  }
  r.elements = nullptr;
  r.count = 0;
  r.capacity = 0;
  r.inArena = 0;
}

}  // namespace

// ---- Records ----------------------------------------------------------------

MessageInfo* newRecord(const MessageDescriptor& descriptor) {
  const std::size_t size = sizeof(MessageInfo) + sizeof(Slot) * static_cast<std::size_t>(descriptor.fieldCount);
  std::uint32_t inArena = 0;
  auto* record = static_cast<MessageInfo*>(allocateBlock(size, inArena));
  if (!record) return nullptr;
  std::memset(static_cast<void*>(record), 0, size);
  record->descriptor = &descriptor;
  if (inArena) record->present = kInArenaBit;
  return record;
}

Slot& slotOf(MessageInfo* record, int fieldId) { return slots(record)[fieldId]; }
const Slot& slotOf(const MessageInfo* record, int fieldId) { return slots(record)[fieldId]; }

bool hasScalar(const MessageInfo* record, int fieldId) {
  return (record->present >> fieldId) & 1u;
}

void setScalar(MessageInfo* record, int fieldId, std::uint64_t bits) {
  slots(record)[fieldId].bits = bits;
  record->present |= std::uint64_t{1} << fieldId;
}

bool setBytes(MessageInfo* record, int fieldId, const void* data, std::size_t size) {
  std::uint32_t inArena = 0;
  char* copy = static_cast<char*>(allocateBlock(size + 1, inArena));
  if (!copy) return false;
  if (size) std::memcpy(copy, data, size);
  copy[size] = '\0';
  Bytes& value = slots(record)[fieldId].bytes;
  freeBytes(value);
  value = Bytes{copy, static_cast<std::uint32_t>(size), inArena};
  return true;
}

bool allocateElements(MessageInfo* record, int fieldId, std::uint32_t count) {
  clearField(record, fieldId);
  if (count == 0) return true;
  if (count >= (std::uint32_t{1} << 30)) return false;
  Repeated& r = slots(record)[fieldId].repeated;
  const std::size_t size = count * elementSize(kindOf(record->descriptor->fields[fieldId].type));
  std::uint32_t inArena = 0;
  r.elements = allocateBlock(size, inArena);
  if (!r.elements) return false;
  std::memset(r.elements, 0, size);
  r.count = count;
  r.capacity = count;
  r.inArena = inArena;
  return true;
}

void clearField(MessageInfo* record, int fieldId) {
  if (!record || fieldId < 0 || fieldId >= record->descriptor->fieldCount) return;
  const FieldDescriptor& fd = record->descriptor->fields[fieldId];
  Slot& slot = slots(record)[fieldId];
  const NANOFieldType kind = kindOf(fd.type);
  if (isRepeated(fd.type)) {
    freeElements(kind, slot.repeated);
  } else if (isBytesKind(kind)) {
    freeBytes(slot.bytes);
  } else if (kind == NANOFieldTypeMessage) {
    freeRecord(slot.message);
    slot.message = nullptr;
  } else {
    slot.bits = 0;
    record->present &= ~(std::uint64_t{1} << fieldId);
  }
}

void freeRecord(MessageInfo* record) {
  if (!record) return;
  // A part of an arena tree goes with the arena, as a whole.
  if ((record->present & kInArenaBit) && !record->arena) return;
  for (int id = 0; id < record->descriptor->fieldCount; ++id) clearField(record, id);
  if (record->arena) {
    delete record->arena;  // the record itself lives in it
  } else {
    std::free(record);
  }
}

namespace {

bool copyFields(const MessageInfo* source, MessageInfo* copy);

MessageInfo* copyTree(const MessageInfo* source) {
  MessageInfo* copy = newRecord(*source->descriptor);
  if (!copy) return nullptr;
  if (!copyFields(source, copy)) {
    freeRecord(copy);
    return nullptr;
  }
  return copy;
}

bool copyFields(const MessageInfo* source, MessageInfo* copy) {
  const MessageDescriptor& d = *source->descriptor;
  copy->present = (source->present & ~kInArenaBit) | (copy->present & kInArenaBit);
  for (int id = 0; id < d.fieldCount; ++id) {
    const FieldDescriptor& fd = d.fields[id];
    const NANOFieldType kind = kindOf(fd.type);
    const Slot& from = slots(source)[id];
    Slot& to = slots(copy)[id];
    if (isRepeated(fd.type)) {
      const Repeated& r = from.repeated;
      if (r.count == 0) continue;
      if (!allocateElements(copy, id, r.count)) return false;
      for (std::uint32_t i = 0; i < r.count; ++i) {
        if (isBytesKind(kind)) {
          const Bytes& b = static_cast<const Bytes*>(r.elements)[i];
          Bytes& out = static_cast<Bytes*>(to.repeated.elements)[i];
          if (!b.data) continue;
          out.data = static_cast<char*>(allocateBlock(b.size + 1, out.inArena));
          if (!out.data) return false;
          std::memcpy(out.data, b.data, b.size + 1);
          out.size = b.size;
        } else if (kind == NANOFieldTypeMessage) {
          const MessageInfo* element = static_cast<MessageInfo* const*>(r.elements)[i];
          if (!element) continue;
          MessageInfo* c = copyTree(element);
          static_cast<MessageInfo**>(to.repeated.elements)[i] = c;
          if (!c) return false;
        } else {
          static_cast<std::uint64_t*>(to.repeated.elements)[i] = static_cast<const std::uint64_t*>(r.elements)[i];
        }
      }
    } else if (isBytesKind(kind)) {
      if (from.bytes.data && !setBytes(copy, id, from.bytes.data, from.bytes.size)) return false;
    } else if (kind == NANOFieldTypeMessage) {
      if (from.message) {
        to.message = copyTree(from.message);
        if (!to.message) return false;
      }
    } else {
      to.bits = from.bits;
    }
  }
  return true;
}

}  // namespace

MessageInfo* copyRecord(const MessageInfo* source) {
  if (!source) return nullptr;
  ArenaScope scope;
  MessageInfo* copy = newRecord(*source->descriptor);
  if (!copy) return nullptr;
  copy->arena = scope.release();
  if (!copyFields(source, copy)) {
    freeRecord(copy);
    return nullptr;
  }
  return copy;
}

// ---- Codec entry points ------------------------------------------------------

MessageInfo* decode(const MessageDescriptor& descriptor, const std::uint8_t* bytes, std::size_t length) {
  ArenaScope scope;
  MessageInfo* record = newRecord(descriptor);
  if (!record) return nullptr;
  record->arena = scope.release();
  tDecodeDepth = 0;
  if (!decodeInto(bytes, length, record)) {
    freeRecord(record);
    return nullptr;
  }
  return record;
}

bool encode(const MessageInfo* record, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!record) return false;
  Sizer sizer;
  const std::size_t size = sizer.sizeOf(record);
  out.resize(size);
  Writer writer(out.data(), sizer.sizes);
  writer.write(record);
  if (static_cast<std::size_t>(writer.end() - out.data()) != size) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace nano
