#pragma once
// The JavaScript face of the exported instructions: a JavaScriptCore class
// whose static functions carry the instruction names ("log", "queueRequest",
// "encode" ...) and call the native object held as the object's private
// data, with the information properties set on the object. Arguments arrive
// converted to values (undefined as null); nothing native is ever thrown
// into the script.
//
// An object argument made only of plain data (plain objects and arrays,
// strings, booleans, null, finite numbers other than -0 and whole numbers
// beyond +-2^53) is written as JSON by one script function and parsed
// natively: the same value that the member-by-member conversion gives, for
// one call into the script instead of several per member. Anything else
// (dates, typed arrays, class instances, symbols, getters that throw,
// cycles, deep nesting, lone surrogates) goes member by member.

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/jsc/Context.h"
#include "zizerovuvu/TAGJSExportedInstructions.h"

namespace zizerovuvu {

class TAGJSInstructionsClass {
 public:
  // What the instructions object of one context holds.
  struct Binding {
    TAGJSExportedInstructions* instructions = nullptr;
    // The script function that answers a plain argument's JSON text, or
    // undefined for anything else; none when it could not be made.
    platform::jsc::ProtectedValue plainJSON;
  };
  static std::unique_ptr<Binding> makeBinding(JSContextRef context, TAGJSExportedInstructions* instructions);
  // The instructions object in the context; the binding (and its native
  // object) must outlive every call the script makes through it.
  static JSObjectRef asJsValueInContext(JSContextRef context, Binding* binding);
  // One argument as an instruction receives it.
  static platform::Value argumentValue(JSContextRef context, const Binding& binding, JSValueRef argument);
  // The instruction names, in the order of the class's static functions.
  static std::vector<std::string> instructionNames();
};

}  // namespace zizerovuvu
