#pragma once
// What ties programs to the host: the event object every rule receives,
// the rule registration native and the event creation native.

#include "measurement/script/VAZPFunctionValue.h"
#include "measurement/script/VAZPMapValue.h"

namespace measurement {

class VAZPEventContext;
class VAZPEditingCallbackHandler;

inline constexpr const char16_t* VAZPEEventNativeCommandGetEventName = u"getEventName";
inline constexpr const char16_t* VAZPEEventNativeCommandGetParameter = u"getParamValue";
inline constexpr const char16_t* VAZPEEventNativeCommandGetParameters = u"getParams";
inline constexpr const char16_t* VAZPEEventNativeCommandGetTimestamp = u"getTimestamp";
inline constexpr const char16_t* VAZPEEventNativeCommandSetEventName = u"setEventName";
inline constexpr const char16_t* VAZPEEventNativeCommandSetParameter = u"setParamValue";

// The event object: methods read and change the context's output event;
// other names behave as on any map.
class VAZPEventNativeFunctions final : public VAZPMapValue {
 public:
  VAZPEventNativeFunctions(VAZPHeap& heap, VAZPEventContext* eventContext)
      : VAZPMapValue(heap), eventContext_(eventContext) {}
  VAZPValue applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments, VAZPScope* scope) override;

 private:
  VAZPEventContext* eventContext_;
};

// internal.registerCallback(ignored, callback, {type, priority}).
class VAZPRegisterCallbackNativeFunctionValue final : public VAZPFunctionValue {
 public:
  VAZPRegisterCallbackNativeFunctionValue(VAZPHeap& heap, VAZPEditingCallbackHandler* handler)
      : VAZPFunctionValue(heap, u"internal.registerCallback"), handler_(handler) {}
  VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) override;

 private:
  VAZPEditingCallbackHandler* handler_;
};

// internal.eventLogger(name, timestamp, parameters).
class VAZPEventLogger final : public VAZPFunctionValue {
 public:
  VAZPEventLogger(VAZPHeap& heap, VAZPEventContext* eventContext)
      : VAZPFunctionValue(heap, u"internal.eventLogger"), eventContext_(eventContext) {}
  VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) override;

 private:
  VAZPEventContext* eventContext_;
};

}  // namespace measurement
