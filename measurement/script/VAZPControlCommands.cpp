// Method calls, blocks, branches, switch, functions and the control signals.

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPCommands.h"
#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPFunctionValue.h"

namespace measurement {

namespace {

VAZPValue evaluate(VAZPContext& cx, const VAZPValue& statement, VAZPScope* scope) {
  return VAZPEvaluateStatement(cx, statement, scope);
}

// Runs a quoted list as statements in the scope.
VAZPValue runList(VAZPContext& cx, const VAZPValue& list, VAZPScope* scope) {
  // Works on a copy, so a statement that changes the list does not disturb the run. The caller
  // must have checked that the value is an array.
  VAZPValues statements = list.asArray()->allElements();
  return VAZPExecuteStatements(cx, statements, scope);
}

}  // namespace

VAZPValue VAZPCommandApply(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 3)) return VAZPValue();
  VAZPValues values;
  // The table passes the arguments unevaluated, so they are evaluated here, into the receiver, the
  // method name and the argument array.
  if (!VAZPEvaluateArguments(cx, args, scope, values)) return VAZPValue();
  if (!values[1].isString() || !values[2].isArray()) return cx.fail(VAZPErrorArgumentKind);
  VAZPValues arguments = values[2].asArray()->allElements();
  return VAZPApply(cx, values[0], values[1].stringValue(), arguments, scope);
}

VAZPValue VAZPCommandBlock(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  // Names the block declares go into the child scope, and the reference keeps that scope alive
  // while the statements run.
  VAZPRef<VAZPScope> block = scope->createChildScope();
  return VAZPExecuteStatements(cx, args, block.get());
}

VAZPValue VAZPCommandBreak(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 0)) return VAZPValue();
  // The signal travels up as an ordinary result, and each enclosing command must either take it or
  // pass it on, as Switch does.
  return cx.breakValue();
}

VAZPValue VAZPCommandContinue(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 0)) return VAZPValue();
  return cx.continueValue();
}

VAZPValue VAZPCommandCase(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 1)) return VAZPValue();
  VAZPValue list = evaluate(cx, args[0], scope);
  if (cx.failed()) return VAZPValue();
  if (!list.isArray()) return cx.fail(VAZPErrorArgumentKind);
  // Runs in the scope it was given, without a child scope, and hands any control signal back to
  // its caller.
  return runList(cx, list, scope);
}

VAZPValue VAZPCommandFn(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPAssertArgumentsAtLeast(cx, args, 2)) return VAZPValue();
  // The name is converted as it stands, without being evaluated, while the parameter list is
  // evaluated and must give an array.
  std::u16string name = VAZPToString(cx, args[0]);
  if (cx.failed()) return VAZPValue();
  VAZPValue parameterList = evaluate(cx, args[1], scope);
  if (cx.failed()) return VAZPValue();
  if (!parameterList.isArray()) return cx.fail(VAZPErrorArgumentKind);
  std::vector<std::u16string> parameters;
  for (const VAZPValue& p : parameterList.asArray()->allElements()) {
    parameters.push_back(VAZPToString(cx, p));
    if (cx.failed()) return VAZPValue();
  }
  // The body is stored unevaluated. Skipping two arguments relies on the count check above.
  VAZPValues body(args.begin() + 2, args.end());
  return VAZPValue::object(
      VAZPMake<VAZPFunctionValue>(cx.heap(), std::move(name), std::move(parameters), std::move(body), scope));
}

VAZPValue VAZPCommandDefineFunction(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  VAZPValue function = VAZPCommandFn(cx, args, scope);
  // On failure the value is not a function, so this check has to come before asFunction.
  if (cx.failed()) return VAZPValue();
  scope->setValue(function, function.asFunction()->functionName());
  return function;
}

VAZPValue VAZPCommandExpressionList(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPAssertArgumentsAtLeast(cx, args, 1)) return VAZPValue();
  VAZPValue last;
  for (const VAZPValue& statement : args) {
    last = evaluate(cx, statement, scope);
    if (cx.failed()) return VAZPValue();
    // A break, continue or return has no meaning inside an expression, so it is refused instead of
    // being passed up.
    if (last.isControl()) return cx.fail(VAZPErrorArgumentKind);
  }
  return last;
}

