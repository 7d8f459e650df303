// The table-driven message runtime: records (create, copy, clear, free) and
// the codec over nanopb. One nanopb structure mirrors a record for the length
// of one decode or encode call: static storage (value and has-flag) for
// scalars and singular nested messages, callbacks for strings, bytes and every
// repeated field. The callbacks find their record through the callback
// argument and their field id through the record's tag map.

#include <pb_common.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "measurement/proto/NanoRecord.h"

static_assert(std::endian::native == std::endian::little,
              "scalar slots are copied to and from nanopb structures by their low bytes");

namespace nano {
namespace {

// A string or bytes value (each element of a repeated one too) may not be
// larger than this.
constexpr std::size_t kMaxValueSize = 1048576;
// Repeated nested messages may nest this deep below the decoded message;
// deeper input is refused rather than risking the stack.
constexpr int kMaxDepth = 100;

thread_local int tDecodeDepth = 0;

Slot* slots(MessageInfo* record) { return reinterpret_cast<Slot*>(record + 1); }
const Slot* slots(const MessageInfo* record) { return reinterpret_cast<const Slot*>(record + 1); }

std::size_t elementSize(NANOFieldType kind) {
  if (isBytesKind(kind)) return sizeof(Bytes);
  if (kind == NANOFieldTypeMessage) return sizeof(MessageInfo*);
  return sizeof(std::uint64_t);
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
  void* get() const { return p_; }

 private:
  alignas(std::max_align_t) unsigned char small_[768];
  void* p_;
};

bool needsTwoPasses(const MessageDescriptor& d) {
  for (int i = 0; i < d.fieldCount; ++i) {
    const FieldDescriptor& f = d.fields[i];
    if (isRepeated(f.type)) return true;
    if (kindOf(f.type) == NANOFieldTypeMessage && needsTwoPasses(*f.message)) return true;
  }
  return false;
}

bool readBytes(pb_istream_t* stream, Bytes& out) {
  std::size_t n = stream->bytes_left;
  if (n > kMaxValueSize) {
    std::printf("Unable to process proto stream. Buffer is too big. %zu > %d", n,
                static_cast<int>(kMaxValueSize));
    return false;
  }
  char* data = static_cast<char*>(std::malloc(n + 1));
  if (!data) return false;
  if (!pb_read(stream, reinterpret_cast<pb_byte_t*>(data), n)) {
    std::free(data);
    return false;
  }
  data[n] = '\0';
  out.data = data;
  out.size = static_cast<std::uint32_t>(n);
  return true;
}

bool decodeInto(const std::uint8_t* bytes, std::size_t length, MessageInfo* record);

// A singular string or bytes value. The first occurrence in the input wins;
// the second decoding pass finds the value present and skips it.
bool decodeSingularBytes(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  auto* record = static_cast<MessageInfo*>(*arg);
  int id = record ? record->descriptor->idOf(field->tag) : -1;
  if (id < 0) return false;
  Bytes& value = slots(record)[id].bytes;
  if (value.data) return pb_read(stream, nullptr, stream->bytes_left);
  return readBytes(stream, value);
}

// One element of a repeated field. First pass (no element array yet): count
// it. Second pass: read it into the next element.
bool decodeRepeated(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  auto* record = static_cast<MessageInfo*>(*arg);
  int id = record ? record->descriptor->idOf(field->tag) : -1;
  if (id < 0) return false;
  const FieldDescriptor& fd = record->descriptor->fields[id];
  Repeated& r = slots(record)[id].repeated;
  const bool counting = r.elements == nullptr;
  const NANOFieldType kind = kindOf(fd.type);

  if (isBytesKind(kind) || kind == NANOFieldTypeMessage) {
    std::size_t n = stream->bytes_left;
    if (counting) {
      if (!pb_read(stream, nullptr, n)) return false;
      ++r.count;
      return true;
    }
    if (r.fill >= r.count) return false;
    if (isBytesKind(kind)) return readBytes(stream, static_cast<Bytes*>(r.elements)[r.fill++]);

    const MessageDescriptor& element = *fd.message;
    if (tDecodeDepth >= kMaxDepth) {
      std::printf("<ERROR> %s decoder failed: Nesting is deeper than %d levels\n", element.name, kMaxDepth);
      return false;
    }
    MessageInfo* child = newRecord(element);
    if (!child) {
      std::printf("<ERROR> %s decoder failed: Unable to initialize MessageInfo\n", element.name);
      return false;
    }
    static_cast<MessageInfo**>(r.elements)[r.fill++] = child;
    // Buffer streams keep their read position in `state`: decode the element
    // in place, then step over it.
    static const auto bufferRead = pb_istream_from_buffer(nullptr, 0).callback;
    bool ok;
    ++tDecodeDepth;
    if (stream->callback == bufferRead) {
      ok = decodeInto(static_cast<const std::uint8_t*>(stream->state), n, child);
      --tDecodeDepth;
      if (!pb_read(stream, nullptr, n)) return false;
    } else {
      std::vector<std::uint8_t> copy(n);
      ok = pb_read(stream, copy.data(), n) && decodeInto(copy.data(), n, child);
      --tDecodeDepth;
    }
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
  if (counting) {
    ++r.count;
    return true;
  }
  if (r.fill >= r.count) return false;
  if (kind == NANOFieldTypeBool) value = value != 0;
  static_cast<std::uint64_t*>(r.elements)[r.fill++] = value;
  return true;
}

// Points the structure's callbacks at the record; makes the records of
// singular nested messages (kept only when the input has them).
bool setDecoders(MessageInfo* record, void* structure) {
  const MessageDescriptor& d = *record->descriptor;
  pb_field_iter_t it;
  if (!pb_field_iter_begin(&it, d.nanopb, structure)) return true;
  do {
    int id = d.idOf(it.tag);
    if (id < 0) continue;  // a wire field without id: skipped on input
    const FieldDescriptor& fd = d.fields[id];
    if (PB_ATYPE(it.type) == PB_ATYPE_CALLBACK) {
      auto* cb = static_cast<pb_callback_t*>(it.pData);
      cb->funcs.decode = isRepeated(fd.type) ? &decodeRepeated : &decodeSingularBytes;
      cb->arg = record;
    } else if (PB_LTYPE_IS_SUBMSG(it.type)) {
      Slot& slot = slots(record)[id];
      if (!slot.message) slot.message = newRecord(*fd.message);
      if (!slot.message || !setDecoders(slot.message, it.pData)) return false;
    }
  } while (pb_field_iter_next(&it));
  return true;
}

// After the first pass: element arrays of the counted sizes.
bool allocateArrays(MessageInfo* record) {
  const MessageDescriptor& d = *record->descriptor;
  for (int id = 0; id < d.fieldCount; ++id) {
    const FieldDescriptor& fd = d.fields[id];
    Slot& slot = slots(record)[id];
    if (isRepeated(fd.type)) {
      Repeated& r = slot.repeated;
      r.fill = 0;
      if (r.count > 0 && !r.elements) {
        r.elements = std::calloc(r.count, elementSize(kindOf(fd.type)));
        if (!r.elements) {
          r.count = 0;
          return false;
        }
      }
    } else if (kindOf(fd.type) == NANOFieldTypeMessage && slot.message) {
      if (!allocateArrays(slot.message)) return false;
    }
  }
  return true;
}

// Moves the static values of the structure into the record.
void populate(MessageInfo* record, const void* structure) {
  const MessageDescriptor& d = *record->descriptor;
  pb_field_iter_t it;
  if (!pb_field_iter_begin_const(&it, d.nanopb, structure)) return;
  do {
    int id = d.idOf(it.tag);
    if (id < 0 || PB_ATYPE(it.type) != PB_ATYPE_STATIC) continue;
    const bool has = *static_cast<const bool*>(it.pSize);
    Slot& slot = slots(record)[id];
    if (PB_LTYPE_IS_SUBMSG(it.type)) {
      if (has && slot.message) {
        populate(slot.message, it.pData);
      } else {
        freeRecord(slot.message);
        slot.message = nullptr;
      }
    } else if (has) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, it.pData, it.data_size);
      setScalar(record, id, bits);
    }
  } while (pb_field_iter_next(&it));
}

void printDecodeFailure(const MessageDescriptor& d, const pb_istream_t& stream) {
  std::printf("<ERROR> %s decoder failed: %s\n", d.name, PB_GET_ERROR(&stream));
}

bool decodeInto(const std::uint8_t* bytes, std::size_t length, MessageInfo* record) {
  const MessageDescriptor& d = *record->descriptor;
  StructBuffer buffer(d.structSize);
  if (!buffer.get() || !setDecoders(record, buffer.get())) {
    std::printf("<ERROR> %s decoder failed: Unable to set decoders\n", d.name);
    return false;
  }
  pb_istream_t stream = pb_istream_from_buffer(bytes, length);
  if (!pb_decode_ex(&stream, d.nanopb, buffer.get(), PB_DECODE_NOINIT)) {
    printDecodeFailure(d, stream);
    return false;
  }
  if (needsTwoPasses(d)) {
    if (!allocateArrays(record)) {
      std::printf("<ERROR> %s decoder failed: Unable to allocate arrays\n", d.name);
      return false;
    }
    stream = pb_istream_from_buffer(bytes, length);
    if (!pb_decode_ex(&stream, d.nanopb, buffer.get(), PB_DECODE_NOINIT)) {
      printDecodeFailure(d, stream);
      return false;
    }
  }
  populate(record, buffer.get());
  return true;
}

// ---- Encoding ---------------------------------------------------------------

bool setEncoders(const MessageInfo* record, void* structure);

bool encodeSingularBytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  auto* record = static_cast<const MessageInfo*>(*arg);
  int id = record ? record->descriptor->idOf(field->tag) : -1;
  if (id < 0) return false;
  const Bytes& value = slots(record)[id].bytes;
  if (!value.data) return false;
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(value.data), value.size);
}

