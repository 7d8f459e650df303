// Message handles and the field accessors.

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>

#include "measurement/proto/NanoMessage.h"
#include "measurement/proto/NanoRecord.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

using nano::FieldDescriptor;
using nano::MessageDescriptor;

// ---- Handles ------------------------------------------------------------------

NANOMessageBase::NANOMessageBase(const NANOMessageBase& other)
    : descriptor_(other.descriptor_), info_(nano::copyRecord(other.info_)) {}

// The source gives up its record, so a single destructor frees it. It keeps its descriptor, so
// messageID() still works on it, while the field accessors treat it as uninitialised. Being
// noexcept lets containers such as std::vector move handles when they grow instead of copying
// whole records.
NANOMessageBase::NANOMessageBase(NANOMessageBase&& other) noexcept
    : descriptor_(other.descriptor_), info_(std::exchange(other.info_, nullptr)) {}

NANOMessageBase& NANOMessageBase::operator=(const NANOMessageBase& other) {
  // Without this test, self-assignment would copy and free a record for nothing.
  if (this != &other) {
    // The source is read in full before the old record is released. If the copy comes back null,
    // this handle takes the other descriptor and is left without a record.
    MessageInfo* copy = nano::copyRecord(other.info_);
    nano::freeRecord(info_);
    descriptor_ = other.descriptor_;
    info_ = copy;
  }
  return *this;
}

NANOMessageBase& NANOMessageBase::operator=(NANOMessageBase&& other) noexcept {
  // Moving a handle onto itself must be a no-op: the next line would otherwise free the very
  // record that is about to be taken over.
  if (this != &other) {
    nano::freeRecord(info_);
    descriptor_ = other.descriptor_;
    info_ = std::exchange(other.info_, nullptr);
  }
  return *this;
}

// The handle owns its record. After a move info_ is null, so freeRecord has to keep accepting a
// null pointer.
NANOMessageBase::~NANOMessageBase() { nano::freeRecord(info_); }

// Both names come from the descriptor, not the record, so they can be used in log lines about a
// message that has no record.
const char* NANOMessageBase::messageID() const { return descriptor_->name; }
const char* NANOMessageBase::className() const { return descriptor_->className; }

// Gives nullopt both for a handle without a record and for a failed encode; whatever encode had
// written to the buffer by then is dropped.
std::optional<platform::Data> NANOMessageBase::protoBuffer() const {
  if (!info_) return std::nullopt;
  platform::Data out;
  if (!nano::encode(info_, out)) return std::nullopt;
  return out;
}

MessageInfo* NANOMessageBase::newRecord(const MessageDescriptor& descriptor) {
  return nano::newRecord(descriptor);
}

MessageInfo* NANOMessageBase::copyRecord(const MessageDescriptor& descriptor, const MessageInfo* source) {
  // Types are compared by descriptor address, not by name, so a message type must have exactly one
  // descriptor object. A null source or one of another type yields nullptr rather than a copy.
  if (!source || source->descriptor != &descriptor) return nullptr;
  return nano::copyRecord(source);
}

MessageInfo* NANOMessageBase::decodeRecord(const MessageDescriptor& descriptor, const void* bytes,
                                           std::size_t length) {
  // Gives the decoder a valid address when the caller passes no bytes. The length is then forced
  // to 0, so decodeRecord(d, nullptr, 5) decodes an empty input and does not read five bytes.
  static const std::uint8_t kEmpty[1] = {0};
  const auto* data = bytes ? static_cast<const std::uint8_t*>(bytes) : kEmpty;
  return nano::decode(descriptor, data, bytes ? length : 0);
}

// ---- Numbers ------------------------------------------------------------------

