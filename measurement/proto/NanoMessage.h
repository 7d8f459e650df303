#pragma once
// The measurement message model: message handles and the field accessors.
//
// Every measurement message is a handle (NANOMessageBase, or one of the
// typed VAZPB<name> classes of VAZPBMessages.h) that owns one record of its
// fields. Fields are addressed by a 0-based field id; the accessors below are
// the only way to read and write them. Access never throws: misuse logs one
// line ("<Nano/Failure> ..." or "ProtocolBuffer message hasn't been
// initialized. ...") and gives a neutral answer (false, 0, 0.0, nullopt),
// leaving the message unchanged (but for NANOSetArray, whose field is left
// empty after an element of the wrong type).
//
// Copies are always deep: copying a handle copies the record, and every value
// read out with NANOGetMessage or NANOGetArray is an independent copy.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "measurement/proto/MessageFields.h"
#include "measurement/proto/NanoTypes.h"
#include "platform/foundation/Value.h"

namespace nano {
struct MessageDescriptor;
}
// One message's fields (opaque outside the runtime).
struct MessageInfo;

// Passed to the handle constructors that take over a record made by the runtime.
struct NANOAdoptRecord {
  explicit NANOAdoptRecord() = default;
};

// A message handle of any of the 40 messages. A handle whose record could not
// be made, or that was moved from, is "not initialised": accessors refuse it.
class NANOMessageBase {
 public:
  NANOMessageBase(const NANOMessageBase& other);
  NANOMessageBase(NANOMessageBase&& other) noexcept;
  NANOMessageBase& operator=(const NANOMessageBase& other);
  NANOMessageBase& operator=(NANOMessageBase&& other) noexcept;
  virtual ~NANOMessageBase();

  // The message's name ("Event", "MeasurementConfig", ...).
  const char* messageID() const;
  // The class name ("VAZPBEvent").
  const char* className() const;
  const nano::MessageDescriptor& messageDescriptor() const { return *descriptor_; }

  // The owned record; nullptr when the handle is not initialised.
  const MessageInfo* messageInfo() const { return info_; }
  MessageInfo* messageInfo() { return info_; }

  // The wire encoding; nullopt when the handle is not initialised or the
  // encoding fails. An empty message gives empty bytes.
  std::optional<platform::Data> protoBuffer() const;

  // Takes over a record of the given message (nullptr: not initialised).
  NANOMessageBase(NANOAdoptRecord, const nano::MessageDescriptor& descriptor, MessageInfo* info)
      : descriptor_(&descriptor), info_(info) {}

  // Gives up the record to the caller, leaving the handle not initialised.
  MessageInfo* releaseMessageInfo() { return std::exchange(info_, nullptr); }

 protected:
  // Runtime entry points for the typed handles.
  static MessageInfo* newRecord(const nano::MessageDescriptor& descriptor);
  static MessageInfo* copyRecord(const nano::MessageDescriptor& descriptor, const MessageInfo* source);
  static MessageInfo* decodeRecord(const nano::MessageDescriptor& descriptor, const void* bytes,
                                   std::size_t length);

 private:
  const nano::MessageDescriptor* descriptor_;
  MessageInfo* info_;
};

// A typed handle: VAZPBEvent, VAZPBMeasurementConfig, ... (VAZPBMessages.h).
template <class Self>
class NANOMessage : public NANOMessageBase {
 public:
  // An empty message: every field absent, every repeated field empty.
  NANOMessage() : NANOMessageBase(NANOAdoptRecord{}, Self::messageDescriptor(), newRecord(Self::messageDescriptor())) {}
  NANOMessage(NANOAdoptRecord tag, MessageInfo* info)
      : NANOMessageBase(tag, Self::messageDescriptor(), info) {}

  // A deep copy of a record of this message; with nullptr, an empty message.
  // nullopt for a record of another message.
  static std::optional<Self> initWithMessageInfo(const MessageInfo* info = nullptr) {
    MessageInfo* record = info ? copyRecord(Self::messageDescriptor(), info)
                               : newRecord(Self::messageDescriptor());
    if (!record) return std::nullopt;
    return Self(NANOAdoptRecord{}, record);
  }

