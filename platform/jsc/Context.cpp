/*
 * Carries data between platform values and JavaScriptCore, and wraps a global script context that
 * evaluates scripts, calls functions and exposes native ones. Results from script pass through
 * toValue, which walks objects recursively with a Converter; arguments and globals pass through
 * toJS. Exceptions from evaluated or called script come back as an Error in a Result, and
 * callNative does the reverse, turning native failures into script exceptions. JavaScriptCore
 * strings are reference-counted and its values garbage-collected, so String and ProtectedValue tie
 * those references to C++ lifetimes.
 */
#include "platform/jsc/Context.h"

#include "platform/foundation/Utf16.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

namespace platform::jsc {

namespace {

Error makeError(std::int64_t code, std::string description) {
  return Error{kErrorDomain, code, std::move(description), {}};
}

// Up to this magnitude each integer has a double of its own; 2^53 + 1 already rounds to 2^53.
constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
// Bounds the recursion, and with it the native stack: containers at depths 0 to 511 convert, and
// one at depth 512 is an error.
constexpr int kMaxDepth = 512;

// State of a single toValue call. convert() handles the leaf kinds itself and hands containers to
// convertArray or convertObject, which call it again for each member they keep, one level deeper.
struct Converter {
  JSContextRef ctx;
  // Holds just the chain from the root to the current object. An object referenced twice side by
  // side is therefore converted twice, while one found among its own ancestors is an error.
  std::vector<JSObjectRef> path;  // objects being converted, for cycles

