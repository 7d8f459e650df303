/*
 * Calls script functions as closures. Arguments are evaluated in the caller's scope, but the body
 * runs in a child of the scope the function was made in, so it sees that scope's variables and not
 * the caller's. Named calls on the function object itself go through its property map instead.
 */
#include "measurement/script/VAZPFunctionValue.h"

#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPMapValue.h"

namespace measurement {

VAZPFunctionValue::VAZPFunctionValue(VAZPHeap& heap, std::u16string name, std::vector<std::u16string> parameters,
                                     VAZPValues statements, VAZPScope* definingScope)
    : VAZPObject(heap, VAZPKind::Function),
      name_(std::move(name)),
      parameters_(std::move(parameters)),
      statements_(std::move(statements)),
      definingScope_(definingScope) {}

VAZPFunctionValue::VAZPFunctionValue(VAZPHeap& heap, std::u16string name)
    : VAZPObject(heap, VAZPKind::Function), name_(std::move(name)), definingScope_(VAZPMake<VAZPScope>(heap)) {}

VAZPValue VAZPFunctionValue::invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) {
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  return invokeWithEvaluatedArguments(cx, values);
}

// Missing values bind as undefined and surplus ones are ignored: with parameters a and b, the
// single value 1 gives a = 1 and b undefined.
VAZPValue VAZPFunctionValue::invokeWithEvaluatedArguments(VAZPContext& cx, VAZPArgs values) {
  if (!cx.enterCall()) return VAZPValue();
  VAZPRef<VAZPFunctionValue> self(this);  // the body may drop the last other reference
  VAZPRef<VAZPScope> callScope = VAZPMake<VAZPScope>(*heap(), definingScope_.get());
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    callScope->addValue(i < values.size() ? values[i] : VAZPValue(), parameters_[i]);
  }
  VAZPValue result = VAZPExecuteStatements(cx, statements_, callScope.get());
  // Comes before the failure check so that the call depth is balanced on errors too.
  cx.leaveCall();
  if (cx.failed()) return VAZPValue();
  // The return signal is unwrapped here; passed on, it would end the caller's body or loop as
  // well.
  if (result.isReturn()) return result.asControl()->data();
  return result;
}

VAZPValue VAZPFunctionValue::applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments,
                                           VAZPScope* scope) {
  return VAZPApplyOnPropertyMap(cx, properties_, VAZPValue::object(this), name, arguments, scope);
}

// Must report exactly the counted references: the collector subtracts one per visit, and one visit
// too many could make a live object look like garbage.
void VAZPFunctionValue::traverse(Visitor visit, void* state) const {
  if (definingScope_) visit(definingScope_.get(), state);
  properties_.traverse(visit, state);
}

void VAZPFunctionValue::clearReferences() {
  definingScope_.reset();
  properties_.clear();
}

}  // namespace measurement
