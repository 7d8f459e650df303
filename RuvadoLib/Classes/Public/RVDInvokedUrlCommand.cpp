#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"

using platform::Value;

std::optional<RVDInvokedUrlCommand> RVDInvokedUrlCommand::commandFromJson(const Value& json) {
  const platform::Array* parts = json.asArray();
  if (!parts || parts->size() != 4) return std::nullopt;
  const Value& callbackId = (*parts)[0];
  const std::string* service = (*parts)[1].asString();
  const std::string* action = (*parts)[2].asString();
  const platform::Array* arguments = (*parts)[3].asArray();
  if (!service || !action || !arguments) return std::nullopt;
  std::optional<std::string> id;
  if (const std::string* s = callbackId.asString()) {
    id = *s;
  } else if (!callbackId.isNull()) {
    return std::nullopt;
  }
  return RVDInvokedUrlCommand(*arguments, std::move(id), *service, *action);
}

RVDInvokedUrlCommand::RVDInvokedUrlCommand(platform::Array arguments,
                                           std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(std::move(arguments)) {
  massageArguments();
}

void RVDInvokedUrlCommand::massageArguments() {
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    Value& argument = arguments_[i];
    const Value* type = argument.find("RVDType");
    if (!type || !type->isString() || *type->asString() != "ArrayBuffer") continue;
    const Value* data = argument.find("data");
    if (!data) continue;
    std::optional<platform::Data> bytes;
    if (const std::string* text = data->asString()) bytes = platform::base64Decode(*text);
    if (bytes) {
      argument = Value(std::move(*bytes));
    } else {
      // Neither the dictionary nor made-up bytes would be honest; the
      // argument reads as absent.
      platform::logf("Invalid ArrayBuffer argument %zu of %s.%s: data is not Base64", i,
                     rvdLoggableText(className_).c_str(), rvdLoggableText(methodName_).c_str());
      argument = Value();
    }
  }
}

namespace {

bool isOfClass(const Value& argument, RVDArgumentClass argumentClass) {
  switch (argumentClass) {
    case RVDArgumentClass::String: return argument.isString();
    case RVDArgumentClass::Number: return argument.isNumber();
    case RVDArgumentClass::Array: return argument.isArray();
    case RVDArgumentClass::Dictionary: return argument.isDictionary();
    case RVDArgumentClass::Data: return argument.isData();
  }
  return false;
}

const char* nameOfClass(RVDArgumentClass argumentClass) {
  switch (argumentClass) {
    case RVDArgumentClass::String: return "a string";
    case RVDArgumentClass::Number: return "a number";
    case RVDArgumentClass::Array: return "an array";
    case RVDArgumentClass::Dictionary: return "an object";
    case RVDArgumentClass::Data: return "an ArrayBuffer";
  }
  return "";
}

}  // namespace

std::optional<Value> RVDInvokedUrlCommand::argumentAtIndex(std::size_t index,
                                                           std::optional<Value> defaultValue,
                                                           std::optional<RVDArgumentClass> argumentClass) const {
  if (index >= arguments_.size()) return defaultValue;
  const Value& argument = arguments_[index];
  if (argument.isNull()) return defaultValue;
  if (argumentClass && !isOfClass(argument, *argumentClass)) return defaultValue;
  return argument;
}

Value RVDInvokedUrlCommand::requiredArgumentAtIndex(std::size_t index, RVDArgumentClass argumentClass,
                                                    std::optional<Value> defaultValue) const {
  const bool missing = index >= arguments_.size() || arguments_[index].isNull();
  if (missing && defaultValue) return *defaultValue;
  if (!missing && isOfClass(arguments_[index], argumentClass)) return arguments_[index];
  throw RVDArgumentError(platform::format("argument %zu must be %s", index, nameOfClass(argumentClass)));
}