  Result<Value> convert(JSValueRef v, int depth) {
    switch (JSValueGetType(ctx, v)) {
      case kJSTypeUndefined:
      case kJSTypeNull:
        return Value();
      case kJSTypeBoolean:
        return Value(JSValueToBoolean(ctx, v));
      case kJSTypeNumber: {
        double d = JSValueToNumber(ctx, v, nullptr);
        // Whole numbers become Int, so 3.0 gives 3 while 3.5 stays a Double. The magnitude limit
        // keeps the cast within int64, and negative zero stays a Double because an integer cannot
        // carry its sign.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxSafeInteger &&
            !(d == 0 && std::signbit(d)))
          return Value(static_cast<std::int64_t>(d));
        return Value(d);
      }
      case kJSTypeString: {
        // The copy arrives with a reference that this code owns, so adopt() takes it over without
        // retaining again.
        JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
        return Value(String::adopt(s).utf8());
      }
      case kJSTypeObject:
        break;
      default:  // symbols, big integers
        return makeError(kUnsupportedValue, "a value of a kind that has no value form");
    }
    JSObjectRef object = JSValueToObject(ctx, v, nullptr);
    if (!object) return makeError(kUnsupportedValue, "unreadable object");
    // Reached for a function passed as the value itself; as a member it is filtered out earlier by
    // skipped().
    if (JSObjectIsFunction(ctx, object))
      return makeError(kUnsupportedValue, "a function has no value form");
    // Dates are objects too, so they must be caught before the generic walk, which would find no
    // enumerable properties and give an empty dictionary. Script counts milliseconds and Date
    // seconds: 1500 becomes 1.5.
    if (JSValueIsDate(ctx, v)) {
      double ms = JSValueToNumber(ctx, v, nullptr);
      if (!std::isfinite(ms)) return makeError(kUnsupportedValue, "an invalid date");
      return Value(Date{ms / 1000.0});
    }
    // Binary data is copied as raw bytes whatever the element type, so a Uint16Array of two
    // elements gives four bytes. Left to the generic walk, a typed array would become a dictionary
    // keyed by index.
    JSTypedArrayType typed = JSValueGetTypedArrayType(ctx, v, nullptr);
    if (typed == kJSTypedArrayTypeArrayBuffer) {
      auto* bytes = static_cast<const std::uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr));
      std::size_t n = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
      // With a null pointer both ends of the range are null, which gives empty Data.
      return Value(Data(bytes, bytes + (bytes ? n : 0)));
    }
    if (typed != kJSTypedArrayTypeNone) {
      auto* base = static_cast<const std::uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
      // The pointer refers to the start of the backing buffer, not of the view, so the offset has
      // to be added: a view of 8 bytes at offset 4 copies bytes 4 to 11.
      std::size_t offset = JSObjectGetTypedArrayByteOffset(ctx, object, nullptr);
      std::size_t n = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
      if (!base) return Value(Data());
      return Value(Data(base + offset, base + offset + n));
    }
    // Leaf kinds have returned by now, so the depth limit applies to arrays and plain objects
    // alone.
    if (depth >= kMaxDepth) return makeError(kUnsupportedValue, "value nested too deeply");
    for (JSObjectRef seen : path)
      if (seen == object) return makeError(kUnsupportedValue, "a value that contains itself");
    path.push_back(object);
    Result<Value> out = JSValueIsArray(ctx, v) ? convertArray(object, depth) : convertObject(object, depth);
    // Runs on failure as well, since both converters report errors through their result; path then
    // matches the caller's level again.
    path.pop_back();
    return out;
  }

  // Undefined and function members are not errors. convertArray stores a null for them so that
  // later indexes do not shift, and convertObject leaves the key out: [1, undefined, 3] keeps
  // three elements, while {a: undefined} becomes an empty dictionary.
  static bool skipped(JSContextRef ctx, JSValueRef member) {
    if (JSValueIsUndefined(ctx, member)) return true;
    if (JSValueIsObject(ctx, member)) {
      JSObjectRef o = JSValueToObject(ctx, member, nullptr);
      return o && JSObjectIsFunction(ctx, o);
    }
    return false;
  }

  Result<Value> convertArray(JSObjectRef array, int depth) {
    String lengthName("length");
    JSValueRef lengthValue = JSObjectGetProperty(ctx, array, lengthName.ref(), nullptr);
    double length = lengthValue ? JSValueToNumber(ctx, lengthValue, nullptr) : 0;
    Array out;
    // Written as a negation so that a NaN length also counts as empty.
    if (!(length > 0)) return Value(std::move(out));
    auto n = static_cast<std::size_t>(length);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Reading an element can run script through a getter, so an exception is looked for on each
      // read, before the element is used.
      JSValueRef exception = nullptr;
      JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), &exception);
      if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx, exception));
      if (skipped(ctx, element)) {
        out.emplace_back();
        continue;
      }
      Result<Value> r = convert(element, depth + 1);
      // The first failing element ends the whole conversion; no partial array is returned.
      if (!r) return r;
      out.push_back(std::move(r.value()));
    }
    return Value(std::move(out));
  }

  Result<Value> convertObject(JSObjectRef object, int depth) {
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    std::size_t count = JSPropertyNameArrayGetCount(names);
    Dictionary out;
    // Failures are recorded and leave the loop instead of returning at once, because names is
    // owned here and must be released on every path.
    Result<Value> failure = Value();
    bool failed = false;
    for (std::size_t i = 0; i < count && !failed; ++i) {
      // This name belongs to the names array, so it is read through the static String::utf8 and
      // not adopted, which would release it once too often.
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      JSValueRef exception = nullptr;
      JSValueRef member = JSObjectGetProperty(ctx, object, name, &exception);
      if (exception) {
        failure = makeError(kExceptionThrown, exceptionMessage(ctx, exception));
        failed = true;
        break;
      }
      if (skipped(ctx, member)) continue;
      Result<Value> r = convert(member, depth + 1);
      if (!r) {
        failure = std::move(r);
        failed = true;
        break;
      }
      // Two script names can become the same key when they differ only in lone surrogates, which
      // turn into U+FFFD; the later one wins.
      out.insert_or_assign(String::utf8(name), std::move(r.value()));
    }
    JSPropertyNameArrayRelease(names);
    if (failed) return failure;
    return Value(std::move(out));
  }
};

// Protects a list of argument values while they sit on the heap.
class ArgumentList {
 public:
  ArgumentList(JSContextRef ctx, const Array& arguments) : ctx_(ctx) {
    values_.reserve(arguments.size());
    for (const Value& a : arguments) {
      JSValueRef v = toJS(ctx, a);
      // Protection comes before the next conversion, which allocates and may start a collection.
      // The collector scans the stack but not this vector's heap storage, so it would not see the
      // earlier values.
      JSValueProtect(ctx, v);
      values_.push_back(v);
    }
  }
  ~ArgumentList() {
    for (JSValueRef v : values_) JSValueUnprotect(ctx_, v);
  }
  std::size_t size() const { return values_.size(); }
  const JSValueRef* data() const { return values_.empty() ? nullptr : values_.data(); }

