// The one opcode table: opcode, command name, how its arguments are
// evaluated, handler. The registrar, the names in messages and the tests'
// program builder all read it.

#include <array>
#include <string>
#include <unordered_map>

#include "measurement/script/VAZPCommands.h"

namespace measurement {

namespace {

using S = VAZPArgumentStyle;
// Pastes the row's name onto VAZPCommand to find the handler and also turns it into the name text,
// so a misspelt row fails to compile.
#define ROW(code, name, style) VAZPOpcode{code, #name, S::style, VAZPCommand##name}
// For opcodes whose handler has another name or is shared: Default runs the handler of Case.
#define ROW_AS(code, name, style, handler) VAZPOpcode{code, #name, S::style, VAZPCommand##handler}
// Keeps a number and name listed with a null handler. The name is given as a string because there
// is no function to paste it onto.
#define NO_COMMAND(code, name) VAZPOpcode{code, name, S::Unevaluated, nullptr}

// The style must match what the handler expects. If evaluates its own condition and then one
// branch; with an eager style both branches would run before it was called. The lookups below
// compare codes or names and do not depend on a row's position.
constexpr std::array kOpcodes = {
    ROW(0, Add, Eager),
    ROW(1, And, Unevaluated),
    ROW(2, Apply, Unevaluated),
    ROW(3, Assign, Eager),
    ROW(4, Break, Unevaluated),
    ROW(5, Case, Unevaluated),
    ROW(6, Continue, Unevaluated),
    ROW(7, CreateArray, Eager),
    ROW(8, CreateObject, Eager),
    ROW_AS(9, Default, Unevaluated, Case),
    ROW(10, Divide, Eager),
    NO_COMMAND(11, "Do"),
    ROW(12, Equals, EagerPair),
    ROW(13, ExpressionList, Unevaluated),
    NO_COMMAND(14, ""),
    ROW(15, Get, Eager),
    ROW_AS(16, GetIndex, Eager, GetProperty),
    ROW(17, GetProperty, Eager),
    ROW(18, GreaterThan, EagerPair),
    ROW(19, GreaterThanEquals, EagerPair),
    ROW(20, IdentityEquals, EagerPair),
    ROW(21, IdentityNotEquals, EagerPair),
    ROW(22, If, Unevaluated),
    ROW(23, LessThan, EagerPair),
    ROW(24, LessThanEquals, EagerPair),
    ROW(25, Modulus, Eager),
    ROW(26, Multiply, Eager),
    ROW(27, Negate, Eager),
    ROW(28, Not, Unevaluated),
    ROW(29, NotEquals, EagerPair),
    ROW(30, Or, Unevaluated),
    NO_COMMAND(31, "PlusEquals"),
    ROW_AS(32, PostDecrement, Eager, PostChange),
    ROW_AS(33, PostIncrement, Eager, PostChange),
    ROW_AS(34, PreDecrement, Eager, PreChange),
    ROW_AS(35, PreIncrement, Eager, PreChange),
    ROW(36, Return, Unevaluated),
    ROW(37, Subtract, Eager),
    ROW(38, Switch, Unevaluated),
    ROW(39, Ternary, Unevaluated),
    ROW_AS(40, Typeof, Eager, TypeOf),
    ROW(41, Var, Eager),
    ROW(42, While, Unevaluated),
    ROW(43, SetProperty, Eager),
    ROW(44, Undefined, Eager),
    ROW(45, Null, Eager),
    ROW(46, Quote, Unevaluated),
    ROW(47, ForIn, Unevaluated),
    NO_COMMAND(48, "GetContainerVariable"),
    NO_COMMAND(49, "Control"),
    ROW(50, DefineFunction, Unevaluated),
    ROW(51, Fn, Unevaluated),
    ROW(52, Const, Eager),
    ROW(53, Block, Unevaluated),
    ROW(54, ForInConst, Unevaluated),
    ROW(55, ForInLet, Unevaluated),
    ROW(56, BitwiseAnd, Eager),
    ROW(57, BitwiseLeftShift, Eager),
    ROW(58, BitwiseNot, Eager),
    ROW(59, BitwiseOr, Eager),
    ROW(60, BitwiseRightShift, Eager),
    ROW(61, BitwiseUnsignedRightShift, Eager),
    ROW(62, BitwiseXor, Eager),
    ROW(63, ForLet, Unevaluated),
    ROW(64, ForOf, Unevaluated),
    ROW(65, ForOfConst, Unevaluated),
    ROW(66, ForOfLet, Unevaluated),
};

#undef ROW
#undef ROW_AS
#undef NO_COMMAND

}  // namespace

// The span views static storage, so it stays valid for the whole run; rows without a handler are
// included.
std::span<const VAZPOpcode> VAZPOpcodes() { return kOpcodes; }

// The text must match exactly: "36" finds Return, but "036" finds nothing.
const VAZPOpcode* VAZPCommandForFunctionName(std::u16string_view functionName) {
  // The registrar: decimal opcode text to the commands that implement it.
  static const std::unordered_map<std::u16string, const VAZPOpcode*> registrar = [] {
    std::unordered_map<std::u16string, const VAZPOpcode*> map;
    for (const VAZPOpcode& op : kOpcodes) {
      // Leaving these rows out makes an opcode without a handler look the same to the caller as an
      // unknown number, a null result.
      if (!op.handler) continue;
      std::string digits = std::to_string(op.code);
      // Digits are ASCII, so widening them one by one is enough. The stored pointers stay valid
      // because the table is never moved or freed.
      map.emplace(std::u16string(digits.begin(), digits.end()), &op);
    }
    return map;
  }();
  auto it = registrar.find(std::u16string(functionName));
  return it == registrar.end() ? nullptr : it->second;
}

// Unlike the lookup by number, this also returns rows without a handler, such as "Do", so check
// the handler before calling it.
const VAZPOpcode* VAZPOpcodeNamed(std::string_view name) {
  for (const VAZPOpcode& op : kOpcodes) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

}  // namespace measurement
