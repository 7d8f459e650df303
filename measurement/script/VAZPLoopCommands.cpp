// While (also do-while and counted loops), for-in, for-of and the counted
// loop with per-iteration copies of its variables.

#include <optional>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPCommands.h"
#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPFunctionValue.h"
#include "measurement/script/VAZPMapValue.h"

namespace measurement {

namespace {

// False means either that the condition does not hold or that evaluating it failed. A caller that
// must tell these apart checks cx.failed(); the others just stop and leave the error in the
// context.
bool evaluateCondition(VAZPContext& cx, const VAZPValue& statement, VAZPScope* scope) {
  VAZPValue value = VAZPEvaluateStatement(cx, statement, scope);
  if (cx.failed()) return false;
  bool holds = VAZPToBoolean(cx, value);
  return !cx.failed() && holds;
}

// nullopt: go on. A value: the loop ends with it (undefined after break or
// an error, the return signal after return).
std::optional<VAZPValue> evaluateLoopBody(VAZPContext& cx, const VAZPValues& body, VAZPScope* scope) {
  // Any other result, such as the value of the last statement, is dropped and the loop goes on.
  VAZPValue result = VAZPExecuteStatements(cx, body, scope);
  if (cx.failed()) return VAZPValue();
  if (result.isBreak()) return VAZPValue();
  if (result.isReturn()) return result;
  return std::nullopt;
}

// How a for-in or for-of loop binds its variable: Plain assigns it in the surrounding scope, while
// Const and Let bind it in a new child scope for each item, Const as immutable.
enum class Binding { Plain, Const, Let };

VAZPValue loopIterate(VAZPContext& cx, Binding binding, const std::u16string& name, const VAZPValues& items,
                      const VAZPValue& bodyValue, VAZPScope* scope) {
  if (!bodyValue.isArray()) return cx.fail(VAZPErrorArgumentKind);
  // A copy of the statements, as the items are a copy too, so a body that changes the array or map
  // it loops over does not alter the rounds still to come.
  VAZPValues body = bodyValue.asArray()->allElements();
  for (const VAZPValue& item : items) {
    VAZPRef<VAZPScope> iteration;
    VAZPScope* runIn = scope;
    if (binding == Binding::Plain) {
      // The variable belongs to the surrounding scope, so it keeps the last item after the loop
      // unless the body reassigns it.
      scope->setValue(item, name);
    } else {
      // One scope per item lets closures made in the body keep their own item: over [1, 2] two
      // such functions see 1 and 2, not 2 twice.
      iteration = scope->createChildScope();
      if (binding == Binding::Const) iteration->addImmutableValue(item, name);
      else iteration->addValue(item, name);
      runIn = iteration.get();
    }
    if (auto end = evaluateLoopBody(cx, body, runIn)) return *end;
  }
  return VAZPValue();
}

// Evaluates the three arguments of the for-in and for-of forms.
bool forArguments(VAZPContext& cx, VAZPArgs args, VAZPScope* scope, std::u16string& name, VAZPValues& values) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 3)) return false;
  if (!VAZPEvaluateArguments(cx, args, scope, values)) return false;
  name = VAZPToString(cx, values[0]);
  return !cx.failed();
}

VAZPValues stringValues(const std::vector<std::u16string>& names) {
  VAZPValues out;
  out.reserve(names.size());
  for (const std::u16string& n : names) out.push_back(VAZPValue::string(n));
  return out;
}

// Keys are collected as strings before the first round: the string "abc" gives "0", "1" and "2".
// Values without keys, such as numbers or undefined, give no rounds and no error, although the
// body must still be an array.
VAZPValue forIn(VAZPContext& cx, VAZPArgs args, VAZPScope* scope, Binding binding) {
  std::u16string name;
  VAZPValues values;
  if (!forArguments(cx, args, scope, name, values)) return VAZPValue();
  const VAZPValue& object = values[1];
  VAZPValues keys;
  switch (object.kind()) {
    case VAZPKind::String:
      for (std::size_t i = 0; i < object.stringValue().size(); ++i) {
        keys.push_back(VAZPValue::string(VAZPNumberToString(static_cast<double>(i))));
      }
      break;
    case VAZPKind::Array:
      keys = stringValues(object.asArray()->allPropertyNames());
      break;
    case VAZPKind::Map:
      keys = stringValues(object.asMap()->allPropertyNames());
      break;
    case VAZPKind::Function:
      keys = stringValues(object.asFunction()->allPropertyNames());
      break;
    default:
      break;
  }
  return loopIterate(cx, binding, name, keys, values[2], scope);
}

