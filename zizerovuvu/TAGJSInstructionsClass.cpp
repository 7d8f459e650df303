/*
 * Builds a JavaScriptCore object whose functions call into a native object. One table pairs the
 * script names with the lambdas that do the work; a callback is instantiated for each row, and the
 * callbacks become the static functions of a class that is created once and shared. A call passes
 * through the callback, which finds the native object and converts the arguments, then through the
 * row's lambda, and returns as a converted answer or undefined. The native object is held as a
 * bare pointer, so its owner must keep it alive.
 */
#include "zizerovuvu/TAGJSInstructionsClass.h"

#include <array>
#include <exception>
#include <functional>

#include "platform/jsc/Context.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

using platform::Value;
using Arguments = std::vector<Value>;
using Operation = std::optional<Value> (*)(TAGJSExportedInstructions&, const Arguments&, const std::vector<bool>&);

// Answers a shared null when the script passed too few arguments, so a row may ask for a position
// without checking the count: log("x") reads its message as null. Otherwise the reference points
// into the caller's vector and lives no longer than it.
const Value& arg(const Arguments& a, std::size_t i) {
  static const Value kNull;
  return i < a.size() ? a[i] : kNull;
}
// A missing flag is false. The vector also stays empty for a row that does not set readsFlags, so
// such a row would read false at every position.
bool flag(const std::vector<bool>& f, std::size_t i) { return i < f.size() && f[i]; }

struct Instruction {
  const char* name;
  // A plain function pointer, which lets the table be constexpr; the lambdas therefore capture
  // nothing and receive the native object as a parameter.
  Operation operation;
  // Whether any argument is read as a boolean (its truth in the script).
  bool readsFlags = false;
};

// The instructions, by their script names.
constexpr std::array<Instruction, 15> kInstructions{{
    {"advertiserId", [](TAGJSExportedInstructions& x, const Arguments&, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.advertiserId());
     }},
    {"advertiserTrackingEnabled",
     [](TAGJSExportedInstructions& x, const Arguments&, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.advertiserTrackingEnabled());
     }},
    {"adWordsUniqueId",
     [](TAGJSExportedInstructions& x, const Arguments&, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.adWordsUniqueId());
     }},
    {"adwordsClickReferrer",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.adwordsClickReferrer(arg(a, 0), arg(a, 1)));
     }},
    {"encode", [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>& f) -> std::optional<Value> {
       return Value(x.encode(arg(a, 0), arg(a, 1), arg(a, 2), flag(f, 3)));
     },
     true},
    {"encrypt", [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.encrypt(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3)));
     }},
    {"hashcode", [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.hashcode(arg(a, 0), arg(a, 1), arg(a, 2)));
     }},
    {"resolution", [](TAGJSExportedInstructions& x, const Arguments&, const std::vector<bool>&) -> std::optional<Value> {
       return Value(x.resolution());
     }},
    {"userProperty",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       return x.userProperty(arg(a, 0), arg(a, 1));
     }},
    {"arbitraryPixel",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       x.arbitraryPixel(arg(a, 0), arg(a, 1), arg(a, 2));
       return std::nullopt;
     }},
    {"customFunctionCall",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       return x.customFunctionCall(arg(a, 0), arg(a, 1));
     }},
    {"queueRequest",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       x.queueRequest(arg(a, 0));
       return std::nullopt;
     }},
    {"sendMeasurement",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       x.sendMeasurement(arg(a, 0), arg(a, 1));
       return std::nullopt;
     }},
    {"classicAnalytics",
     [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>& f) -> std::optional<Value> {
       // Both vectors are indexed by the script's own argument position: truths at 1, 2, 5, 6 and
       // 8, values at 0, 3, 4 and 7.
       x.classicAnalytics(arg(a, 0), flag(f, 1), flag(f, 2), arg(a, 3), arg(a, 4), flag(f, 5), flag(f, 6), arg(a, 7),
                          flag(f, 8));
       return std::nullopt;
     },
     true},
    {"log", [](TAGJSExportedInstructions& x, const Arguments& a, const std::vector<bool>&) -> std::optional<Value> {
       x.log(arg(a, 0), arg(a, 1));
       return std::nullopt;
     }},
}};