// Every element under its own tag: repeated fields are never packed.
bool encodeRepeated(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  auto* record = static_cast<const MessageInfo*>(*arg);
  int id = record ? record->descriptor->idOf(field->tag) : -1;
  if (id < 0) return false;
  const FieldDescriptor& fd = record->descriptor->fields[id];
  const Repeated& r = slots(record)[id].repeated;
  const NANOFieldType kind = kindOf(fd.type);
  for (std::uint32_t i = 0; i < r.count; ++i) {
    if (!pb_encode_tag_for_field(stream, field)) return false;
    bool ok;
    if (isBytesKind(kind)) {
      const Bytes& value = static_cast<const Bytes*>(r.elements)[i];
      if (!value.data) return false;
      ok = pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(value.data), value.size);
    } else if (kind == NANOFieldTypeMessage) {
      const MessageInfo* element = static_cast<MessageInfo* const*>(r.elements)[i];
      if (!element) return false;
      StructBuffer buffer(element->descriptor->structSize);
      ok = buffer.get() && setEncoders(element, buffer.get()) &&
           pb_encode_submessage(stream, element->descriptor->nanopb, buffer.get());
    } else {
      std::uint64_t bits = static_cast<const std::uint64_t*>(r.elements)[i];
      if (kind == NANOFieldTypeFloat) {
        auto v32 = static_cast<std::uint32_t>(bits);
        ok = pb_encode_fixed32(stream, &v32);
      } else if (kind == NANOFieldTypeDouble) {
        ok = pb_encode_fixed64(stream, &bits);
      } else if (kind == NANOFieldTypeInt32) {
        // Negative int32 values travel sign-extended to 64 bits.
        ok = pb_encode_varint(stream, static_cast<std::uint64_t>(
                                          static_cast<std::int64_t>(static_cast<std::int32_t>(bits))));
      } else if (kind == NANOFieldTypeEnum || kind == NANOFieldTypeUInt32) {
        ok = pb_encode_varint(stream, static_cast<std::uint32_t>(bits));
      } else {
        ok = pb_encode_varint(stream, kind == NANOFieldTypeBool ? (bits != 0) : bits);
      }
    }
    if (!ok) return false;
  }
  return true;
}

