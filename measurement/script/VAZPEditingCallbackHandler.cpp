/*
 * Keeps callbacks in two maps keyed by priority and runs them against one event. Edit rules run
 * first, each on top of what the earlier ones left in the output, and create rules follow. An
 * error in the context ends the whole run.
 */
#include "measurement/script/VAZPEditingCallbackHandler.h"

#include "measurement/script/VAZPEventContext.h"
#include "measurement/script/VAZPFunctionValue.h"

namespace measurement {

bool VAZPEditingCallbackHandler::registerWithPriority(VAZPContext& cx, std::int32_t priority,
                                                      const VAZPValue& callback, const std::string& type) {
  // Both types share one limit, tested before the type: with 1000 rules held, an unknown type also
  // reports too many.
  if (ruleCount() >= static_cast<std::size_t>(VAZPEMaxRules)) {
    cx.fail(VAZPEErrorDomain, VAZPEErrorTooManyRules);
    return false;
  }
  if (type == "create") {
    addCallback(callback, create_, priority);
  } else if (type == "edit") {
    addCallback(callback, edit_, priority);
  } else {
    cx.fail(VAZPEErrorDomain, VAZPEErrorUnknownRuleType);
    return false;
  }
  return true;
}

void VAZPEditingCallbackHandler::addCallback(const VAZPValue& callback, Rules& rules, std::int64_t priority) {
  // With 5 and 10 taken, a second 5 becomes 11 and so runs last. The 64-bit key leaves room above
  // the largest 32-bit priority.
  if (rules.count(priority)) priority = rules.rbegin()->first + 1;
  rules[priority] = callback;
}

std::vector<VAZPValue> VAZPEditingCallbackHandler::snapshot(const Rules& rules) {
  std::vector<VAZPValue> out;
  out.reserve(rules.size());
  for (const auto& [priority, callback] : rules) out.push_back(callback);
  return out;
}

void VAZPEditingCallbackHandler::triggerCallbacks(VAZPContext& cx, VAZPScope* scope, VAZPEventContext& eventContext,
                                                  const VAZPValue& eventObject) {
  // A rule may register further rules: this event runs the list it started with.
  std::vector<VAZPValue> edits = snapshot(edit_);
  std::vector<VAZPValue> creates = snapshot(create_);
  for (const VAZPValue& rule : edits) {
    // Copied before each rule, so that a rollback keeps the edits of earlier rules.
    VAZPEvent before = eventContext.outputEvent();
    std::int32_t code = invokeCallback(cx, scope, rule, eventObject);
    if (cx.failed()) {
      eventContext.setOutputEvent(std::move(before));
      return;
    }
    // Codes 2 and -1 undo the rule but let the next one run; another number, such as 0, 1 or 7,
    // keeps its changes.
    if (code == VAZPECallbackError || code == VAZPECallbackUnknown) eventContext.setOutputEvent(std::move(before));
  }
  for (const VAZPValue& rule : creates) {
    // The result code is not used: only a context error stops the create rules.
    invokeCallback(cx, scope, rule, eventObject);
    if (cx.failed()) return;
  }
}

std::int32_t VAZPEditingCallbackHandler::invokeCallback(VAZPContext& cx, VAZPScope* scope, const VAZPValue& function,
                                                        const VAZPValue& eventObject) {
  VAZPValues arguments{eventObject};
  VAZPValue result = function.asFunction()->invokeWithArguments(cx, arguments, scope);
  if (cx.failed()) return VAZPECallbackError;
  if (result.isNumber()) return VAZPToInt32(result.numberValue());
  return VAZPECallbackUnknown;
}

}  // namespace measurement
