#pragma once
// RAII handles over JavaScriptCore's C API: a global context in which
// scripts run, values converted to and from platform::Value, native
// functions callable from script, and properties of the global object.
//
// A Context is single-threaded: use it from the thread that made it.

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::jsc {

inline constexpr const char* kErrorDomain = "JSCError";
enum ErrorCode : std::int64_t {
  kExceptionThrown = 1,      // the script threw; description is the message
  kUnsupportedValue = 2,     // a value that has no platform::Value form
  kInvalidArgument = 3,      // bad input from the caller (name, UTF-8 ...)
};

// An owned JSStringRef.
class String {
 public:
  String() = default;
  explicit String(std::string_view utf8);
  // Takes ownership of a string the API returned with a +1 reference.
  static String adopt(JSStringRef ref);
  String(const String& other);
  String& operator=(String other) noexcept;
  ~String();

  JSStringRef ref() const { return ref_; }
  std::string utf8() const;
  static std::string utf8(JSStringRef ref);

 private:
  JSStringRef ref_ = nullptr;
};

// A JS value kept alive (protected from the collector) while the handle
// lives. The context must outlive it.
class ProtectedValue {
 public:
  ProtectedValue() = default;
  ProtectedValue(JSContextRef ctx, JSValueRef value);
  ProtectedValue(const ProtectedValue& other);
  ProtectedValue& operator=(ProtectedValue other) noexcept;
  ~ProtectedValue();

  JSValueRef ref() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  JSContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

// Conversions. From script: undefined and null become a null Value; numbers
// that are whole and within +-2^53 become Int, others Double; Date objects
// become Date; typed arrays and array buffers become Data; arrays and plain
// objects convert member by member (members that are undefined or
// functions are left out, array holes become null, as JSON does). Functions
// at the top level, symbols, cycles and nesting deeper than 512 levels are
// refused with kUnsupportedValue. To script: Data becomes a Uint8Array,
// Date a Date object, the rest the obvious kind.
Result<Value> toValue(JSContextRef ctx, JSValueRef value);
JSValueRef toJS(JSContextRef ctx, const Value& value);

// The message of a thrown value: its "message" property when it is an
// error object, else its string form.
std::string exceptionMessage(JSContextRef ctx, JSValueRef exception);

class Context {
 public:
  // A native function: receives the call's arguments converted to Values;
  // an Error result is thrown into the script as an Error with its
  // description as message.
  using Function = std::function<Result<Value>(const Array& arguments)>;

  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  JSGlobalContextRef ref() const { return ctx_; }

  // Runs a script; the completion value converted, or the exception's
  // message (kExceptionThrown), or kUnsupportedValue for a completion value
  // without a Value form. sourceURL names the script in stack traces.
  Result<Value> evaluate(std::string_view script, std::string_view sourceURL = {});
  // Like evaluate, but keeps the raw completion value.
  Result<ProtectedValue> evaluateRaw(std::string_view script, std::string_view sourceURL = {});
  // Only parses: an error with the syntax error's message, or success.
  Result<void> checkSyntax(std::string_view script);

  // Defines (or replaces) a function property of the global object.
  Result<void> defineFunction(std::string_view name, Function function);
  // Sets a property of the global object.
  Result<void> setGlobal(std::string_view name, const Value& value);
  // Reads a property of the global object (null when absent).
  Result<Value> global(std::string_view name);
  // Calls a global function by name with the arguments.
  Result<Value> call(std::string_view functionName, const Array& arguments);
  // Calls a function value (from evaluateRaw) with the arguments.
  Result<Value> callValue(const ProtectedValue& function, const Array& arguments);

 private:
  struct FunctionSlot;
  JSGlobalContextRef ctx_ = nullptr;
  std::vector<std::unique_ptr<FunctionSlot>> functions_;
};

}  // namespace platform::jsc
