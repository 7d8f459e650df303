/*
 * Lets a running program read and change the output event, register rules and create further
 * events. Arguments arrive as unevaluated statements; each native evaluates them in the caller's
 * scope and converts them to host values before it touches the event context or the callback
 * handler. A failure is recorded in the context and the value returned with it means nothing, so
 * cx.failed() is tested after a conversion before its result is used.
 */
#include "measurement/script/VAZPEventNativeFunctions.h"

#include "measurement/script/VAZPEditingCallbackHandler.h"
#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPEventContext.h"
#include "measurement/script/VAZPRuntimeEntityConverter.h"

namespace measurement {

// The event's own method names are matched before the map's properties, so a program that stores a
// function under setEventName on this object still reaches the native one.
VAZPValue VAZPEventNativeFunctions::applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments,
                                                  VAZPScope* scope) {
  enum { GetName, GetParameter, GetParameters, GetTimestamp, SetName, SetParameter, None } method = None;
  std::size_t arity = 0;
  if (name == VAZPEEventNativeCommandGetEventName) method = GetName;
  else if (name == VAZPEEventNativeCommandGetParameter) method = GetParameter, arity = 1;
  else if (name == VAZPEEventNativeCommandGetParameters) method = GetParameters;
  else if (name == VAZPEEventNativeCommandGetTimestamp) method = GetTimestamp;
  else if (name == VAZPEEventNativeCommandSetEventName) method = SetName, arity = 1;
  else if (name == VAZPEEventNativeCommandSetParameter) method = SetParameter, arity = 2;
  if (method == None) return VAZPMapValue::applyWithName(cx, name, arguments, scope);

  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  // The count is checked after evaluation here, so the side effects of surplus arguments have
  // already happened when the call fails. The two function natives below count the statements
  // first and evaluate nothing on a mismatch.
  if (!VAZPHasExpectedArgumentLength(cx, values, arity)) return VAZPValue();
  VAZPEvent& event = eventContext_->outputEvent();
  switch (method) {
    case GetName:
      return VAZPValue::utf8(event.name());
    case GetParameter: {
      std::u16string key = VAZPToString(cx, values[0]);
      if (cx.failed()) return VAZPValue();
      const platform::Value* value = event.parameterForName(VAZPUtf8(key));
      return VAZPRuntimeEntityConverter::runtimeValueFromHost(cx, value ? std::optional(*value) : std::nullopt);
    }
    case GetParameters: {
      // A new map is filled on each call, so setting an entry on it leaves the event alone;
      // setParamValue is the way to change a parameter.
      VAZPRef<VAZPMapValue> map = VAZPMake<VAZPMapValue>(cx.heap());
      for (const auto& [key, value] : event.parameters()) {
        VAZPValue v = VAZPRuntimeEntityConverter::runtimeValueFromHost(cx, value);
        if (cx.failed()) return VAZPValue();
        map->setValue(v, VAZPUtf16(key));
      }
      return VAZPValue::object(map);
    }
    case GetTimestamp:
      return VAZPValue::number(event.timestamp());
    case SetName: {
      // Rejected before the string conversion, so neither value can end up as the text of an event
      // name.
      if (values[0].isUndefined() || values[0].isNull()) return cx.fail(VAZPErrorArgumentKind);
      std::u16string newName = VAZPToString(cx, values[0]);
      if (cx.failed()) return VAZPValue();
      event.setName(VAZPUtf8(newName));
      return VAZPValue::string(std::move(newName));
    }
    case SetParameter: {
      std::u16string key = VAZPToString(cx, values[0]);
      if (cx.failed()) return VAZPValue();
      // Key and value are both converted before the event is touched, so a failed conversion
      // leaves the parameter as it was. An empty optional is passed on as it is.
      std::optional<platform::Value> value = VAZPRuntimeEntityConverter::hostFromRuntimeValue(cx, values[1]);
      if (cx.failed()) return VAZPValue();
      event.setParameter(value, VAZPUtf8(key));
      return values[1];
    }
    case None:
      break;
  }
  return VAZPValue();
}

// The first argument must be present and is evaluated, but its value is not used. The handler is
// reached only once all checks have passed, so a failed call registers nothing.
VAZPValue VAZPRegisterCallbackNativeFunctionValue::invokeWithArguments(VAZPContext& cx, VAZPArgs arguments,
                                                                       VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, arguments, 3)) return VAZPValue();
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  if (!values[1].isFunction() || !values[2].isMap()) return cx.fail(VAZPErrorArgumentKind);
  const VAZPMapValue* options = values[2].asMap();
  if (!options->hasProperty(u"type")) return cx.fail(VAZPEErrorDomain, VAZPEErrorMissingRuleType);
  std::u16string type = VAZPToString(cx, options->valueForProperty(u"type"));
  if (cx.failed()) return VAZPValue();
  // Used when the options have no priority: {type: t} registers with VAZPEMaxRules, {type: t,
  // priority: 5} with 5.
  std::int32_t priority = VAZPEMaxRules;
  if (options->hasProperty(u"priority")) {
    double d = VAZPToNumber(cx, options->valueForProperty(u"priority"));
    if (cx.failed()) return VAZPValue();
    priority = VAZPToInt32(d);
  }
  handler_->registerWithPriority(cx, priority, values[1], VAZPUtf8(type));
  return VAZPValue();
}

VAZPValue VAZPEventLogger::invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, arguments, 3)) return VAZPValue();
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  std::u16string name = VAZPToString(cx, values[0]);
  if (cx.failed()) return VAZPValue();
  // The fraction is dropped and the result clamped to the 64-bit range: 1500.9 is logged as 1500.
  // If the number conversion fails, the outer steps still run and the check below discards their
  // result.
  double timestamp = static_cast<double>(VAZPSaturatingInt64(VAZPToInteger(VAZPToNumber(cx, values[1]))));
  if (cx.failed()) return VAZPValue();
  if (!values[2].isMap()) return cx.fail(VAZPErrorArgumentKind);
  const VAZPMapValue* map = values[2].asMap();
  platform::Dictionary parameters;
  // The dictionary is completed before anything is logged, so one entry that fails to convert
  // means no event at all. An entry that converts to no host value is left out without an error.
  for (const std::u16string& key : map->allPropertyNames()) {
    auto value = VAZPRuntimeEntityConverter::hostFromRuntimeValue(cx, map->valueForProperty(key));
    if (cx.failed()) return VAZPValue();
    if (value) parameters[VAZPUtf8(key)] = std::move(*value);
  }
  eventContext_->logEventWithName(VAZPUtf8(name), timestamp, parameters);
  return VAZPValue();
}

}  // namespace measurement
