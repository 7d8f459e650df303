#pragma once
// A runtime value of the event-editing script language: undefined, null, a
// boolean, a number (double), a string of UTF-16 code units, a map, an
// array, a function, a statement of the program tree, or a control signal
// (break, continue, return). Values are 16 bytes; strings are shared
// immutable buffers, objects are counted references into the runtime's heap,
// statements point into the program tree the runtime keeps.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/script/VAZPHeap.h"

namespace measurement {

class VAZPStatement;
class VAZPContext;
class VAZPMapValue;
class VAZPArrayValue;
class VAZPFunctionValue;
class VAZPControlValue;

inline constexpr const char* VAZPTypeNameBoolean = "boolean";
inline constexpr const char* VAZPTypeNameFunction = "function";
inline constexpr const char* VAZPTypeNameNumber = "number";
inline constexpr const char* VAZPTypeNameObject = "object";
inline constexpr const char* VAZPTypeNameString = "string";
inline constexpr const char* VAZPTypeNameUndefined = "undefined";
inline constexpr const char16_t* VAZPLengthPropertyName = u"length";
inline constexpr const char16_t* VAZPToStringMethodName = u"toString";
inline constexpr const char16_t* VAZPMapValueToString = u"[object Object]";

// Strings longer than this many UTF-16 units are refused (error 10).
inline constexpr std::size_t VAZPMaxStringLength = 4u * 1024 * 1024;

struct VAZPStringRep {
  std::uint32_t refs = 1;
  std::u16string text;
};

class VAZPValue {
 public:
  VAZPValue() : kind_(VAZPKind::Undefined), bits_(0) {}
  VAZPValue(const VAZPValue& o) : kind_(o.kind_), b_(o.b_), bits_(o.bits_) {
    retain();
  }
  VAZPValue(VAZPValue&& o) noexcept : kind_(o.kind_), b_(o.b_), bits_(o.bits_) {
    o.kind_ = VAZPKind::Undefined;
  }
  VAZPValue& operator=(const VAZPValue& o) {
    if (this != &o) {
      VAZPValue copy(o);
      swap(copy);
    }
    return *this;
  }
  VAZPValue& operator=(VAZPValue&& o) noexcept {
    if (this != &o) {
      VAZPValue moved(std::move(o));
      swap(moved);
    }
    return *this;
  }
  ~VAZPValue() { release(); }

  static VAZPValue undefined() { return VAZPValue(); }
  static VAZPValue null() { return VAZPValue(VAZPKind::Null); }
  static VAZPValue hole() { return VAZPValue(VAZPKind::Hole); }
  static VAZPValue boolean(bool b) {
    VAZPValue v(VAZPKind::Boolean);
    v.b_ = b;
    return v;
  }
  static VAZPValue number(double d) {
    VAZPValue v(VAZPKind::Number);
    v.d_ = d;
    return v;
  }
  static VAZPValue string(std::u16string text);
  static VAZPValue string(std::u16string_view text) { return string(std::u16string(text)); }
  static VAZPValue string(const char16_t* text) { return string(std::u16string(text)); }
  static VAZPValue utf8(std::string_view text);
  static VAZPValue object(VAZPObject* object);
  template <class T>
  static VAZPValue object(const VAZPRef<T>& ref) {
    return object(static_cast<VAZPObject*>(ref.get()));
  }
  static VAZPValue statement(const VAZPStatement* statement) {
    VAZPValue v(VAZPKind::Statement);
    v.st_ = statement;
    return v;
  }

  VAZPKind kind() const { return kind_; }
  bool isUndefined() const { return kind_ == VAZPKind::Undefined; }
  bool isNull() const { return kind_ == VAZPKind::Null; }
  bool isBoolean() const { return kind_ == VAZPKind::Boolean; }
  bool isNumber() const { return kind_ == VAZPKind::Number; }
  bool isString() const { return kind_ == VAZPKind::String; }
  bool isMap() const { return kind_ == VAZPKind::Map; }
  bool isArray() const { return kind_ == VAZPKind::Array; }
  bool isFunction() const { return kind_ == VAZPKind::Function; }
  bool isStatement() const { return kind_ == VAZPKind::Statement; }
  bool isControl() const { return kind_ == VAZPKind::Control; }
  bool isHole() const { return kind_ == VAZPKind::Hole; }
  bool isObject() const {
    return kind_ == VAZPKind::Map || kind_ == VAZPKind::Array || kind_ == VAZPKind::Function ||
           kind_ == VAZPKind::Control;
  }