  // The message decoded from its wire form; nullopt when the bytes are not a
  // valid encoding (the decoder prints why on standard output). No bytes
  // give an empty message.
  static std::optional<Self> initWithBuffer(const void* bytes, std::size_t length) {
    MessageInfo* record = decodeRecord(Self::messageDescriptor(), bytes, length);
    if (!record) return std::nullopt;
    return Self(NANOAdoptRecord{}, record);
  }
  static std::optional<Self> initWithBuffer(const platform::Data& data) {
    return initWithBuffer(data.data(), data.size());
  }
  static std::optional<Self> initWithBuffer(std::string_view bytes) {
    return initWithBuffer(bytes.data(), bytes.size());
  }
  // No buffer at all: an empty message (never read as a C string).
  static std::optional<Self> initWithBuffer(std::nullptr_t) { return initWithBuffer(nullptr, 0); }
  // Encoded bytes hold zero bytes: measured as a C string they would be cut
  // at the first one and a prefix decoded in their place. Pass the length.
  static std::optional<Self> initWithBuffer(const char*) = delete;

  // The typed handle of a message of this kind (taking over its record);
  // nullopt when it holds another message or is not initialised.
  static std::optional<Self> fromMessage(NANOMessageBase&& message) {
    if (&message.messageDescriptor() != &Self::messageDescriptor() || !message.messageInfo()) {
      return std::nullopt;
    }
    return Self(NANOAdoptRecord{}, message.releaseMessageInfo());
  }
};

// A number that remembers its kind, as the array accessors take and give
// numbers. Reading it as another kind converts as the platform's number
// object does: doubles truncate toward zero, integers wrap to the width asked.
class NANONumber {
 public:
  enum class Kind { Bool, Int32, UInt32, Int64, UInt64, Float, Double };

  NANONumber(bool v) : kind_(Kind::Bool), i_(v) {}
  NANONumber(int v) : kind_(Kind::Int32), i_(v) {}
  NANONumber(unsigned v) : kind_(Kind::UInt32), u_(v) {}
  NANONumber(long v) : kind_(Kind::Int64), i_(v) {}
  NANONumber(long long v) : kind_(Kind::Int64), i_(v) {}
  NANONumber(unsigned long v) : kind_(Kind::UInt64), u_(v) {}
  NANONumber(unsigned long long v) : kind_(Kind::UInt64), u_(v) {}
  NANONumber(float v) : kind_(Kind::Float), d_(v) {}
  NANONumber(double v) : kind_(Kind::Double), d_(v) {}
  // Text is never a number: keeps {"text"} an array of one string.
  NANONumber(const char*) = delete;

  Kind kind() const { return kind_; }
  bool boolValue() const;
  std::int32_t intValue() const { return static_cast<std::int32_t>(longLongValue()); }
  std::uint32_t unsignedIntValue() const { return static_cast<std::uint32_t>(unsignedLongLongValue()); }
  std::int64_t longLongValue() const;
  std::uint64_t unsignedLongLongValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  double doubleValue() const;

  // Same kind and same value.
  friend bool operator==(const NANONumber& a, const NANONumber& b);

 private:
  bool isFloating() const { return kind_ == Kind::Float || kind_ == Kind::Double; }
  bool isUnsigned() const { return kind_ == Kind::UInt32 || kind_ == Kind::UInt64; }

  Kind kind_;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
  };
};

// One element of a repeated field: a number, a string, bytes or a message;
// std::monostate stands for a null element.
using NANOElement = std::variant<std::monostate, NANONumber, std::string, platform::Data, NANOMessageBase>;
using NANOArray = std::vector<NANOElement>;

// ---- Field access -------------------------------------------------------

// A field id: an enumerator of the message's generated <Message>Field enum
// (MessageFields.h), or a bare position where a test probes ids that no
// message has.
struct NANOFieldID {
  std::int32_t value;
  constexpr NANOFieldID(std::int32_t id) : value(id) {}
  template <typename E>
    requires kNanoFieldEnum<E>
  constexpr NANOFieldID(E id) : value(static_cast<std::int32_t>(id)) {}
  constexpr operator std::int32_t() const { return value; }
};

// True when a singular field is present (set to any value, 0 and "" too);
// always true for a repeated field.
bool NANOHasField(const NANOMessageBase& message, NANOFieldID fieldId);
// Singular fields read as absent afterwards; repeated fields hold no elements.
void NANOClearField(NANOMessageBase& message, NANOFieldID fieldId);