VAZPValue VAZPCommandIf(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (args.empty() || args.size() > 3) return cx.fail(VAZPErrorArgumentCount);
  VAZPValue condition = evaluate(cx, args[0], scope);
  if (cx.failed()) return VAZPValue();
  bool holds = VAZPToBoolean(cx, condition);
  if (cx.failed()) return VAZPValue();
  // The branch number is also the argument index. With a condition and one branch, a false
  // condition gives 2, which is past the end, and the result is undefined.
  std::size_t branch = holds ? 1 : 2;
  if (branch >= args.size()) return VAZPValue();
  VAZPValue value = evaluate(cx, args[branch], scope);
  if (cx.failed()) return VAZPValue();
  // A branch that yields an array, such as a quoted list, is run as statements; another value is
  // the result itself.
  if (value.isArray()) return runList(cx, value, scope);
  return value;
}

// The arguments go into a new array unevaluated, which is how statement lists reach If and Case
// without running early.
VAZPValue VAZPCommandQuote(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(cx.heap(), VAZPValues(args.begin(), args.end())));
}

VAZPValue VAZPCommandReturn(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPAssertArgumentsAtMost(cx, args, 1)) return VAZPValue();
  VAZPValue value;
  if (!args.empty()) {
    value = evaluate(cx, args[0], scope);
    if (cx.failed()) return VAZPValue();
  }
  // Even a bare return is wrapped in a signal, so the caller can tell it from a statement that
  // yielded undefined.
  return cx.returnValue(std::move(value));
}

VAZPValue VAZPCommandSwitch(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 3)) return VAZPValue();
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, args, scope, values)) return VAZPValue();
  if (!values[1].isArray() || !values[2].isArray()) return cx.fail(VAZPErrorArgumentCount);
  const VAZPValue& discriminant = values[0];
  VAZPValues cases = values[1].asArray()->allElements();
  VAZPValues bodies = values[2].asArray()->allElements();
  // Every case needs its body; a short list would be read past its end.
  if (bodies.size() < cases.size()) return cx.fail(VAZPErrorArgumentKind);
  bool matched = false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // After a match, later tests are not evaluated and their bodies run in turn. With cases 1, 2,
    // 3 and value 2, body 1 is skipped, body 2 runs, and body 3 follows unless a break came first.
    if (!matched) {
      VAZPValue test = evaluate(cx, cases[i], scope);
      if (cx.failed()) return VAZPValue();
      bool equal = VAZPStrictEqualityCompare(cx, discriminant, test);
      if (cx.failed()) return VAZPValue();
      if (!equal) continue;
    }
    VAZPValue body = evaluate(cx, bodies[i], scope);
    if (cx.failed()) return VAZPValue();
    // A break ends here, since it belongs to this switch; continue and return go on to the
    // enclosing command.
    if (body.isBreak()) return VAZPValue();
    if (body.isControl()) return body;
    matched = true;
  }
  // One body more than there are cases is the default. It is reached when nothing matched, or when
  // the matched bodies ran to the end without a control signal.
  if (bodies.size() == cases.size() + 1) {
    VAZPValue body = evaluate(cx, bodies.back(), scope);
    if (cx.failed()) return VAZPValue();
    if (body.isContinue() || body.isReturn()) return body;
  }
  return VAZPValue();
}

VAZPValue VAZPCommandTernary(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 3)) return VAZPValue();
  VAZPValue condition = evaluate(cx, args[0], scope);
  if (cx.failed()) return VAZPValue();
  bool holds = VAZPToBoolean(cx, condition);
  if (cx.failed()) return VAZPValue();
  // Only the chosen side is evaluated, and unlike in If, an array result is returned as a value
  // and not run.
  return evaluate(cx, args[holds ? 1 : 2], scope);
}

}  // namespace measurement
