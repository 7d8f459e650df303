// Every operator, with the places where it departs from JavaScript.

#include "measurement/script/tests/support/ProgramBuilder.h"

namespace scripttest {
namespace {

// NaN is made by running 0 / 0 as a program rather than by encoding a NaN literal, so rows that
// use it also go through Divide.
Node nan() { return op("Divide", {num(0), num(0)}); }
Node null() { return op("Null"); }

TEST(OperatorTest, Arithmetic) {
  // Each row runs in its own runtime and is compared as text, so a name set in one row is not seen
  // by the next. Add joins text as soon as one side is text, an array or a map: [1,2] + 3 becomes
  // "1,2" followed by "3", giving "1,23". Otherwise both sides become numbers, so null + 1 is 1
  // and undefined + 1 is NaN.
  expectCases({
      {"1 + '2'", {op("Add", {num(1), str("2")})}, "12"},
      {"'a' + undefined", {op("Add", {str("a"), undef()})}, "aundefined"},
      {"[1,2] + 3", {op("Add", {array({num(1), num(2)}), num(3)})}, "1,23"},
      {"map + 1", {op("Add", {object({}), num(1)})}, "[object Object]1"},
      {"true + true", {op("Add", {boolean(true), boolean(true)})}, "2"},
      {"null + 1", {op("Add", {null(), num(1)})}, "1"},
      {"undefined + 1", {op("Add", {undef(), num(1)})}, "NaN"},
      {"0.1 + 0.2", {op("Add", {num(0.1), num(0.2)})}, "0.30000000000000004"},
      {"7 - '2'", {op("Subtract", {num(7), str("2")})}, "5"},
      {"'3' * '4'", {op("Multiply", {str("3"), str("4")})}, "12"},
      {"1 / 0", {op("Divide", {num(1), num(0)})}, "Infinity"},
      {"-1 / 0", {op("Divide", {num(-1), num(0)})}, "-Infinity"},
      {"0 / 0", {op("Divide", {num(0), num(0)})}, "NaN"},
      {"-7 % 2", {op("Modulus", {num(-7), num(2)})}, "-1"},
      {"5 % 0", {op("Modulus", {num(5), num(0)})}, "NaN"},
      {"5 % Infinity", {op("Modulus", {num(5), op("Divide", {num(1), num(0)})})}, "5"},
      {"-'3'", {op("Negate", {str("3")})}, "-3"},
      {"++5 changes nothing", {op("PreIncrement", {num(5)})}, "5"},
      {"--5 changes nothing", {op("PreDecrement", {num(5)})}, "5"},
      {"post forms yield the first", {op("PostIncrement", {num(5), num(6)})}, "5"},
      {"post decrement", {op("PostDecrement", {num(5), num(4)})}, "5"},
  });
}

TEST(OperatorTest, PostFormsRunTheirSecondArgument) {
  // PostIncrement returns its first argument, then relies on the second to store the new value.
  // Here x starts at 5 and the second argument assigns 6. In the array, the second argument is the
  // constant 0, which stores nothing, so the first element is the 6 read from x and the second
  // element is still 6.
  expectCases({{"x++ as the program writes it",
                {let("x", num(5)), op("PostIncrement", {get("x"), assign("x", op("Add", {get("x"), num(1)}))}),
                 array({op("PostIncrement", {get("x"), num(0)}), get("x")})},
                "6,6"}});
}

TEST(OperatorTest, LooseAndStrictEquality) {
  struct Row {
    const char* name;
    Node a, b;
    // Expected results of Equals and IdentityEquals. The two negated operators need no columns of
    // their own because they must give the opposite answer.
    bool loose, strict;
  } rows[] = {
      {"null, undefined", null(), undef(), true, false},
      {"null, null", null(), null(), true, true},
      {"undefined, undefined", undef(), undef(), true, true},
      {"null, 0", null(), num(0), false, false},
      {"null, false", null(), boolean(false), false, false},
      {"undefined, ''", undef(), str(""), false, false},
      {"1, '1'", num(1), str("1"), true, false},
      {"true, '1'", boolean(true), str("1"), true, false},
      {"true, 1", boolean(true), num(1), true, false},
      {"'1,2', [1,2]", str("1,2"), array({num(1), num(2)}), true, false},
      {"[1,2], [1,2]", array({num(1), num(2)}), array({num(1), num(2)}), false, false},
      {"NaN, NaN", nan(), nan(), false, false},
      {"+0, -0", num(0), num(-0.0), true, true},
      {"'a', 'a'", str("a"), str("a"), true, true},
      {"1, [1]", num(1), array({num(1)}), true, false},
  };
  // Each row runs four separate programs, so the operands are built afresh for each operator. That
  // is why the two [1,2] arrays are never the same object and compare unequal even loosely.
  for (const Row& r : rows) {
    EXPECT_EQ(evaluate({op("Equals", {r.a, r.b})}), r.loose ? "true" : "false") << r.name;
    EXPECT_EQ(evaluate({op("NotEquals", {r.a, r.b})}), r.loose ? "false" : "true") << r.name;
    EXPECT_EQ(evaluate({op("IdentityEquals", {r.a, r.b})}), r.strict ? "true" : "false") << r.name;
    EXPECT_EQ(evaluate({op("IdentityNotEquals", {r.a, r.b})}), r.strict ? "false" : "true") << r.name;
  }
  // Reading one variable twice yields the same array, so identity holds here, unlike the row with
  // two arrays of equal content.
  EXPECT_EQ(evaluate({let("a", array({})), op("IdentityEquals", {get("a"), get("a")})}), "true");
}

TEST(OperatorTest, Relations) {
  struct Row {
    const char* name;
    Node a, b;
    // All four results are listed because none can be derived by negating another: with undefined
    // or NaN on one side, both 1 < NaN and 1 >= NaN are false. Two texts compare by character, so
    // '10' comes before '9', while '10' against the number 9 compares 10 with 9. The array [10]
    // turns into the text "10" first. The accented pair must order as equal, with only the two "or
    // equal" forms true, although its bytes differ.
    const char* lt;
    const char* le;
    const char* gt;
    const char* ge;
  } rows[] = {
      {"'10' vs '9' as text", str("10"), str("9"), "true", "true", "false", "false"},
      {"'10' vs 9 as numbers", str("10"), num(9), "false", "false", "true", "true"},
      {"[10] vs '9' as text", array({num(10)}), str("9"), "true", "true", "false", "false"},
      {"2 vs 2", num(2), num(2), "false", "true", "false", "true"},
      {"undefined vs 1", undef(), num(1), "false", "false", "false", "false"},
      {"'abc' vs 1", str("abc"), num(1), "false", "false", "false", "false"},
      {"1 vs NaN", num(1), nan(), "false", "false", "false", "false"},
      {"null vs 1", null(), num(1), "true", "true", "false", "false"},
      {"e with accent vs its decomposed form", str("\xc3\xa9"), str("e\xcc\x81"), "false", "true", "false", "true"},
  };
  // The row name is added to each message because the four checks share one line per operator and
  // the values alone would not tell which operands failed.
  for (const Row& r : rows) {
    EXPECT_EQ(evaluate({op("LessThan", {r.a, r.b})}), r.lt) << r.name;
    EXPECT_EQ(evaluate({op("LessThanEquals", {r.a, r.b})}), r.le) << r.name;
    EXPECT_EQ(evaluate({op("GreaterThan", {r.a, r.b})}), r.gt) << r.name;
    EXPECT_EQ(evaluate({op("GreaterThanEquals", {r.a, r.b})}), r.ge) << r.name;
  }
}

TEST(OperatorTest, LogicalOperatorsShortCircuitAndYieldOperands) {
  // Assigning to a name that was never declared ends in error 2, so this node shows whether an
  // operand was run. "0 && failing" can give "0" only if the right side was skipped, and "1 &&
  // failing" confirms that the node does fail when reached.
  Node failing = op("Assign", {str("undeclared"), num(1)});
  expectCases({
      {"0 && failing", {op("And", {num(0), failing})}, "0"},
      {"'x' && 5", {op("And", {str("x"), num(5)})}, "5"},
      {"'x' || failing", {op("Or", {str("x"), failing})}, "x"},
      {"'' || 'y'", {op("Or", {str(""), str("y")})}, "y"},
      {"1 && failing", {op("And", {num(1), failing})}, "error 2"},
      {"!0", {op("Not", {num(0)})}, "true"},
      {"!'a'", {op("Not", {str("a")})}, "false"},
  });
}

TEST(OperatorTest, Bitwise) {
  // 4294967301 lies beyond 2^32, so it drops to its remainder 5. The value 3e9 is below 2^32 and
  // has no such multiple to remove, so it is clamped to 2147483647 instead of turning negative.
  Node two32plus5 = num(4294967296.0 + 5);
  // Shift counts use their low five bits, so 1 << 32 shifts by 0 and stays 1. The unsigned right
  // shift reads -1 as 4294967295, while the signed one keeps the sign.
  expectCases({
      {"-1 >>> 0", {op("BitwiseUnsignedRightShift", {num(-1), num(0)})}, "4294967295"},
      {"-1 >> 0", {op("BitwiseRightShift", {num(-1), num(0)})}, "-1"},
      {"-8 >> 1", {op("BitwiseRightShift", {num(-8), num(1)})}, "-4"},
      {"1 << 32", {op("BitwiseLeftShift", {num(1), num(32)})}, "1"},
      {"1 << 31", {op("BitwiseLeftShift", {num(1), num(31)})}, "-2147483648"},
      {"2^32+5 | 0", {op("BitwiseOr", {two32plus5, num(0)})}, "5"},
      {"~NaN", {op("BitwiseNot", {nan()})}, "-1"},
      {"6 & 3", {op("BitwiseAnd", {num(6), num(3)})}, "2"},
      {"6 ^ 3", {op("BitwiseXor", {num(6), num(3)})}, "5"},
      {"3e9 | 0 saturates", {op("BitwiseOr", {num(3e9), num(0)})}, "2147483647"},
      {"'12' | 1", {op("BitwiseOr", {str("12"), num(1)})}, "13"},
  });
}

TEST(OperatorTest, ArgumentCountRules) {
  // Comparison and logical operators refuse a wrong count before running
  // anything; arithmetic ones run every argument first.
  Node sideEffect = assign("seen", num(1));
  // The next four runs share this runtime so that "seen" outlives each of them. With evaluate,
  // every call would start without the variable.
  VAZPRuntime runtime;
  run(runtime, {let("seen", num(0))});
  // LessThan has to come before Add. It must leave "seen" at 0, which could no longer be checked
  // once Add has set it to 1.
  EXPECT_EQ(run(runtime, {op("LessThan", {num(1), num(2), sideEffect})}).code(), 9);
  EXPECT_EQ(text(runtime, run(runtime, {get("seen")})), "0");
  // The call still fails with code 9, but its third argument has already been run, so the
  // assignment remains in effect after the error.
  EXPECT_EQ(run(runtime, {op("Add", {num(1), num(2), sideEffect})}).code(), 9);
  EXPECT_EQ(text(runtime, run(runtime, {get("seen")})), "1");
  struct Row {
    const char* name;
    Node statement;
  } rows[] = {
      {"Add with one", op("Add", {num(1)})},
      {"Negate with two", op("Negate", {num(1), num(2)})},
      {"Equals with three", op("Equals", {num(1), num(2), num(3)})},
      {"And with one", op("And", {num(1)})},
      {"Not with none", op("Not")},
      {"BitwiseNot with two", op("BitwiseNot", {num(1), num(2)})},
      {"PreIncrement with two", op("PreIncrement", {num(1), num(2)})},
      {"PostIncrement with one", op("PostIncrement", {num(1)})},
      {"Get with none", op("Get")},
      {"Assign with one", op("Assign", {str("x")})},
      {"GetProperty with one", op("GetProperty", {object({})})},
      {"SetProperty with two", op("SetProperty", {object({}), str("a")})},
      {"TypeOf with none", op("Typeof")},
      {"Const with odd", op("Const", {str("a")})},
      {"CreateObject with odd", op("CreateObject", {str("a")})},
      {"Apply with two", op("Apply", {object({}), str("toString")})},
      {"Break with one", op("Break", {num(1)})},
      {"Continue with one", op("Continue", {num(1)})},
      {"Case with none", op("Case")},
      {"Fn with one", op("Fn", {str("f")})},
      {"ExpressionList with none", op("ExpressionList")},
      {"If with none", op("If")},
      {"If with four", op("If", {num(1), num(1), num(1), num(1)})},
      {"Return with two", op("Return", {num(1), num(2)})},
      {"Switch with two", op("Switch", {num(1), array({})})},
      {"Ternary with two", op("Ternary", {num(1), num(2)})},
      {"While with three", op("While", {num(0), num(0), num(0)})},
      {"ForIn with two", op("ForIn", {str("k"), object({})})},
      {"ForOf with four", op("ForOf", {str("k"), array({}), quote({}), num(1)})},
      {"ForLet with three", op("ForLet", {array({}), num(0), num(0)})},
      {"require with two", call("require", {str("a"), str("b")})},
  };
  // Code 9 is expected for every row, whether the count is too low, too high or odd where pairs
  // are needed. A new command with a fixed count belongs in the table above.
  for (const Row& r : rows) EXPECT_EQ(evaluate({r.statement}), "error 9") << r.name;
}

}  // namespace
}  // namespace scripttest