 private:
  JSContextRef ctx_;
  std::vector<JSValueRef> values_;
};

}  // namespace

// ---- String

// Through UTF-16, so that embedded NUL characters survive and invalid
// UTF-8 becomes U+FFFD instead of cutting the text short.
String::String(std::string_view utf8) {
  std::u16string units = toUtf16(utf8);
  // The call copies the units, so the local buffer may go away. The length is explicit because the
  // text may contain NUL.
  ref_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

// Takes over the caller's reference without retaining it. Pass results of Create or Copy
// functions, not borrowed strings, since the destructor will release what it is given.
String String::adopt(JSStringRef ref) {
  String s;
  s.ref_ = ref;
  return s;
}

String::String(const String& other) : ref_(other.ref_) {
  if (ref_) JSStringRetain(ref_);
}

// The parameter is already a copy, so after the swap it carries the old reference away and
// releases it; self-assignment needs no special case.
String& String::operator=(String other) noexcept {
  std::swap(ref_, other.ref_);
  return *this;
}

String::~String() {
  if (ref_) JSStringRelease(ref_);
}

std::string String::utf8() const { return utf8(ref_); }

// Lone surrogates of the script's string come out as U+FFFD.
std::string String::utf8(JSStringRef ref) {
  if (!ref) return {};
  const JSChar* units = JSStringGetCharactersPtr(ref);
  return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(units), JSStringGetLength(ref)));
}

// ---- ProtectedValue

ProtectedValue::ProtectedValue(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) {
  // Protection is counted, so each copy adds its own and each destructor removes one. The context
  // is not retained, so it must outlive this object.
  if (value_) JSValueProtect(ctx_, value_);
}

ProtectedValue::ProtectedValue(const ProtectedValue& other) : ctx_(other.ctx_), value_(other.value_) {
  if (value_) JSValueProtect(ctx_, value_);
}

ProtectedValue& ProtectedValue::operator=(ProtectedValue other) noexcept {
  // Context and value move together, so the old value is unprotected through the context that
  // protected it.
  std::swap(ctx_, other.ctx_);
  std::swap(value_, other.value_);
  return *this;
}

ProtectedValue::~ProtectedValue() {
  if (value_) JSValueUnprotect(ctx_, value_);
}

// ---- conversions

Result<Value> toValue(JSContextRef ctx, JSValueRef value) {
  if (!value) return Value();
  // A fresh Converter for each call means the cycle check starts with an empty path.
  Converter c{ctx, {}};
  return c.convert(value, 0);
}

JSValueRef toJS(JSContextRef ctx, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return JSValueMakeNull(ctx);
    case Value::Type::Bool:
      return JSValueMakeBoolean(ctx, value.boolValue());
    case Value::Type::Int:
    case Value::Type::UInt:
    case Value::Type::Double:
      // Script numbers are doubles, so integers beyond 2^53 may be rounded: 9007199254740993
      // arrives as 9007199254740992. A whole Double such as 5.0 comes back from toValue as an Int.
      return JSValueMakeNumber(ctx, value.doubleValue());
    case Value::Type::String: {
      String s(*value.asString());
      return JSValueMakeString(ctx, s.ref());
    }
    case Value::Type::Data: {
      const Data& d = *value.asData();
      // toValue maps a Uint8Array back to Data, so bytes survive a round trip.
      JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, d.size(), nullptr);
      if (!array) return JSValueMakeNull(ctx);
      void* bytes = JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr);
      if (bytes && !d.empty()) std::memcpy(bytes, d.data(), d.size());
      return array;
    }
    case Value::Type::Date: {
      JSValueRef ms = JSValueMakeNumber(ctx, value.asDate()->secondsSince1970 * 1000.0);
      JSObjectRef date = JSObjectMakeDate(ctx, 1, &ms, nullptr);
      return date ? static_cast<JSValueRef>(date) : JSValueMakeNull(ctx);
    }
    case Value::Type::Array: {
      // The new array is referenced from the stack while its elements are made, and the collector
      // scans the stack, so it needs no explicit protection. The dictionary case below relies on
      // the same thing.
      JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      unsigned i = 0;
      for (const Value& element : *value.asArray())
        JSObjectSetPropertyAtIndex(ctx, array, i++, toJS(ctx, element), nullptr);
      return array;
    }
    case Value::Type::Dictionary: {
      JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [key, member] : *value.asDictionary()) {
        String name(key);
        JSObjectSetProperty(ctx, object, name.ref(), toJS(ctx, member), kJSPropertyAttributeNone, nullptr);
      }
      return object;
    }
  }
  return JSValueMakeNull(ctx);
}