bool setEncoders(const MessageInfo* record, void* structure) {
  const MessageDescriptor& d = *record->descriptor;
  pb_field_iter_t it;
  if (!pb_field_iter_begin(&it, d.nanopb, structure)) return true;
  do {
    int id = d.idOf(it.tag);
    if (id < 0) continue;  // a wire field without id is never written
    const FieldDescriptor& fd = d.fields[id];
    const Slot& slot = slots(record)[id];
    if (PB_ATYPE(it.type) == PB_ATYPE_CALLBACK) {
      auto* cb = static_cast<pb_callback_t*>(it.pData);
      if (isRepeated(fd.type)) {
        if (slot.repeated.count == 0) continue;
        cb->funcs.encode = &encodeRepeated;
      } else {
        if (!slot.bytes.data) continue;
        cb->funcs.encode = &encodeSingularBytes;
      }
      cb->arg = const_cast<MessageInfo*>(record);
    } else if (PB_LTYPE_IS_SUBMSG(it.type)) {
      if (!slot.message) continue;
      *static_cast<bool*>(it.pSize) = true;
      if (!setEncoders(slot.message, it.pData)) return false;
    } else if (hasScalar(record, id)) {
      *static_cast<bool*>(it.pSize) = true;
      std::memcpy(it.pData, &slot.bits, it.data_size);
    }
  } while (pb_field_iter_next(&it));
  return true;
}

// A decode that failed after its counting pass leaves a count without
// elements: only elements that exist are released.
void freeElements(NANOFieldType kind, Repeated& r) {
  if (!r.elements) {
    r = Repeated{nullptr, 0, 0};
    return;
  }
  if (isBytesKind(kind)) {
    auto* values = static_cast<Bytes*>(r.elements);
    for (std::uint32_t i = 0; i < r.count; ++i) std::free(values[i].data);
  } else if (kind == NANOFieldTypeMessage) {
    auto* values = static_cast<MessageInfo**>(r.elements);
    for (std::uint32_t i = 0; i < r.count; ++i) freeRecord(values[i]);
  }
  std::free(r.elements);
  r = Repeated{nullptr, 0, 0};
}

}  // namespace

