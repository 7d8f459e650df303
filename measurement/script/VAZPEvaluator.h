#pragma once
// Evaluation of statements and statement lists, and the argument helpers
// every command uses.

#include "measurement/script/VAZPContext.h"
#include "measurement/script/VAZPStatement.h"

namespace measurement {

class VAZPScope;

// One statement: counts one instruction; a literal or any other value that
// is not a statement is its own result.
VAZPValue VAZPEvaluateStatement(VAZPContext& cx, const VAZPValue& statement, VAZPScope* scope);
// Statements in order in the scope: the last value, or the first control
// signal; undefined after an error.
VAZPValue VAZPExecuteStatements(VAZPContext& cx, VAZPArgs statements, VAZPScope* scope);
// The values of the argument statements, in order; false after an error.
bool VAZPEvaluateArguments(VAZPContext& cx, VAZPArgs statements, VAZPScope* scope, VAZPValues& out);

// Argument counts: false with error 9 when not met.
bool VAZPHasExpectedArgumentLength(VAZPContext& cx, VAZPArgs arguments, std::size_t n);
bool VAZPAssertArgumentsAtLeast(VAZPContext& cx, VAZPArgs arguments, std::size_t n);
bool VAZPAssertArgumentsAtMost(VAZPContext& cx, VAZPArgs arguments, std::size_t n);
// From `least` to `most` arguments; a negative `most` means any number.
bool VAZPAssertArgumentsBetween(VAZPContext& cx, VAZPArgs arguments, int least, int most);

}  // namespace measurement