// The row is a template parameter because the callback's signature does not tell which function
// was called; each index yields a separate function that knows its row.
template <std::size_t I>
JSValueRef callInstruction(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t argumentCount,
                           const JSValueRef arguments[], JSValueRef*) {
  const Instruction& instruction = kInstructions[I];
  // A script can take a function off the object and call it with another "this"; a plain object
  // has no private data, so that call ends here.
  auto* native = static_cast<TAGJSExportedInstructions*>(JSObjectGetPrivate(thisObject));
  if (!native) {
    TAGLogger::error("Instruction %s called without its instructions object; ignored.", instruction.name);
    return JSValueMakeUndefined(ctx);
  }
  // JavaScriptCore calls this through a C interface, which C++ exceptions must not cross, so both
  // handlers log and fall through to undefined.
  try {
    Arguments values;
    std::vector<bool> flags;
    for (std::size_t i = 0; i < argumentCount; ++i) {
      auto converted = platform::jsc::toValue(ctx, arguments[i]);
      // An argument that cannot be converted still takes its place as null; skipping it would
      // shift the later ones.
      values.push_back(converted ? std::move(*converted) : Value());
      // Truth is taken from the script's value, not the converted one, to follow JavaScript's
      // rules: the string "false" is true, an empty string is false.
      if (instruction.readsFlags) flags.push_back(JSValueToBoolean(ctx, arguments[i]));
    }
    std::optional<Value> result = instruction.operation(*native, values, flags);
    return result ? platform::jsc::toJS(ctx, *result) : JSValueMakeUndefined(ctx);
  } catch (const std::exception& error) {
    TAGLogger::error("Instruction %s failed: %s", instruction.name, error.what());
  } catch (...) {
    TAGLogger::error("Instruction %s failed", instruction.name);
  }
  return JSValueMakeUndefined(ctx);
}

// Needs one entry more than there are rows, because JavaScriptCore reads the list until it meets a
// null name: 15 instructions make 16 entries.
template <std::size_t... I>
std::array<JSStaticFunction, sizeof...(I) + 1> staticFunctions(std::index_sequence<I...>) {
  return {{{kInstructions[I].name, &callInstruction<I>, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete}...,
           {nullptr, nullptr, 0}}};
}

JSClassRef instructionsClass() {
  // Static because the class definition below points into this array, and declared first so that
  // it is filled before the class is created.
  static const auto functions = staticFunctions(std::make_index_sequence<kInstructions.size()>());
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "TAGJSExportedInstructions";
    definition.staticFunctions = functions.data();
    return JSClassCreate(&definition);
  }();
  return cls;
}

}  // namespace

// With null instructions the object still has its functions, but each call only logs an error and
// answers undefined. The object is not protected from garbage collection here; the caller must
// keep it reachable.
JSObjectRef TAGJSInstructionsClass::asJsValueInContext(JSContextRef context, TAGJSExportedInstructions* instructions) {
  JSObjectRef object = JSObjectMake(context, instructionsClass(), instructions);
  if (!instructions) return object;
  for (const auto& [name, value] : instructions->informationProperties()) {
    platform::jsc::String key(name);
    JSObjectSetProperty(context, object, key.ref(), platform::jsc::toJS(context, value), kJSPropertyAttributeReadOnly,
                        nullptr);
  }
  return object;
}

std::vector<std::string> TAGJSInstructionsClass::instructionNames() {
  std::vector<std::string> names;
  for (const auto& instruction : kInstructions) names.emplace_back(instruction.name);
  return names;
}

}  // namespace zizerovuvu
