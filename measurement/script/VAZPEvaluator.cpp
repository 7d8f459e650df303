/*
 * Runs scripts by walking statement trees recursively. A statement is either a command, whose
 * opcode says if its arguments are evaluated first, or a call to a function found by name in the
 * scope. Errors are kept in the context, so a result is to be used only after cx.failed() has been
 * found false.
 */
#include "measurement/script/VAZPEvaluator.h"

#include <deque>

#include "measurement/script/VAZPFunctionValue.h"

namespace measurement {

namespace {

// Evaluated arguments of the common short statements stay off the heap.
class ArgumentBuffer {
 public:
  VAZPValues values;
  ArgumentBuffer() { values.reserve(4); }
};

VAZPValue callByName(VAZPContext& cx, const VAZPStatement& statement, VAZPScope* scope) {
  const VAZPValue* binding = scope->lookup(statement.functionName());
  // An unknown name, or a binding that is no function, yields undefined without an error.
  if (!binding || !binding->isFunction()) return VAZPValue();
  VAZPValue function = *binding;  // keeps it alive through the call
  return function.asFunction()->invokeWithArguments(cx, statement.arguments(), scope);
}

VAZPValue dispatch(VAZPContext& cx, const VAZPStatement& statement, VAZPScope* scope) {
  const VAZPOpcode* command = statement.command();
  if (!command) return callByName(cx, statement, scope);
  const VAZPValues& arguments = statement.arguments();
  switch (command->style) {
    case VAZPArgumentStyle::Unevaluated:
      return command->handler(cx, arguments, scope);
    case VAZPArgumentStyle::EagerPair:
      // Tested before evaluation, so with a wrong count no argument runs and has side effects.
      if (!VAZPHasExpectedArgumentLength(cx, arguments, 2)) return VAZPValue();
      [[fallthrough]];
    case VAZPArgumentStyle::Eager: {
      // The buffers form a stack, one for each nested eager command. For add(1, mul(2, 3)) the
      // outer command takes buffer 0 and the inner takes 1, giving it back before the outer
      // handler runs.
      thread_local std::deque<ArgumentBuffer> pool;  // stable across growth
      thread_local std::size_t used = 0;
      if (used == pool.size()) pool.emplace_back();
      VAZPValues& values = pool[used++].values;
      VAZPValue result;
      if (VAZPEvaluateArguments(cx, arguments, scope, values)) result = command->handler(cx, values, scope);
      // Also reached after a failed evaluation: it releases the values but keeps the capacity, and
      // the next line must balance the increment above.
      values.clear();
      --used;
      return result;
    }
  }
  return VAZPValue();
}

}  // namespace

VAZPValue VAZPEvaluateStatement(VAZPContext& cx, const VAZPValue& statement, VAZPScope* scope) {
  // Counting comes first, so literals cost too: an eager command with two literal arguments takes
  // three instructions.
  if (!cx.countInstruction()) return VAZPValue();
  if (!statement.isStatement()) return statement;
  if (!cx.enterEvaluation()) return VAZPValue();
  VAZPValue result = dispatch(cx, *statement.statementValue(), scope);
  cx.leaveEvaluation();
  if (cx.failed()) return VAZPValue();
  return result;
}

VAZPValue VAZPExecuteStatements(VAZPContext& cx, VAZPArgs statements, VAZPScope* scope) {
  VAZPValue result;
  for (const VAZPValue& statement : statements) {
    result = VAZPEvaluateStatement(cx, statement, scope);
    if (cx.failed()) return VAZPValue();
    if (result.isControl()) return result;
  }
  return result;
}

bool VAZPEvaluateArguments(VAZPContext& cx, VAZPArgs statements, VAZPScope* scope, VAZPValues& out) {
  out.reserve(out.size() + statements.size());
  for (const VAZPValue& statement : statements) {
    // Results are appended, so earlier entries in the output stay, and after a failure those
    // pushed so far remain.
    out.push_back(VAZPEvaluateStatement(cx, statement, scope));
    if (cx.failed()) return false;
  }
  return true;
}

bool VAZPHasExpectedArgumentLength(VAZPContext& cx, VAZPArgs arguments, std::size_t n) {
  if (arguments.size() == n) return true;
  cx.fail(VAZPErrorArgumentCount);
  return false;
}

bool VAZPAssertArgumentsAtLeast(VAZPContext& cx, VAZPArgs arguments, std::size_t n) {
  if (arguments.size() >= n) return true;
  cx.fail(VAZPErrorArgumentCount);
  return false;
}

bool VAZPAssertArgumentsAtMost(VAZPContext& cx, VAZPArgs arguments, std::size_t n) {
  if (arguments.size() <= n) return true;
  cx.fail(VAZPErrorArgumentCount);
  return false;
}

bool VAZPAssertArgumentsBetween(VAZPContext& cx, VAZPArgs arguments, int least, int most) {
  int n = static_cast<int>(arguments.size());
  if (n >= least && (most < 0 || n <= most)) return true;
  cx.fail(VAZPErrorArgumentCount);
  return false;
}

}  // namespace measurement