// Prefers a string message property, so throw new Error("x") gives "x" rather than "Error: x".
// Other thrown values, such as a plain string, are converted to text.
std::string exceptionMessage(JSContextRef ctx, JSValueRef exception) {
  if (!exception) return {};
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    String messageName("message");
    if (object && JSObjectHasProperty(ctx, object, messageName.ref())) {
      JSValueRef message = JSObjectGetProperty(ctx, object, messageName.ref(), nullptr);
      if (message && JSValueIsString(ctx, message))
        return String::adopt(JSValueToStringCopy(ctx, message, nullptr)).utf8();
    }
  }
  // Converting to text can run a toString that throws in turn; that second exception is received
  // here and replaced by a fixed message.
  JSValueRef nested = nullptr;
  JSStringRef text = JSValueToStringCopy(ctx, exception, &nested);
  if (!text) return "an exception that cannot be described";
  return String::adopt(text).utf8();
}

// ---- Context

struct Context::FunctionSlot {
  // The script function object keeps a raw pointer to this member, so the slot is allocated on its
  // own and does not move when functions_ grows.
  Function function;
};

namespace {

JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  // The type must match what defineFunction stores as private data, which is the address of the
  // Function and not of the slot.
  auto* slot = static_cast<Context::Function*>(JSObjectGetPrivate(function));
  // Script sees a failure through *exception, so this fills it with an Error object and the
  // returned undefined is just a placeholder.
  auto fail = [&](const std::string& message) -> JSValueRef {
    String text(message);
    JSValueRef arg = JSValueMakeString(ctx, text.ref());
    *exception = JSObjectMakeError(ctx, 1, &arg, nullptr);
    return JSValueMakeUndefined(ctx);
  };
  if (!slot || !*slot) return fail("native function is gone");
  Array arguments;
  arguments.reserve(argc);
  for (size_t i = 0; i < argc; ++i) {
    Result<Value> v = toValue(ctx, argv[i]);
    // An argument that cannot be converted stops the call before the native function runs. Passing
    // a callback first gives "argument 0: a function has no value form".
    if (!v) return fail("argument " + std::to_string(i) + ": " + v.error().description);
    arguments.push_back(std::move(v.value()));
  }
  // A C++ exception must not unwind through JavaScriptCore's frames, so whatever is thrown here
  // ends as a script exception.
  try {
    Result<Value> r = (*slot)(arguments);
    if (!r) return fail(r.error().description);
    return toJS(ctx, r.value());
  } catch (const std::exception& e) {
    return fail(std::string("native function failed: ") + e.what());
  } catch (...) {
    return fail("native function failed");
  }
}

JSClassRef nativeFunctionClass() {
  // Created on first use and shared by all contexts; the static keeps its reference for the life
  // of the process.
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeFunction";
    def.callAsFunction = callNative;
    return JSClassCreate(&def);
  }();
  return cls;
}

}  // namespace

Context::Context() : ctx_(JSGlobalContextCreate(nullptr)) {}

Context::~Context() {
  // Members are destroyed after this body, so the native function slots are still there while the
  // context is released.
  if (ctx_) JSGlobalContextRelease(ctx_);
}

