#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"

#include "RuvadoLib/Classes/Private/RVDText_private.h"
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

std::optional<Value> RVDInvokedUrlCommand::argumentAtIndex(std::size_t index,
                                                           std::optional<Value> defaultValue,
                                                           std::optional<RVDArgumentClass> argumentClass) const {
  if (index >= arguments_.size()) return defaultValue;
  const Value& argument = arguments_[index];
  if (argument.isNull()) return defaultValue;
  if (argumentClass) {
    bool matches = false;
    switch (*argumentClass) {
      case RVDArgumentClass::String: matches = argument.isString(); break;
      case RVDArgumentClass::Number: matches = argument.isNumber(); break;
      case RVDArgumentClass::Array: matches = argument.isArray(); break;
      case RVDArgumentClass::Dictionary: matches = argument.isDictionary(); break;
      case RVDArgumentClass::Data: matches = argument.isData(); break;
    }
    if (!matches) return defaultValue;
  }
  return argument;
}
