#pragma once
// The JavaScript face of the exported instructions: a JavaScriptCore class
// whose static functions carry the instruction names ("log", "queueRequest",
// "encode" ...) and call the native object held as the object's private
// data, with the information properties set on the object. Arguments arrive
// converted to values (undefined as null); nothing native is ever thrown
// into the script.

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <vector>

#include "zizerovuvu/TAGJSExportedInstructions.h"

namespace zizerovuvu {

class TAGJSInstructionsClass {
 public:
  // The instructions object in the context; the native object must outlive
  // every call the script makes through it.
  static JSObjectRef asJsValueInContext(JSContextRef context, TAGJSExportedInstructions* instructions);
  // The instruction names, in the order of the class's static functions.
  static std::vector<std::string> instructionNames();
};

}  // namespace zizerovuvu