// bool fields.
bool NANOGetBool(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetBool(NANOMessageBase& message, NANOFieldID fieldId, bool value);
// enum, int32 and uint32 fields (the 32 bits pass unchanged).
std::int32_t NANOGetInt32(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetInt32(NANOMessageBase& message, NANOFieldID fieldId, std::int32_t value);
// int64 and uint64 fields.
std::int64_t NANOGetInt64(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetInt64(NANOMessageBase& message, NANOFieldID fieldId, std::int64_t value);
float NANOGetFloat(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetFloat(NANOMessageBase& message, NANOFieldID fieldId, float value);
double NANOGetDouble(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetDouble(NANOMessageBase& message, NANOFieldID fieldId, double value);

// string fields. Get: nullopt when absent or when the stored bytes are not
// UTF-8. Set: nullopt clears the field; a value that is not valid UTF-8 is
// refused (logged) and the field keeps its value.
std::optional<std::string> NANOGetString(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetString(NANOMessageBase& message, NANOFieldID fieldId, std::optional<std::string_view> value);
// A C string; a null pointer is no value and clears the field (it is never
// read as text).
inline void NANOSetString(NANOMessageBase& message, NANOFieldID fieldId, const char* value) {
  NANOSetString(message, fieldId, value ? std::optional<std::string_view>(value) : std::nullopt);
}

// The raw bytes of a singular string or bytes field; nullopt clears.
std::optional<platform::Data> NANOGetBytes(const NANOMessageBase& message, NANOFieldID fieldId);
void NANOSetBytes(NANOMessageBase& message, NANOFieldID fieldId, const std::optional<platform::Data>& value);

// Singular message fields: a copy of the nested message (nullopt when absent).
std::optional<NANOMessageBase> NANOGetMessage(const NANOMessageBase& message, NANOFieldID fieldId);
// The nested message as its typed handle; nullopt when absent or when M is
// not the field's message.
template <class M>
  requires std::derived_from<M, NANOMessageBase>
std::optional<M> NANOGetMessage(const NANOMessageBase& message, NANOFieldID fieldId) {
  auto value = NANOGetMessage(message, fieldId);
  if (!value) return std::nullopt;
  return M::fromMessage(std::move(*value));
}
// Stores a copy of value; nullptr clears the field. A value of another message
// than the field's is refused (logged) and the field keeps its value.
void NANOSetMessage(NANOMessageBase& message, NANOFieldID fieldId, const NANOMessageBase* value);
inline void NANOSetMessage(NANOMessageBase& message, NANOFieldID fieldId, const NANOMessageBase& value) {
  NANOSetMessage(message, fieldId, &value);
}

// Repeated fields: the elements in order, as numbers (of the field's kind;
// enums as Int32), strings (elements that are not UTF-8 are left out), bytes
// or message copies. nullopt when the field is not repeated.
std::optional<NANOArray> NANOGetArray(const NANOMessageBase& message, NANOFieldID fieldId);
// The elements of a repeated message field as typed handles; elements of
// another message than M are left out.
template <class M>
  requires std::derived_from<M, NANOMessageBase>
std::optional<std::vector<M>> NANOGetArray(const NANOMessageBase& message, NANOFieldID fieldId) {
  auto values = NANOGetArray(message, fieldId);
  if (!values) return std::nullopt;
  std::vector<M> out;
  out.reserve(values->size());
  for (auto& value : *values) {
    if (auto* m = std::get_if<NANOMessageBase>(&value)) {
      if (auto typed = M::fromMessage(std::move(*m))) out.push_back(std::move(*typed));
    }
  }
  return out;
}
// Replaces the elements by copies of the given ones, numbers converted to the
// field's kind (a double put into an int64 field keeps its integer part). An
// element of the wrong type is logged and leaves the field with no elements.
void NANOSetArray(NANOMessageBase& message, NANOFieldID fieldId, const NANOArray& values);

namespace nano::detail {
void setMessageArray(NANOMessageBase& message, NANOFieldID fieldId, const NANOMessageBase* const* values,
                     std::size_t count);
}
template <class M>
  requires std::derived_from<M, NANOMessageBase>
void NANOSetArray(NANOMessageBase& message, NANOFieldID fieldId, const std::vector<M>& values) {
  std::vector<const NANOMessageBase*> pointers;
  pointers.reserve(values.size());
  for (const auto& v : values) pointers.push_back(&v);
  nano::detail::setMessageArray(message, fieldId, pointers.data(), pointers.size());
}