Result<ProtectedValue> Context::evaluateRaw(std::string_view script, std::string_view sourceURL) {
  // Checked up front because String would turn bad bytes into U+FFFD and a different script would
  // run.
  if (!platform::isValidUtf8(script)) return makeError(kInvalidArgument, "script is not valid UTF-8");
  String source(script);
  String url(sourceURL);
  JSValueRef exception = nullptr;
  JSValueRef result =
      JSEvaluateScript(ctx_, source.ref(), nullptr, sourceURL.empty() ? nullptr : url.ref(), 1, &exception);
  if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  // Protected so that the caller can keep the result across later evaluations; it has to be gone
  // before this Context is.
  return ProtectedValue(ctx_, result);
}

Result<Value> Context::evaluate(std::string_view script, std::string_view sourceURL) {
  Result<ProtectedValue> raw = evaluateRaw(script, sourceURL);
  if (!raw) return raw.error();
  // raw keeps the result protected during conversion, which can run getters and trigger a
  // collection.
  return toValue(ctx_, raw->ref());
}

Result<void> Context::checkSyntax(std::string_view script) {
  if (!platform::isValidUtf8(script)) return makeError(kInvalidArgument, "script is not valid UTF-8");
  String source(script);
  JSValueRef exception = nullptr;
  // Parses without running anything, so it finds syntax errors but not ones that arise during
  // execution.
  if (!JSCheckScriptSyntax(ctx_, source.ref(), nullptr, 1, &exception))
    return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  return {};
}

Result<void> Context::defineFunction(std::string_view name, Function function) {
  if (name.empty() || !platform::isValidUtf8(name)) return makeError(kInvalidArgument, "invalid function name");
  if (!function) return makeError(kInvalidArgument, "empty function");
  // The slot must exist first, because the script object is created with a pointer into it.
  auto slot = std::make_unique<FunctionSlot>(FunctionSlot{std::move(function)});
  JSObjectRef object = JSObjectMake(ctx_, nativeFunctionClass(), &slot->function);
  String propertyName(name);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), propertyName.ref(), object, kJSPropertyAttributeNone,
                      &exception);
  if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  // Redefining a name adds a slot and leaves the old one, since script may still hold the earlier
  // function object.
  functions_.push_back(std::move(slot));
  return {};
}

Result<void> Context::setGlobal(std::string_view name, const Value& value) {
  if (name.empty() || !platform::isValidUtf8(name)) return makeError(kInvalidArgument, "invalid property name");
  String propertyName(name);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), propertyName.ref(), toJS(ctx_, value),
                      kJSPropertyAttributeNone, &exception);
  if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  return {};
}

Result<Value> Context::global(std::string_view name) {
  if (!platform::isValidUtf8(name)) return makeError(kInvalidArgument, "invalid property name");
  String propertyName(name);
  JSValueRef exception = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx_, JSContextGetGlobalObject(ctx_), propertyName.ref(), &exception);
  if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  // A missing name reads as undefined and so gives the same null value as a global set to null.
  // Top-level let and const bindings are not properties of the global object, so they are not
  // found here.
  return toValue(ctx_, v);
}

Result<Value> Context::call(std::string_view functionName, const Array& arguments) {
  if (functionName.empty() || !platform::isValidUtf8(functionName))
    return makeError(kInvalidArgument, "invalid function name");
  String propertyName(functionName);
  JSValueRef exception = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx_, JSContextGetGlobalObject(ctx_), propertyName.ref(), &exception);
  if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  // An unknown name gets this far as undefined and is refused by callValue as "not a function".
  return callValue(ProtectedValue(ctx_, v), arguments);
}

Result<Value> Context::callValue(const ProtectedValue& function, const Array& arguments) {
  JSObjectRef object = function ? JSValueToObject(ctx_, function.ref(), nullptr) : nullptr;
  if (!object || !JSObjectIsFunction(ctx_, object))
    return makeError(kInvalidArgument, "not a function");
  // Lives until the return, so the arguments stay protected throughout the call.
  ArgumentList args(ctx_, arguments);
  JSValueRef exception = nullptr;
  // The null receiver makes the global object the function's this value.
  JSValueRef result = JSObjectCallAsFunction(ctx_, object, nullptr, args.size(), args.data(), &exception);
  if (exception) return makeError(kExceptionThrown, exceptionMessage(ctx_, exception));
  return toValue(ctx_, result);
}

}  // namespace platform::jsc