namespace {

// Truncates toward zero, saturating, so that no double can overflow.
std::int64_t truncateToInt64(double d) {
  // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
  if (std::isnan(d)) return 0;
  // The literal has no exact double and rounds to 2^63, so 2^63 and above saturate here. The
  // largest double below that is 2^63 - 1024, which the cast can hold.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is exact as a double and is also the smallest int64, so the boundary value gives the
  // same answer on either path.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

// A floating value is tested before truncation, so 0.5 is true although longLongValue() gives 0
// for it. NaN also counts as true, because it compares unequal to 0.0.
bool NANONumber::boolValue() const {
  if (isFloating()) return d_ != 0.0;
  return i_ != 0;
}

std::int64_t NANONumber::longLongValue() const {
  if (isFloating()) return truncateToInt64(d_);
  return i_;
}

// Splits floating values into three ranges, since casting a double outside the range of uint64 is
// undefined. For example, 1e19 takes the direct cast, 3e19 saturates, and smaller or negative
// values go through the signed conversion.
std::uint64_t NANONumber::unsignedLongLongValue() const {
  if (isFloating()) {
    // This literal rounds to 2^64, the first value that no longer fits.
    if (d_ >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    if (d_ >= 9223372036854775808.0) return static_cast<std::uint64_t>(d_);
    // A negative value wraps after the signed step: -1.0 becomes -1 and then 18446744073709551615.
    // NaN also ends up here and gives 0.
    return static_cast<std::uint64_t>(truncateToInt64(d_));
  }
  return u_;
}

double NANONumber::doubleValue() const {
  if (isFloating()) return d_;
  // Unsigned values need their own branch: 2^63 read as signed would come out negative. Integers
  // beyond 2^53 may be rounded in either branch.
  if (isUnsigned()) return static_cast<double>(u_);
  return static_cast<double>(i_);
}

// The kinds have to match before the values are looked at, so an integer 1 and a floating 1.0 are
// unequal. Floating values follow the usual rules: NaN differs from itself, and 0.0 equals -0.0.
bool operator==(const NANONumber& a, const NANONumber& b) {
  if (a.kind_ != b.kind_) return false;
  return a.isFloating() ? a.d_ == b.d_ : a.i_ == b.i_;
}

// ---- Accessors ------------------------------------------------------------------

namespace {

// The common prologue: the record of an initialised message and a field id
// within it, or a log line and nullptr.
MessageInfo* checkedRecord(const NANOMessageBase& message, std::int32_t fieldId, const char* operation) {
  // Getters and setters share this helper, so constness is dropped here. Getters put the result
  // back into a pointer to const, and setters start from a non-const message.
  auto* record = const_cast<MessageInfo*>(message.messageInfo());
  if (!record) {
    // The operation name selects the wording of the log line. string_view makes this a comparison
    // of characters, not of pointers.
    if (std::string_view(operation) == "HasField") {
      platform::logf(
          "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name %s",
          message.messageID());
    } else if (std::string_view(operation) == "ClearField") {
      platform::logLine("ProtocolBuffer message hasn't been initialized. ClearField can't be performed");
    } else {
      platform::logf("ProtocolBuffer message hasn't been initialized. %s can't be performed", operation);
    }
    return nullptr;
  }
  // The record test has to come first because the bound is read through the record. The upper
  // limit is exclusive: with a fieldCount of 3, the ids 0, 1 and 2 pass.
  if (fieldId < 0 || fieldId >= record->descriptor->fieldCount) {
    platform::logf("<Nano/Failure> Field ID is out of range. Message: %s, field ID: %d", record->descriptor->name,
                   fieldId);
    return nullptr;
  }
  return record;
}

// Indexes the field table without a bounds check, so the record and the id must already have
// passed checkedRecord or kindChecked.
NANOFieldType typeOf(const MessageInfo* record, std::int32_t fieldId) {
  return record->descriptor->fields[fieldId].type;
}

// Each of these tests demands that bit 0x8 is clear and that a bit of the wanted kind is set. For
// the bool test, 0x20 passes while 0x28 is refused.
bool acceptsBool(NANOFieldType t) { return (t & 0x28) == 0x20; }
// One set bit out of 0x40, 0x80 and 0x100 is enough, so several field kinds share the 32-bit
// accessors. The 64-bit test below does the same with 0x200 and 0x400.
bool acceptsInt32(NANOFieldType t) { return (t & 0x1C0) != 0 && (t & 0x8) == 0; }
bool acceptsInt64(NANOFieldType t) { return (t & 0x600) != 0 && (t & 0x8) == 0; }
bool acceptsFloat(NANOFieldType t) { return (t & 0x808) == 0x800; }
bool acceptsDouble(NANOFieldType t) { return (t & 0x1008) == 0x1000; }
bool acceptsString(NANOFieldType t) { return (t & 0x2008) == 0x2000; }
// Takes a type with exactly one of the bits 0x2000 and 0x8000. The first is also what
// acceptsString looks for, so the bytes accessors work on string fields too, but the string
// accessors refuse a type that has just 0x8000.
bool acceptsBytes(NANOFieldType t) { return (t & 0xA008) == 0x2000 || (t & 0xA008) == 0x8000; }
bool acceptsMessage(NANOFieldType t) { return (t & 0x4008) == 0x4000; }

// A record and field that pass the accessor's kind test, or a log line.
MessageInfo* kindCheckedSlow(const NANOMessageBase& message, std::int32_t fieldId, const char* operation,
                         bool (*accepts)(NANOFieldType), const char* kindName) {
  // Repeats the checks of the inline path from the start, in the same order, to find out which one
  // failed and log that one.
  MessageInfo* record = checkedRecord(message, fieldId, operation);
  if (!record) return nullptr;
  if (!accepts(typeOf(record, fieldId))) {
    platform::logf("<Nano/Failure> Field type isn't a scalar %s. Message: %s, field ID: %d", kindName,
                   record->descriptor->name, fieldId);
    return nullptr;
  }
  return record;
}

// The accessor's checks: an initialised message, a field id within it, a
// field of an accepted kind. The common case stays inline; misuse takes the
// slow path, which logs the line of the first check that fails.
template <bool (*Accepts)(NANOFieldType)>
inline MessageInfo* kindChecked(const NANOMessageBase& message, std::int32_t fieldId, const char* operation,
                                const char* kindName) {
  auto* record = const_cast<MessageInfo*>(message.messageInfo());
  // The order matters: the record is tested before its descriptor is read, and the id before it
  // indexes the field table. Accepts is a template argument, so the kind test can be inlined here,
  // while the slow path receives it as a function pointer.
  if (record && fieldId >= 0 && fieldId < record->descriptor->fieldCount &&
      Accepts(record->descriptor->fields[fieldId].type)) [[likely]] {
    return record;
  }
  return kindCheckedSlow(message, fieldId, operation, Accepts, kindName);
}

// An absent scalar reads as 0, so the getters built on this return the same for an unset field and
// a stored zero. NANOHasField asks the same hasScalar and tells the two apart.
std::uint64_t getScalar(const MessageInfo* record, std::int32_t fieldId) {
  return nano::hasScalar(record, fieldId) ? nano::slotOf(record, fieldId).bits : 0;
}

// Accepts repeated fields whatever their element kind; the callers sort out the kinds themselves.
MessageInfo* repeatedChecked(const NANOMessageBase& message, std::int32_t fieldId, const char* operation) {
  MessageInfo* record = checkedRecord(message, fieldId, operation);
  if (!record) return nullptr;
  if (!nano::isRepeated(typeOf(record, fieldId))) {
    platform::logf("<Nano/Failure> Field type isn't REPEATED. Message: %s, field ID: %d", record->descriptor->name,
                   fieldId);
    return nullptr;
  }
  return record;
}

// Used for log lines. The visitor needs an overload for each alternative of NANOElement, so a new
// alternative must get one here as well.
const char* typeNameOf(const NANOElement& element) {
  struct Visitor {
    const char* operator()(std::monostate) const { return "Null"; }
    const char* operator()(const NANONumber&) const { return "NANONumber"; }
    const char* operator()(const std::string&) const { return "String"; }
    const char* operator()(const platform::Data&) const { return "Data"; }
    const char* operator()(const NANOMessageBase& m) const { return m.className(); }
  };
  return std::visit(Visitor{}, element);
}

}  // namespace

bool NANOHasField(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = checkedRecord(message, fieldId, "HasField");
  if (!record) return false;
  NANOFieldType type = typeOf(record, fieldId);
  NANOFieldType kind = nano::kindOf(type);
  // A repeated field counts as present even with no elements. This test has to precede the slot
  // reads below, because a repeated field keeps its data in a different member of the slot.
  if (nano::isRepeated(type)) return true;
  const nano::Slot& slot = nano::slotOf(record, fieldId);
  // Presence of strings, bytes and nested messages is a non-null pointer; scalars are left to
  // hasScalar.
  if (nano::isBytesKind(kind)) return slot.bytes.data != nullptr;
  if (kind == NANOFieldTypeMessage) return slot.message != nullptr;
  return nano::hasScalar(record, fieldId);
}

void NANOClearField(NANOMessageBase& message, NANOFieldID fieldId) {
  MessageInfo* record = checkedRecord(message, fieldId, "ClearField");
  // No kind test is needed here: nano::clearField is used in this code for single and repeated
  // fields alike.
  if (record) nano::clearField(record, fieldId);
}

bool NANOGetBool(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsBool>(message, fieldId, "GetBool", "BOOL");
  return record && getScalar(record, fieldId) != 0;
}

void NANOSetBool(NANOMessageBase& message, NANOFieldID fieldId, bool value) {
  MessageInfo* record = kindChecked<acceptsBool>(message, fieldId, "SetBool", "BOOL");
  if (record) nano::setScalar(record, fieldId, value ? 1 : 0);
}

std::int32_t NANOGetInt32(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsInt32>(message, fieldId, "GetInt32", "INT32");
  // Keeps the low 32 bits and reinterprets them as signed, so a slot holding 0xFFFFFFFF reads as
  // -1.
  return record ? static_cast<std::int32_t>(static_cast<std::uint32_t>(getScalar(record, fieldId))) : 0;
}

void NANOSetInt32(NANOMessageBase& message, NANOFieldID fieldId, std::int32_t value) {
  MessageInfo* record = kindChecked<acceptsInt32>(message, fieldId, "SetInt32", "INT32");
  // The step through uint32 keeps the upper half of the 64-bit slot zero: -1 is stored as
  // 0x00000000FFFFFFFF. Passing the signed value directly would extend the sign through all 64
  // bits.
  if (record) nano::setScalar(record, fieldId, static_cast<std::uint32_t>(value));
}

std::int64_t NANOGetInt64(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsInt64>(message, fieldId, "GetInt64", "INT64");
  return record ? static_cast<std::int64_t>(getScalar(record, fieldId)) : 0;
}

void NANOSetInt64(NANOMessageBase& message, NANOFieldID fieldId, std::int64_t value) {
  MessageInfo* record = kindChecked<acceptsInt64>(message, fieldId, "SetInt64", "INT64");
  if (record) nano::setScalar(record, fieldId, static_cast<std::uint64_t>(value));
}

float NANOGetFloat(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsFloat>(message, fieldId, "GetFloat", "FLOAT");
  if (!record) return 0.0f;
  // A float sits in the low 32 bits of the slot as its raw bit pattern, so it is narrowed first
  // and then reinterpreted. A numeric conversion would turn the pattern of 1.0f, 0x3F800000, into
  // 1065353216.0f.
  auto bits = static_cast<std::uint32_t>(getScalar(record, fieldId));
  return std::bit_cast<float>(bits);
}

void NANOSetFloat(NANOMessageBase& message, NANOFieldID fieldId, float value) {
  MessageInfo* record = kindChecked<acceptsFloat>(message, fieldId, "SetFloat", "FLOAT");
  if (record) nano::setScalar(record, fieldId, std::bit_cast<std::uint32_t>(value));
}

double NANOGetDouble(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsDouble>(message, fieldId, "GetDouble", "DOUBLE");
  return record ? std::bit_cast<double>(getScalar(record, fieldId)) : 0.0;
}

void NANOSetDouble(NANOMessageBase& message, NANOFieldID fieldId, double value) {
  MessageInfo* record = kindChecked<acceptsDouble>(message, fieldId, "SetDouble", "DOUBLE");
  // Stores the bit pattern and not a rounded integer, so fractions, NaN payloads and the sign of
  // zero reach the slot unchanged.
  if (record) nano::setScalar(record, fieldId, std::bit_cast<std::uint64_t>(value));
}

std::optional<std::string> NANOGetString(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsString>(message, fieldId, "GetString", "STRING");
  if (!record) return std::nullopt;
  const nano::Bytes& value = nano::slotOf(record, fieldId).bytes;
  if (!value.data) return std::nullopt;
  std::string_view text(value.data, value.size);
  // The text is checked on reading too, because NANOSetBytes can put arbitrary bytes into a field
  // that is read here. Such content gives nullopt, the same answer as an unset field.
  if (!platform::isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

void NANOSetString(NANOMessageBase& message, NANOFieldID fieldId, std::optional<std::string_view> value) {
  MessageInfo* record = kindChecked<acceptsString>(message, fieldId, "SetString", "STRING");
  if (!record) return;
  // No value means clear the field, whereas invalid UTF-8 further down is logged and leaves the
  // previous value in place.
  if (!value) {
    nano::clearField(record, fieldId);
    return;
  }
  if (!platform::isValidUtf8(*value)) {
    platform::logf("<Nano/Failure> String value isn't valid UTF-8. Message: %s, field ID: %d",
                   record->descriptor->name, fieldId.value);
    return;
  }
  nano::setBytes(record, fieldId, value->data(), value->size());
}

std::optional<platform::Data> NANOGetBytes(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsBytes>(message, fieldId, "GetBytes", "BYTES");
  if (!record) return std::nullopt;
  // The bytes are handed back as they are, without a UTF-8 check, so this can still read a string
  // field for which NANOGetString gives nullopt.
  const nano::Bytes& value = nano::slotOf(record, fieldId).bytes;
  if (!value.data) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(value.data);
  return platform::Data(p, p + value.size);
}

void NANOSetBytes(NANOMessageBase& message, NANOFieldID fieldId, const std::optional<platform::Data>& value) {
  MessageInfo* record = kindChecked<acceptsBytes>(message, fieldId, "SetBytes", "BYTES");
  if (!record) return;
  // As in NANOSetString, nullopt clears the field. An empty Data is different: it goes on to
  // setBytes with size 0.
  if (!value) {
    nano::clearField(record, fieldId);
    return;
  }
  nano::setBytes(record, fieldId, value->data(), value->size());
}

std::optional<NANOMessageBase> NANOGetMessage(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = kindChecked<acceptsMessage>(message, fieldId, "GetMessage", "MESSAGE");
  if (!record) return std::nullopt;
  const MessageInfo* nested = nano::slotOf(record, fieldId).message;
  if (!nested) return std::nullopt;
  // The caller gets a handle that owns its own record, so setting fields on it does not change the
  // parent. To store such changes, pass the handle back through NANOSetMessage.
  MessageInfo* copy = nano::copyRecord(nested);
  if (!copy) return std::nullopt;
  return NANOMessageBase(NANOAdoptRecord{}, *nested->descriptor, copy);
}

void NANOSetMessage(NANOMessageBase& message, NANOFieldID fieldId, const NANOMessageBase* value) {
  MessageInfo* record = kindChecked<acceptsMessage>(message, fieldId, "SetMessage", "MESSAGE");
  if (!record) return;
  if (!value) {
    nano::clearField(record, fieldId);
    return;
  }
  const MessageDescriptor& expected = *record->descriptor->fields[fieldId].message;
  // The types must share the same descriptor object. This refusal, the one for a value without a
  // record and a failed copy all leave the field as it was; a null value is what clears it.
  if (&value->messageDescriptor() != &expected) {
    platform::logf("<Nano/Failure> Message type mismatch: field expects %s, got %s. Message: %s, field ID: %d",
                   expected.name, value->messageID(), record->descriptor->name, fieldId.value);
    return;
  }
  if (!value->messageInfo()) {
    platform::logf("<Nano/Failure> Value message hasn't been initialized. Message: %s, field ID: %d",
                   record->descriptor->name, fieldId.value);
    return;
  }
  // The field receives a copy, so the caller keeps ownership of value and may change or destroy it
  // afterwards.
  MessageInfo* copy = nano::copyRecord(value->messageInfo());
  if (!copy) return;
  nano::Slot& slot = nano::slotOf(record, fieldId);
  MessageInfo* old = slot.message;
  slot.message = copy;
  nano::freeRecord(old);  // only once the new value is in place: value may live inside it
}

std::optional<NANOArray> NANOGetArray(const NANOMessageBase& message, NANOFieldID fieldId) {
  const MessageInfo* record = repeatedChecked(message, fieldId, "GetArray");
  // nullopt stands for misuse, such as a field that is not repeated. A valid field without
  // elements gives an empty array.
  if (!record) return std::nullopt;
  const NANOFieldType kind = nano::kindOf(typeOf(record, fieldId));
  const nano::Repeated& r = nano::slotOf(record, fieldId).repeated;
  NANOArray out;
  out.reserve(r.count);
  // Elements that cannot be converted are skipped: null data, null messages, invalid UTF-8 and
  // failed copies. The result can therefore be shorter than r.count, and positions in it need not
  // match those in the field.
  for (std::uint32_t i = 0; i < r.count; ++i) {
    if (nano::isBytesKind(kind)) {
      // The element array has one of three layouts depending on the kind: Bytes structures,
      // message pointers or 64-bit cells. The cast must match the one used in storeElement or
      // storeMessageElement.
      const nano::Bytes& b = static_cast<const nano::Bytes*>(r.elements)[i];
      if (!b.data) {
        platform::logLine("<ERROR> Unable to convert NULL data to an ObjC object");
        continue;
      }
      if (kind == NANOFieldTypeBytes) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.data);
        out.emplace_back(platform::Data(p, p + b.size));
      } else if (platform::isValidUtf8(std::string_view(b.data, b.size))) {
        out.emplace_back(std::string(b.data, b.size));
      }
      continue;
    }
    if (kind == NANOFieldTypeMessage) {
      const MessageInfo* element = static_cast<MessageInfo* const*>(r.elements)[i];
      if (!element) {
        platform::logLine("<ERROR> Unable to convert NULL data to an ObjC object");
        continue;
      }
      MessageInfo* copy = nano::copyRecord(element);
      if (copy) out.emplace_back(NANOMessageBase(NANOAdoptRecord{}, *element->descriptor, copy));
      continue;
    }
    // Numbers take a full 64-bit cell whatever their kind, so element 2 of a bool array starts at
    // byte 16. The switch then narrows or reinterprets the cell to suit the kind.
    const std::uint64_t bits = static_cast<const std::uint64_t*>(r.elements)[i];
    switch (kind) {
      case NANOFieldTypeBool: out.emplace_back(NANONumber(bits != 0)); break;
      case NANOFieldTypeEnum:
      case NANOFieldTypeInt32:
        // The cell is cut to 32 bits before it becomes signed, so 0xFFFFFFFF turns into -1 and not
        // 4294967295.
        out.emplace_back(NANONumber(static_cast<int>(static_cast<std::uint32_t>(bits))));
        break;
      case NANOFieldTypeUInt32: out.emplace_back(NANONumber(static_cast<unsigned>(bits))); break;
      case NANOFieldTypeInt64: out.emplace_back(NANONumber(static_cast<long long>(bits))); break;
      case NANOFieldTypeUInt64: out.emplace_back(NANONumber(static_cast<unsigned long long>(bits))); break;
      case NANOFieldTypeFloat:
        out.emplace_back(NANONumber(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
        break;
      case NANOFieldTypeDouble: out.emplace_back(NANONumber(std::bit_cast<double>(bits))); break;
      default:
        platform::logf("<ERROR> Unable to convert byte data to an ObjC object. Unknown type. %d",
                       typeOf(record, fieldId));
        break;
    }
  }
  return out;
}

namespace {

// One element into a freshly allocated element array; false (after the
// failure line) when it does not fit the field.
bool storeElement(MessageInfo* record, std::int32_t fieldId, std::uint32_t index, const NANOElement& element) {
  const NANOFieldType type = typeOf(record, fieldId);
  const NANOFieldType kind = nano::kindOf(type);
  nano::Repeated& r = nano::slotOf(record, fieldId).repeated;
  const char* typeName = typeNameOf(element);
  const auto* number = std::get_if<NANONumber>(&element);
  auto* cells = static_cast<std::uint64_t*>(r.elements);
  // Must succeed before number is dereferenced: get_if leaves it null when the element is not a
  // number.
  auto expectNumber = [&](const char* what) {
    if (number) return true;
    platform::logf("<ERROR> Invalid object type. %s fields expect NSNumber. Type: %s", what, typeName);
    return false;
  };
  switch (kind) {
    case NANOFieldTypeBool:
      if (!expectNumber("Boolean")) return false;
      // Normalises to 0 or 1, so a number such as 7 is stored as 1.
      cells[index] = number->boolValue() ? 1 : 0;
      return true;
    case NANOFieldTypeInt32:
    case NANOFieldTypeUInt32:
      if (!expectNumber("Int32")) return false;
      // The 32-bit kinds share one store, and signedness is settled on reading, when NANOGetArray
      // picks the type from the field kind.
      cells[index] = number->unsignedIntValue();
      return true;
    case NANOFieldTypeInt64:
    case NANOFieldTypeUInt64:
      if (!expectNumber("Int64")) return false;
      cells[index] = static_cast<std::uint64_t>(number->longLongValue());
      return true;
    case NANOFieldTypeFloat:
      if (!expectNumber("Float")) return false;
      // The 32-bit pattern widens into the low half of the cell, which is where NANOGetArray looks
      // for it.
      cells[index] = std::bit_cast<std::uint32_t>(number->floatValue());
      return true;
    case NANOFieldTypeDouble:
      if (!expectNumber("Double")) return false;
      cells[index] = std::bit_cast<std::uint64_t>(number->doubleValue());
      return true;
    case NANOFieldTypeEnum:
      if (!expectNumber("Enum")) return false;
      cells[index] = number->unsignedIntValue();
      return true;
    case NANOFieldTypeString:
    case NANOFieldTypeBytes: {
      // Strings and bytes differ in the accepted element type and the UTF-8 check; after that both
      // are a view that shares the allocation below.
      std::string_view bytes;
      if (kind == NANOFieldTypeString) {
        const auto* s = std::get_if<std::string>(&element);
        if (!s) {
          platform::logf("<ERROR> Invalid object type. String fields expect NSString. Type: %s", typeName);
          return false;
        }
        if (!platform::isValidUtf8(*s)) {
          platform::logf("<ERROR> Invalid string value. String fields expect UTF-8. Message: %s, field ID: %d",
                         record->descriptor->name, fieldId);
          return false;
        }
        bytes = *s;
      } else {
        const auto* d = std::get_if<platform::Data>(&element);
        if (!d) {
          platform::logf("<ERROR> Invalid object type. Bytes fields expect NSData. Type: %s", typeName);
          return false;
        }
        bytes = std::string_view(reinterpret_cast<const char*>(d->data()), d->size());
      }
      nano::Bytes& out = static_cast<nano::Bytes*>(r.elements)[index];
      // The extra byte holds a terminating zero that size does not count: "abc" takes 4 bytes and
      // has size 3. It also makes an empty value a 1-byte allocation with a non-null pointer, so
      // NANOGetArray does not skip it as null data.
      out.data = static_cast<char*>(std::malloc(bytes.size() + 1));
      if (!out.data) return false;
      // An empty Data may have a null data() pointer, which must not be passed to memcpy even for
      // zero bytes.
      if (!bytes.empty()) std::memcpy(out.data, bytes.data(), bytes.size());
      out.data[bytes.size()] = '\0';
      out.size = static_cast<std::uint32_t>(bytes.size());
      return true;
    }
    // Message fields would land here too, which is why NANOSetArray sends them to
    // storeMessageElement instead.
    default:
      platform::logf("<ERROR> Unable to convert ObjC object to byte data. Unknown type. %d", type);
      return false;
  }
}

bool storeMessageElement(MessageInfo* record, std::int32_t fieldId, std::uint32_t index,
                         const NANOMessageBase* element) {
  const MessageDescriptor& expected = *record->descriptor->fields[fieldId].message;
  // The null test has to come first, as the other two go through the pointer. An element of the
  // right type but without a record is refused as well, since there is nothing to copy.
  if (!element || &element->messageDescriptor() != &expected || !element->messageInfo()) {
    platform::logf("<ERROR> Invalid object type. Message fields expect %s. Type: %s", expected.className,
                   element ? element->className() : "Null");
    return false;
  }
  MessageInfo* copy = nano::copyRecord(element->messageInfo());
  // The result is stored even when it is null; the false returned next makes replaceElements
  // discard the whole scratch array.
  static_cast<MessageInfo**>(nano::slotOf(record, fieldId).repeated.elements)[index] = copy;
  return copy != nullptr;
}

// Builds the new elements aside and swaps them in, so that values taken from
// the field itself stay valid while they are copied.
template <class Store>
void replaceElements(MessageInfo* record, std::int32_t fieldId, std::size_t count, Store store) {
  // Repeated fields count in 32 bits. A larger count is treated as 0, so the field ends up empty
  // instead of holding a truncated part of the values.
  if (count > std::numeric_limits<std::uint32_t>::max()) count = 0;
  // A scratch record of the same message holds the new elements.
  MessageInfo* scratch = nano::newRecord(*record->descriptor);
  // This early exit leaves the old elements in place, unlike a failure further down, after which
  // the field is empty.
  if (!scratch) return;
  bool ok = nano::allocateElements(scratch, fieldId, static_cast<std::uint32_t>(count));
  // Stops at the first element that is refused. With three values and a bad second one, the third
  // is not tried and none of them reaches the field.
  for (std::uint32_t i = 0; ok && i < count; ++i) ok = store(scratch, i);
  // The old elements are released here even when ok is false, so a failed set empties the field
  // and does not restore it.
  nano::clearField(record, fieldId);
  // After the swap the record owns the new elements and scratch holds the cleared field. Without
  // it, scratch still owns the partly filled array. In both cases freeing scratch releases what is
  // left over.
  if (ok) std::swap(nano::slotOf(record, fieldId).repeated, nano::slotOf(scratch, fieldId).repeated);
  nano::freeRecord(scratch);
}

}  // namespace

void NANOSetArray(NANOMessageBase& message, NANOFieldID fieldId, const NANOArray& values) {
  MessageInfo* record = repeatedChecked(message, fieldId, "SetArray");
  if (!record) return;
  const bool messageField = nano::kindOf(typeOf(record, fieldId)) == NANOFieldTypeMessage;
  // The lambda writes to target, the scratch record, and not to record, whose old elements must
  // survive until the loop is done. It runs before replaceElements returns, so capturing by
  // reference is fine.
  replaceElements(record, fieldId, values.size(), [&](MessageInfo* target, std::uint32_t i) {
    if (messageField) {
      const auto* m = std::get_if<NANOMessageBase>(&values[i]);
      if (!m) {
        platform::logf("<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: %s",
                       typeNameOf(values[i]));
        return false;
      }
      return storeMessageElement(target, fieldId, i, m);
    }
    return storeElement(target, fieldId, i, values[i]);
  });
}

// Takes message pointers directly, so a caller need not copy its messages into a NANOArray first;
// the single copy of each element is made in storeMessageElement.
void nano::detail::setMessageArray(NANOMessageBase& message, NANOFieldID fieldId,
                                   const NANOMessageBase* const* values, std::size_t count) {
  MessageInfo* record = repeatedChecked(message, fieldId, "SetArray");
  if (!record) return;
  const NANOFieldType type = typeOf(record, fieldId);
  if (nano::kindOf(type) != NANOFieldTypeMessage) {
    // With no elements there is nothing to refuse, and values[0] must not be read, so the field is
    // simply cleared.
    if (count == 0) {
      nano::clearField(record, fieldId);
      return;
    }
    // Messages offered to a field of numbers, strings or bytes: the first
    // element is refused as the generic form refuses it.
    NANOArray one(1);
    // A null pointer leaves the element in its empty state, which is logged as "Null". One element
    // is enough because storing stops at the first refusal, after which the field is left empty.
    if (values[0]) one[0] = *values[0];
    NANOSetArray(message, fieldId, one);
    return;
  }
  replaceElements(record, fieldId, count, [&](MessageInfo* target, std::uint32_t i) {
    return storeMessageElement(target, fieldId, i, values[i]);
  });
}
