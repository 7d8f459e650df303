#pragma once
// The registered rules: edit rules and create rules, each run in ascending
// order of priority.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "measurement/script/VAZPContext.h"

namespace measurement {

class VAZPEventContext;
class VAZPScope;

inline constexpr std::int32_t VAZPEMaxRules = 1000;
inline constexpr std::int32_t VAZPECallbackOK = 0;
inline constexpr std::int32_t VAZPECallbackUnmodified = 1;
inline constexpr std::int32_t VAZPECallbackError = 2;
inline constexpr std::int32_t VAZPECallbackUnknown = -1;

enum VAZPEErrorCode : std::int64_t {
  VAZPEErrorMissingRuleType = 2,
  VAZPEErrorUnknownRuleType = 3,
  VAZPEErrorTooManyRules = 4,
  VAZPEErrorControlAtTopLevel = 5,
  VAZPEErrorRuleNotMap = 6,
  VAZPEErrorActivityNotFunction = 7,
};

class VAZPEditingCallbackHandler {
 public:
  // Registers a rule of type "edit" or "create"; a taken priority becomes
  // the largest registered one plus 1. Fails (in the context) with editing
  // error 3 or 4.
  bool registerWithPriority(VAZPContext& cx, std::int32_t priority, const VAZPValue& callback, const std::string& type);

  // Runs the edit rules, then the create rules, with the event object.
  // Rules registered meanwhile wait for the next event.
  void triggerCallbacks(VAZPContext& cx, VAZPScope* scope, VAZPEventContext& eventContext,
                        const VAZPValue& eventObject);
  // One rule: its result code (2 on an error, -1 for a result that is not a
  // number).
  std::int32_t invokeCallback(VAZPContext& cx, VAZPScope* scope, const VAZPValue& function,
                              const VAZPValue& eventObject);

  std::size_t ruleCount() const { return edit_.size() + create_.size(); }

 private:
  using Rules = std::map<std::int64_t, VAZPValue>;  // priority to callback, ascending
  static void addCallback(const VAZPValue& callback, Rules& rules, std::int64_t priority);
  static std::vector<VAZPValue> snapshot(const Rules& rules);

  Rules edit_;
  Rules create_;
};

}  // namespace measurement
