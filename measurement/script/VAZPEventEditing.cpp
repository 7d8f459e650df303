/*
 * Hosts a script runtime together with the rules it registers and the event they work on. Module
 * creators are set first; loading a program then runs its statements and passes each rule map to
 * the function named by its activity; after that, events are handled one at a time. Errors collect
 * in the runtime's context, which is cleared before a call into the rules and emptied into the
 * caller's error afterwards.
 */
#include "measurement/script/VAZPEventEditing.h"

#include "measurement/script/VAZPEventNativeFunctions.h"
#include "measurement/script/VAZPNatives.h"

namespace measurement {

VAZPEventEditing::VAZPEventEditing() : VAZPEventEditing(std::make_unique<VAZPRuntime>()) {}

VAZPEventEditing::VAZPEventEditing(std::unique_ptr<VAZPRuntime> runtime) : runtime_(std::move(runtime)) {
  // The creators keep raw pointers to members of this host, so it must stay at one address while
  // the runtime can use them.
  VAZPEditingCallbackHandler* handler = &callbackHandler_;
  VAZPEventContext* context = &eventContext_;
  runtime_->setModuleCreator(
      [handler](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPRegisterCallbackNativeFunctionValue>(heap, handler));
      },
      VAZPEModuleRegisterCallback);
  runtime_->setModuleCreator(
      [context](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPEventLogger>(heap, context));
      },
      VAZPEModuleEventLogger);
}

VAZPEventEditing::~VAZPEventEditing() {
  // The rules hold values of the runtime's heap: drop them first.
  callbackHandler_ = VAZPEditingCallbackHandler();
}

void VAZPEventEditing::setModuleCreator(VAZPDynamicProvider::Creator creator, const std::string& name) {
  runtime_->setModuleCreator(std::move(creator), name);
}

bool VAZPEventEditing::finish(std::optional<platform::Error>& error) {
  error = runtime_->context().takeError();
  return !error;
}

bool VAZPEventEditing::loadProgram(const VAZPBProgram& program, std::optional<platform::Error>& error) {
  std::vector<VAZPBRuntimeEntity> statements =
      NANOGetArray<VAZPBRuntimeEntity>(program, ProgramField::kInstructions).value_or(std::vector<VAZPBRuntimeEntity>{});
  // These statements must run before the activities, whose names are looked up among the functions
  // the run scope holds.
  VAZPValue result = runtime_->executeStatements(statements, error);
  if (error) return false;
  if (result.isControl()) {
    error = platform::Error{VAZPEErrorDomain, VAZPEErrorControlAtTopLevel, {}, {}};
    return false;
  }
  if (auto activities = NANOGetMessage<VAZPBOgtActivities>(program, ProgramField::kOgtActivities)) {
    for (const VAZPBOgtActivity& activity :
         NANOGetArray<VAZPBOgtActivity>(*activities, OgtActivitiesField::kActivities).value_or(std::vector<VAZPBOgtActivity>{})) {
      // Rules registered before this point stay in the handler; nothing is rolled back.
      if (!loadActivityData(activity, error)) return false;
    }
  }
  runtime_->collectGarbage();
  return true;
}

bool VAZPEventEditing::loadActivityData(const VAZPBOgtActivity& activity, std::optional<platform::Error>& error) {
  std::string name = NANOGetString(activity, OgtActivityField::kName).value_or("");
  for (const VAZPBRuntimeEntity& rule :
       NANOGetArray<VAZPBRuntimeEntity>(activity, OgtActivityField::kData).value_or(std::vector<VAZPBRuntimeEntity>{})) {
    // Each entry runs as a list of one statement, and its result must be a map to serve as the
    // rule.
    VAZPValue value = runtime_->executeStatements({rule}, error);
    if (error) return false;
    if (!value.isMap()) {
      error = platform::Error{VAZPEErrorDomain, VAZPEErrorRuleNotMap, {}, {}};
      return false;
    }
    if (!registerRuleWithName(name, value, error)) return false;
  }
  return true;
}

bool VAZPEventEditing::registerRuleWithName(const std::string& name, const VAZPValue& rule,
                                            std::optional<platform::Error>& error) {
  VAZPContext& cx = runtime_->context();
  cx.clearError();
  VAZPRef<VAZPScope> scope = runtime_->getRunScope();
  VAZPValue function = scope->valueForName(VAZPUtf16(name));
  if (!function.isFunction()) {
    error = platform::Error{VAZPEErrorDomain, VAZPEErrorActivityNotFunction, {}, {}};
    return false;
  }
  VAZPValues arguments{rule};
  // The function's result is dropped; success depends only on the error left in the context.
  function.asFunction()->invokeWithArguments(cx, arguments, scope.get());
  return finish(error);
}

bool VAZPEventEditing::handleEvent(const VAZPEvent& event, std::optional<platform::Error>& error) {
  VAZPContext& cx = runtime_->context();
  cx.clearError();
  eventContext_.setInputEvent(event);
  // Each event gets a fresh instruction count, so a long one does not use up the allowance of the
  // next.
  runtime_->resetInstructionCount();
  {
    // The block ends before the collection below, so the scope and the event object are released
    // by then and what only they held can be freed.
    VAZPRef<VAZPScope> scope = runtime_->getRunScope();
    VAZPValue eventObject = VAZPValue::object(VAZPMake<VAZPEventNativeFunctions>(runtime_->heap(), &eventContext_));
    callbackHandler_.triggerCallbacks(cx, scope.get(), eventContext_, eventObject);
  }
  bool ok = finish(error);
  // What the rules left behind in cycles goes now, not with the runtime.
  runtime_->collectGarbage();
  // After a failure the output can still hold edits of earlier rules, so the error must decide
  // before hasEdits is asked.
  if (!ok) return false;
  return hasEdits() || hasCreatedEvents();
}

}  // namespace measurement