// Unlike for-in, a value that is neither a string nor an array is an error here. Strings are split
// into UTF-16 units, so a character outside the basic plane arrives as two items, one per
// surrogate.
VAZPValue forOf(VAZPContext& cx, VAZPArgs args, VAZPScope* scope, Binding binding) {
  std::u16string name;
  VAZPValues values;
  if (!forArguments(cx, args, scope, name, values)) return VAZPValue();
  const VAZPValue& iterable = values[1];
  VAZPValues items;
  if (iterable.isString()) {
    for (char16_t unit : iterable.stringValue()) items.push_back(VAZPValue::string(std::u16string(1, unit)));
  } else if (iterable.isArray()) {
    items = iterable.asArray()->allElements();
  } else {
    return cx.fail(VAZPErrorNotIterable);
  }
  return loopIterate(cx, binding, name, items, values[2], scope);
}

// Binds each named variable in the target with its value in the source.
bool copyVariables(VAZPContext& cx, VAZPScope* target, VAZPScope* source, const VAZPValues& names) {
  for (const VAZPValue& n : names) {
    std::u16string name = VAZPToString(cx, n);
    if (cx.failed()) return false;
    // Only the binding is new; a map or array bound to the name is shared between both scopes.
    target->addValue(source->valueForName(name), name);
  }
  return true;
}

}  // namespace

// The arguments are condition, step, body-first flag and body. The flag and the body are evaluated
// once, before the loop; the condition and the step stay statements because they are evaluated
// again each round.
VAZPValue VAZPCommandWhile(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 4)) return VAZPValue();
  bool bodyFirst = evaluateCondition(cx, args[2], scope);
  if (cx.failed()) return VAZPValue();
  VAZPValue bodyValue = VAZPEvaluateStatement(cx, args[3], scope);
  if (cx.failed()) return VAZPValue();
  if (!bodyValue.isArray()) return cx.fail(VAZPErrorArgumentKind);
  VAZPValues body = bodyValue.asArray()->allElements();
  // The do-while case: the body runs once before the condition is looked at, and the step is not
  // run after it. With a condition that is false from the start, the body has then run exactly
  // once.
  if (bodyFirst) {
    if (auto end = evaluateLoopBody(cx, body, scope)) return *end;
  }
  // A failing condition also ends the loop here; undefined is returned and the error stays in the
  // context.
  while (evaluateCondition(cx, args[0], scope)) {
    if (auto end = evaluateLoopBody(cx, body, scope)) return *end;
    VAZPEvaluateStatement(cx, args[1], scope);
    if (cx.failed()) return VAZPValue();
  }
  return VAZPValue();
}

VAZPValue VAZPCommandForIn(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  return forIn(cx, args, scope, Binding::Plain);
}
VAZPValue VAZPCommandForInConst(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  return forIn(cx, args, scope, Binding::Const);
}
VAZPValue VAZPCommandForInLet(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  return forIn(cx, args, scope, Binding::Let);
}
VAZPValue VAZPCommandForOf(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  return forOf(cx, args, scope, Binding::Plain);
}
VAZPValue VAZPCommandForOfConst(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  return forOf(cx, args, scope, Binding::Const);
}
VAZPValue VAZPCommandForOfLet(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  return forOf(cx, args, scope, Binding::Let);
}

// The arguments are the list of variable names, condition, step and body. Each round has its own
// scope with copies of the variables, and the step runs on the next round's copies. With i
// starting at 0, condition i < 2 and step i = i + 1, closures from the two rounds keep 0 and 1;
// the copy holding 2 fails the condition.
VAZPValue VAZPCommandForLet(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 4)) return VAZPValue();
  VAZPValue nameList = VAZPEvaluateStatement(cx, args[0], scope);
  if (cx.failed()) return VAZPValue();
  if (!nameList.isArray()) return cx.fail(VAZPErrorArgumentKind);
  VAZPValue bodyValue = VAZPEvaluateStatement(cx, args[3], scope);
  if (cx.failed()) return VAZPValue();
  if (!bodyValue.isArray()) return cx.fail(VAZPErrorArgumentKind);
  VAZPValues names = nameList.asArray()->allElements();
  VAZPValues body = bodyValue.asArray()->allElements();
  VAZPRef<VAZPScope> iteration = scope->createChildScope();
  // The starting values must already be bound in the surrounding scope. Its own variables are only
  // read here, so the step does not advance them.
  if (!copyVariables(cx, iteration.get(), scope, names)) return VAZPValue();
  if (!evaluateCondition(cx, args[1], iteration.get())) return VAZPValue();
  while (true) {
    if (auto end = evaluateLoopBody(cx, body, iteration.get())) return *end;
    // A child of the surrounding scope, not of the previous round, so the scope chain stays
    // equally deep however many rounds run.
    VAZPRef<VAZPScope> next = scope->createChildScope();
    if (!copyVariables(cx, next.get(), iteration.get(), names)) return VAZPValue();
    // The copy has to come before the step: stepping the old scope would change the variables that
    // closures of the finished round still see.
    VAZPEvaluateStatement(cx, args[2], next.get());
    if (cx.failed()) return VAZPValue();
    if (!evaluateCondition(cx, args[1], next.get())) return VAZPValue();
    // Drops this loop's reference to the finished round's scope, which then lives on only if
    // something else, such as a closure, holds it.
    iteration = next;
  }
}

}  // namespace measurement