  bool booleanValue() const { return b_; }
  double numberValue() const { return d_; }
  const std::u16string& stringValue() const { return s_->text; }
  VAZPObject* objectValue() const { return o_; }
  const VAZPStatement* statementValue() const { return st_; }
  VAZPMapValue* asMap() const;            // maps and their subclasses
  VAZPArrayValue* asArray() const;
  VAZPFunctionValue* asFunction() const;  // functions, natives and modules
  VAZPControlValue* asControl() const;
  bool isBreak() const;
  bool isContinue() const;
  bool isReturn() const;

  // The same object, or the same shared constant (undefined, null).
  bool isSameObject(const VAZPValue& other) const;

  void swap(VAZPValue& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(b_, o.b_);
    std::swap(bits_, o.bits_);
  }

 private:
  explicit VAZPValue(VAZPKind kind) : kind_(kind), bits_(0) {}
  void retain() const {
    if (kind_ == VAZPKind::String) ++s_->refs;
    else if (isObject()) o_->retain();
  }
  void release() {
    if (kind_ == VAZPKind::String) {
      if (--s_->refs == 0) delete s_;
    } else if (isObject()) {
      o_->release();
    }
  }

  VAZPKind kind_;
  bool b_ = false;
  union {
    double d_;
    VAZPStringRep* s_;
    VAZPObject* o_;
    const VAZPStatement* st_;
    std::uint64_t bits_;
  };
};

using VAZPValues = std::vector<VAZPValue>;
using VAZPArgs = std::span<const VAZPValue>;

// ---- Conversions (errors go to the context; the result is then neutral) --

std::u16string VAZPToString(VAZPContext& cx, const VAZPValue& value);
double VAZPToNumber(VAZPContext& cx, const VAZPValue& value);
bool VAZPToBoolean(VAZPContext& cx, const VAZPValue& value);
// The calls' entry for a method name on any value (maps, arrays, strings,
// functions dispatch to their own methods).
VAZPValue VAZPApply(VAZPContext& cx, const VAZPValue& target, std::u16string_view name, VAZPArgs arguments,
                    class VAZPScope* scope);
// Structural equality (program trees, control signals, map contents).
bool VAZPIsEqualToRuntimeValue(const VAZPValue& a, const VAZPValue& b);

// Text forms of numbers and numbers of texts.
std::u16string VAZPNumberToString(double value);
double VAZPStringToNumber(std::u16string_view text);
bool VAZPIsWhiteSpaceOrNewline(char16_t c);

// ---- Numeric and equality helpers ----------------------------------------

std::int32_t VAZPToInt32(double value);
std::uint32_t VAZPToUInt32(double value);
double VAZPToInteger(double value);
// A double converted to a 64-bit integer without undefined behaviour:
// saturates at the ends, NaN gives 0.
std::int64_t VAZPSaturatingInt64(double value);
bool VAZPIsZeroOrPositiveInteger(VAZPContext& cx, const VAZPValue& value);
bool VAZPIsNonNullObjectOrString(const VAZPValue& value);
bool VAZPStringEquals(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b);
bool VAZPNumberEquals(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b);
bool VAZPStrictEqualityCompare(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b);
// Compares two texts as the platform compares strings without options:
// canonically equivalent sequences are equal, otherwise UTF-16 order.
int VAZPCompareStrings(std::u16string_view a, std::u16string_view b);

std::string VAZPUtf8(std::u16string_view text);
std::u16string VAZPUtf16(std::string_view text);

}  // namespace measurement
