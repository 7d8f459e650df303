#pragma once
// The command handlers that the opcode table routes statements to. Each
// takes the statement's arguments (evaluated or not, as the table's row
// says), the current scope, and reports failure through the context.

#include "measurement/script/VAZPStatement.h"

namespace measurement {

#define VAZP_COMMAND(name) VAZPValue VAZPCommand##name(VAZPContext& cx, VAZPArgs args, VAZPScope* scope)

// Variables, properties and literals (arguments evaluated).
VAZP_COMMAND(Var);
VAZP_COMMAND(Const);
VAZP_COMMAND(Assign);
VAZP_COMMAND(Get);
VAZP_COMMAND(GetProperty);
VAZP_COMMAND(SetProperty);
VAZP_COMMAND(CreateArray);
VAZP_COMMAND(CreateObject);
VAZP_COMMAND(TypeOf);
VAZP_COMMAND(Null);
VAZP_COMMAND(Undefined);

// Control flow and functions (arguments unevaluated).
VAZP_COMMAND(Apply);
VAZP_COMMAND(Block);
VAZP_COMMAND(Break);
VAZP_COMMAND(Continue);
VAZP_COMMAND(Case);
VAZP_COMMAND(DefineFunction);
VAZP_COMMAND(ExpressionList);
VAZP_COMMAND(Fn);
VAZP_COMMAND(If);
VAZP_COMMAND(Quote);
VAZP_COMMAND(Return);
VAZP_COMMAND(Switch);
VAZP_COMMAND(Ternary);

// Operators.
VAZP_COMMAND(Add);
VAZP_COMMAND(Subtract);
VAZP_COMMAND(Multiply);
VAZP_COMMAND(Divide);
VAZP_COMMAND(Modulus);
VAZP_COMMAND(Negate);
VAZP_COMMAND(PreChange);
VAZP_COMMAND(PostChange);
VAZP_COMMAND(Equals);
VAZP_COMMAND(NotEquals);
VAZP_COMMAND(IdentityEquals);
VAZP_COMMAND(IdentityNotEquals);
VAZP_COMMAND(LessThan);
VAZP_COMMAND(LessThanEquals);
VAZP_COMMAND(GreaterThan);
VAZP_COMMAND(GreaterThanEquals);
VAZP_COMMAND(And);
VAZP_COMMAND(Or);
VAZP_COMMAND(Not);
VAZP_COMMAND(BitwiseAnd);
VAZP_COMMAND(BitwiseOr);
VAZP_COMMAND(BitwiseXor);
VAZP_COMMAND(BitwiseNot);
VAZP_COMMAND(BitwiseLeftShift);
VAZP_COMMAND(BitwiseRightShift);
VAZP_COMMAND(BitwiseUnsignedRightShift);

// Loops (arguments unevaluated).
VAZP_COMMAND(While);
VAZP_COMMAND(ForIn);
VAZP_COMMAND(ForInConst);
VAZP_COMMAND(ForInLet);
VAZP_COMMAND(ForOf);
VAZP_COMMAND(ForOfConst);
VAZP_COMMAND(ForOfLet);
VAZP_COMMAND(ForLet);

#undef VAZP_COMMAND

}  // namespace measurement