// ---- Records ----------------------------------------------------------------

MessageInfo* newRecord(const MessageDescriptor& descriptor) {
  auto* record = static_cast<MessageInfo*>(
      std::calloc(1, sizeof(MessageInfo) + sizeof(Slot) * static_cast<std::size_t>(descriptor.fieldCount)));
  if (record) record->descriptor = &descriptor;
  return record;
}

const MessageDescriptor& descriptorOf(const MessageInfo* record) { return *record->descriptor; }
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
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (!copy) return false;
  if (size) std::memcpy(copy, data, size);
  copy[size] = '\0';
  Bytes& value = slots(record)[fieldId].bytes;
  std::free(value.data);
  value = Bytes{copy, static_cast<std::uint32_t>(size)};
  return true;
}

bool allocateElements(MessageInfo* record, int fieldId, std::uint32_t count) {
  clearField(record, fieldId);
  if (count == 0) return true;
  Repeated& r = slots(record)[fieldId].repeated;
  r.elements = std::calloc(count, elementSize(kindOf(record->descriptor->fields[fieldId].type)));
  if (!r.elements) return false;
  r.count = count;
  r.fill = count;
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
    std::free(slot.bytes.data);
    slot.bytes = Bytes{nullptr, 0};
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
  for (int id = 0; id < record->descriptor->fieldCount; ++id) clearField(record, id);
  std::free(record);
}

MessageInfo* copyRecord(const MessageInfo* source) {
  if (!source) return nullptr;
  const MessageDescriptor& d = *source->descriptor;
  MessageInfo* copy = newRecord(d);
  if (!copy) return nullptr;
  copy->present = source->present;
  for (int id = 0; id < d.fieldCount; ++id) {
    const FieldDescriptor& fd = d.fields[id];
    const NANOFieldType kind = kindOf(fd.type);
    const Slot& from = slots(source)[id];
    Slot& to = slots(copy)[id];
    bool ok = true;
    if (isRepeated(fd.type)) {
      const Repeated& r = from.repeated;
      if (r.count == 0) continue;
      ok = allocateElements(copy, id, r.count);
      for (std::uint32_t i = 0; ok && i < r.count; ++i) {
        if (isBytesKind(kind)) {
          const Bytes& b = static_cast<const Bytes*>(r.elements)[i];
          Bytes& out = static_cast<Bytes*>(to.repeated.elements)[i];
          if (!b.data) continue;
          out.data = static_cast<char*>(std::malloc(b.size + 1));
          ok = out.data != nullptr;
          if (ok) {
            std::memcpy(out.data, b.data, b.size + 1);
            out.size = b.size;
          }
        } else if (kind == NANOFieldTypeMessage) {
          const MessageInfo* element = static_cast<MessageInfo* const*>(r.elements)[i];
          if (!element) continue;
          MessageInfo* c = copyRecord(element);
          static_cast<MessageInfo**>(to.repeated.elements)[i] = c;
          ok = c != nullptr;
        } else {
          static_cast<std::uint64_t*>(to.repeated.elements)[i] = static_cast<const std::uint64_t*>(r.elements)[i];
        }
      }
    } else if (isBytesKind(kind)) {
      if (from.bytes.data) ok = setBytes(copy, id, from.bytes.data, from.bytes.size);
    } else if (kind == NANOFieldTypeMessage) {
      if (from.message) {
        to.message = copyRecord(from.message);
        ok = to.message != nullptr;
      }
    } else {
      to.bits = from.bits;
    }
    if (!ok) {
      freeRecord(copy);
      return nullptr;
    }
  }
  return copy;
}

// ---- Codec entry points ------------------------------------------------------

bool decode(const std::uint8_t* bytes, std::size_t length, MessageInfo* record) {
  if (!record) return false;
  tDecodeDepth = 0;
  return decodeInto(bytes, length, record);
}

bool encode(const MessageInfo* record, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!record) return false;
  const MessageDescriptor& d = *record->descriptor;
  StructBuffer buffer(d.structSize);
  if (!buffer.get() || !setEncoders(record, buffer.get())) return false;
  std::size_t size = 0;
  if (!pb_get_encoded_size(&size, d.nanopb, buffer.get())) return false;
  out.resize(size);
  pb_ostream_t stream = pb_ostream_from_buffer(out.data(), size);
  if (!pb_encode(&stream, d.nanopb, buffer.get()) || stream.bytes_written != size) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace nano
