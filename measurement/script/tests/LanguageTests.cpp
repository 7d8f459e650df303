// Scopes, functions and closures, branches, switch and loops.

#include "measurement/script/tests/support/ProgramBuilder.h"

namespace scripttest {
namespace {

// Arguments are nodes too, evaluated when the call runs. The name is looked up at that moment, and
// one bound to a number gives undefined rather than an error.
Node callf(const std::string& name, const Nodes& args = {}) { return call(name, args); }

// A row holds a label, the statements of one program and the text expected of the last value; a
// failing run is written as "error" and its code. Statements run in order, so a row declares its
// bindings before it uses them.
TEST(LanguageTest, Scopes) {
  // Assignment does not declare: writing an unknown name fails with error 2, while reading one
  // gives undefined. var resets an existing variable but leaves a constant alone. A write to a
  // constant is dropped silently, yet the assignment still yields its right-hand value, so c = 2
  // gives 2 while c stays 1. In a Block, let makes a new x and assign changes the outer one.
  expectCases({
      {"undeclared assignment", {assign("nowhere", num(1))}, "error 2"},
      {"undeclared read is undefined", {get("nowhere")}, "undefined"},
      {"var resets a binding", {let("x", num(1)), var("x"), get("x")}, "undefined"},
      {"const ignores writes", {op("Const", {str("c"), num(1)}), assign("c", num(2))}, "2"},
      {"const keeps its value", {op("Const", {str("c"), num(1)}), assign("c", num(2)), get("c")}, "1"},
      {"const survives var", {op("Const", {str("c"), num(1)}), var("c"), get("c")}, "1"},
      {"var of a non-name", {op("Var", {num(1)})}, "error 10"},
      {"block shadows", {let("x", num(1)), op("Block", {let("x", num(2))}), get("x")}, "1"},
      {"block assigns outer", {let("x", num(1)), op("Block", {assign("x", num(2))}), get("x")}, "2"},
      {"block result", {op("Block", {num(1), num(2)})}, "2"},
      {"typeof null", {op("Typeof", {op("Null")})}, "object"},
      {"typeof array", {op("Typeof", {array({})})}, "object"},
      {"typeof module", {op("Typeof", {require("internal.platform")})}, "function"},
      {"typeof undefined", {op("Typeof", {op("Undefined")})}, "undefined"},
      {"typeof text", {op("Typeof", {str("")})}, "string"},
      {"get of a number name", {op("Get", {num(1)})}, "error 10"},
      {"a counter variable is an ordinary variable", {assign("runtime.counter", num(0))}, "error 2"},
  });
}

// Reading and writing differ on null: a read gives undefined, a write fails with error 6 and a
// method call with error 7. Setting a property on a number does not fail and yields the assigned
// value.
TEST(LanguageTest, Properties) {
  // Valid indexes run from 0 to 4, so 5 is the first one past the end, and 1.5 falls on no
  // character.
  Node five = str("abcde");
  // Map keys are compared as text, so an entry stored under the number 1 is found under "1".
  // Lengths count UTF-16 units, which is why one four-byte UTF-8 character has length 2. A method
  // that does not exist and a property that is not callable both end in error 17.
  expectCases({
      {"null property", {prop(op("Null"), str("a"))}, "undefined"},
      {"set on null", {op("SetProperty", {op("Null"), str("a"), num(1)})}, "error 6"},
      {"set on undefined", {op("SetProperty", {op("Undefined"), str("a"), num(1)})}, "error 6"},
      {"set on number", {op("SetProperty", {num(1), str("a"), num(2)})}, "2"},
      {"text length", {prop(five, str("length"))}, "5"},
      {"text index", {prop(five, num(1))}, "b"},
      {"text index past end", {prop(five, num(5))}, "undefined"},
      {"text fraction index", {prop(five, num(1.5))}, "undefined"},
      {"surrogate pair length", {prop(str("\xf0\x9f\x98\x80"), str("length"))}, "2"},
      {"map property", {let("m", object({str("a"), num(1)})), prop(get("m"), str("a"))}, "1"},
      {"map key of number", {let("m", object({num(1), str("x")})), prop(get("m"), str("1"))}, "x"},
      {"repeated key keeps last", {prop(object({str("a"), num(1), str("a"), num(2)}), str("a"))}, "2"},
      {"set and read",
       {let("m", object({})), op("SetProperty", {get("m"), str("k"), num(3)}), prop(get("m"), str("k"))},
       "3"},
      {"function property", {let("f", fn("f", {}, {})), op("SetProperty", {get("f"), str("p"), num(4)}),
                             prop(get("f"), str("p"))}, "4"},
      {"hasOwnProperty", {apply(object({str("a"), num(1)}), "hasOwnProperty", {str("a")})}, "true"},
      {"hasOwnProperty missing", {apply(object({}), "hasOwnProperty", {str("a")})}, "false"},
      {"map toString", {apply(object({}), "toString")}, "[object Object]"},
      {"function toString", {apply(fn("named", {}, {}), "toString")}, "named"},
      {"unknown method", {apply(object({}), "nothing")}, "error 17"},
      {"method on null", {apply(op("Null"), "toString")}, "error 7"},
      {"method on a number", {apply(num(5), "toString")}, "5"},
      {"other method on a number", {apply(num(5), "toFixed")}, "error 17"},
      {"property that is not a function", {apply(object({str("m"), num(1)}), "m")}, "error 17"},
      {"method name not text", {op("Apply", {object({}), num(1), array({})})}, "error 10"},
  });
}

// Parameters are bound by position: a missing one is undefined and a surplus one is dropped. A
// body that ends without a return yields its last value, 7 in the row with 1 and 7.
TEST(LanguageTest, FunctionsAndClosures) {
  // A call to counter creates a new scope holding its own n, which the returned function keeps.
  // Two calls of a, then a third inside the array, give 3, while b is called once and gives 1.
  // Names resolve where a function was defined, so f reads the outer x even when g has its own. In
  // fact, the quoted return must leave the whole call at n <= 1, or the recursion would not stop.
  expectCases({
      {"call by name", {defineFunction("f", {"a", "b"}, {ret(op("Add", {get("a"), get("b")}))}),
                        callf("f", {num(1), num(2)})}, "3"},
      {"missing argument", {defineFunction("f", {"a", "b"}, {ret(get("b"))}), callf("f", {num(1)})}, "undefined"},
      {"extra argument ignored", {defineFunction("f", {"a"}, {ret(get("a"))}), callf("f", {num(1), num(2), num(3)})},
       "1"},
      {"last value without return", {defineFunction("f", {}, {num(1), num(7)}), callf("f")}, "7"},
      {"name bound to a number", {let("n", num(1)), callf("n")}, "undefined"},
      {"unregistered opcode names", {call("11"), call("31"), call("48"), call("49")}, "undefined"},
      {"unregistered opcode bound to a function", {defineFunction("31", {}, {ret(str("called"))}), call("31")},
       "called"},
      {"function name must be a literal", {op("Fn", {get("x"), array({})})}, "error 5"},
      {"parameter list must be an array", {op("Fn", {str("f"), num(1)})}, "error 10"},
      {"function in a map", {let("m", object({str("double"), fn("d", {"x"}, {ret(op("Multiply", {get("x"), num(2)}))})})),
                             apply(get("m"), "double", {num(21)})}, "42"},
      {"closure counter",
       {defineFunction("counter", {}, {let("n", num(0)),
                                       ret(fn("next", {}, {assign("n", op("Add", {get("n"), num(1)})), ret(get("n"))}))}),
        let("c", callf("counter")), let("next", get("c")), callf("next"), callf("next"), callf("next")},
       "3"},
      {"two closures are independent",
       {defineFunction("counter", {}, {let("n", num(0)),
                                       ret(fn("next", {}, {assign("n", op("Add", {get("n"), num(1)})), ret(get("n"))}))}),
        let("a", callf("counter")), let("b", callf("counter")), callf("a"), callf("a"),
        array({callf("a"), callf("b")})},
       "3,1"},
      {"calls see the defining scope",
       {let("x", str("outer")), defineFunction("f", {}, {ret(get("x"))}),
        defineFunction("g", {}, {let("x", str("inner")), ret(callf("f"))}), callf("g")},
       "outer"},
      {"recursion", {defineFunction("fact", {"n"},
                                    {op("If", {op("LessThanEquals", {get("n"), num(1)}), quote({ret(num(1))})}),
                                     ret(op("Multiply", {get("n"), callf("fact", {op("Subtract", {get("n"), num(1)})})}))}),
                     callf("fact", {num(10)})}, "3628800"},
  });
}

// The condition counts 0 and the empty text as false. If runs a quoted list as statements, so a
// return in it leaves the function, whereas Ternary hands the same kind of list back as an array.
TEST(LanguageTest, Branches) {
  // Break is just a value at top level, and the next statement still runs, but inside an
  // ExpressionList it is refused with error 10. Case insists on a list and yields the value of its
  // last statement.
  expectCases({
      {"if then", {op("If", {boolean(true), num(1), num(2)})}, "1"},
      {"if else", {op("If", {num(0), num(1), num(2)})}, "2"},
      {"if without else", {op("If", {num(0), num(1)})}, "undefined"},
      {"if runs a quoted list",
       {defineFunction("f", {}, {op("If", {boolean(true), quote({ret(str("early"))})}), ret(str("late"))}), call("f")},
       "early"},
      {"ternary returns a quoted list as an array", {op("Ternary", {boolean(true), quote({num(1), num(2)}), num(0)})},
       "1,2"},
      {"ternary else", {op("Ternary", {str(""), num(1), num(2)})}, "2"},
      {"expression list", {op("ExpressionList", {num(1), num(2)})}, "2"},
      {"expression list with break", {op("ExpressionList", {op("Break")})}, "error 10"},
      {"top-level break is a value", {op("Break"), num(1)}, "1"},
      {"case runs its list", {op("Case", {quote({num(1), num(2)})})}, "2"},
      {"case of a non-list", {op("Case", {num(1)})}, "error 10"},
  });
}

// The two lists run in parallel: bodies[i] belongs to cases[i]. One body more than there are cases
// acts as the default and runs when nothing matches. Both are quoted so that Switch receives them
// unevaluated and runs just the bodies it reaches.
Node switchOf(const Node& discriminant, const Nodes& cases, const Nodes& bodies) {
  return op("Switch", {discriminant, quote(cases), quote(bodies)});
}
// Records that it ran by pushing its mark, so the surrounding program must already have bound log
// to an array.
Node body(const std::string& mark, bool withBreak) {
  Nodes list{apply(get("log"), "push", {str(mark)})};
  // Without this, control falls through into the next body.
  if (withBreak) list.push_back(op("Break"));
  return op("Case", {quote(list)});
}

TEST(LanguageTest, Switch) {
  // Joins the marks with nothing between them, so "abd" reads as three bodies run in that order
  // and "" as none.
  auto logOf = [](const Node& s) { return evaluate({let("log", array({})), s, apply(get("log"), "join", {str("")})}); };
  Nodes cases{num(1), num(2)};
  // The match on 1 starts at the first body, and with no break it runs through b and on into the
  // default.
  EXPECT_EQ(logOf(switchOf(num(1), cases, {body("a", false), body("b", false), op("Default", {quote({apply(get("log"), "push", {str("d")})})})})), "abd");
  EXPECT_EQ(logOf(switchOf(num(1), cases, {body("a", true), body("b", false), body("d", false)})), "a");
  // Matching the second case starts at the second body, so a is skipped.
  EXPECT_EQ(logOf(switchOf(num(2), cases, {body("a", true), body("b", true), body("d", false)})), "b");
  // 3 matches neither case, so the third body, which has no case of its own, runs.
  EXPECT_EQ(logOf(switchOf(num(3), cases, {body("a", true), body("b", true), body("d", false)})), "d");
  // Cases are compared strictly: the text "1" does not match the number 1, and with no extra body
  // nothing runs.
  EXPECT_EQ(logOf(switchOf(str("1"), cases, {body("a", true), body("b", true)})), "");
  // The value of a body does not become the value of the Switch, which stays undefined.
  EXPECT_EQ(evaluate({switchOf(num(1), cases, {num(10), num(20)})}), "undefined");
  // The return has to travel out through Case and Switch and end f, otherwise the result would be
  // "after".
  EXPECT_EQ(evaluate({defineFunction("f", {}, {switchOf(num(1), {num(1)}, {op("Case", {quote({ret(str("r"))})})}),
                                              ret(str("after"))}),
                      call("f")}),
            "r");
  // A bare number in place of the case list gives error 9, not the error 10 that a loop gives for
  // a bad body.
  EXPECT_EQ(evaluate({op("Switch", {num(1), num(2), array({})})}), "error 9");
}

// Quoting delays the statements; unquoted, they would be evaluated once as an operand instead of
// once per round.
Node loopBody(const Nodes& statements) { return quote(statements); }
Node push(const Node& value) { return apply(get("log"), "push", {value}); }
// Declares log ahead of the statements, because push looks it up by name, and puts the join last,
// because the last value is the result. An undefined entry joins as empty text, which shows up as
// two spaces in a row.
std::string logOf(const Nodes& statements) {
  Nodes program{let("log", array({}))};
  program.insert(program.end(), statements.begin(), statements.end());
  program.push_back(apply(get("log"), "join", {str(" ")}));
  return evaluate(program);
}

TEST(LanguageTest, Loops) {
  // The same condition and step nodes serve several programs below; they hold no state, since i is
  // looked up each time they run.
  Node lessThan3 = op("LessThan", {get("i"), num(3)});
  Node step = assign("i", op("Add", {get("i"), num(1)}));
  // The operands of While are condition, step, a flag to run the body first, and body. The step
  // follows the body, so 0 is logged before i becomes 1.
  EXPECT_EQ(logOf({let("i", num(0)), op("While", {lessThan3, step, boolean(false), loopBody({push(get("i"))})})}), "0 1 2");
  EXPECT_EQ(logOf({let("i", num(5)), op("While", {lessThan3, step, boolean(false), loopBody({push(get("i"))})})}), "");
  // With the flag set, the body runs once before the condition is tested. The step does not follow
  // that first pass: i is still 5 when it is pushed after the loop.
  EXPECT_EQ(logOf({let("i", num(5)), op("While", {lessThan3, step, boolean(true), loopBody({push(get("i"))})}),
                   push(get("i"))}),
            "5 5");
  // Continue skips the push but not the step; if it skipped both, i would stay at 1 and the loop
  // would not end.
  EXPECT_EQ(logOf({let("i", num(0)),
                   op("While", {lessThan3, step, boolean(false),
                                loopBody({op("If", {op("Equals", {get("i"), num(1)}), quote({op("Continue")})}),
                                          push(get("i"))})})}),
            "0 2");
  // The condition is constantly true, so Break is the only way out.
  EXPECT_EQ(logOf({let("i", num(0)),
                   op("While", {boolean(true), step, boolean(false),
                                loopBody({op("If", {op("Equals", {get("i"), num(2)}), quote({op("Break")})}),
                                          push(get("i"))})})}),
            "0 1");
  // The body is checked even though the condition is false from the start.
  EXPECT_EQ(evaluate({op("While", {num(0), num(0), num(0), num(1)})}), "error 10");

  EXPECT_EQ(logOf({op("ForIn", {str("k"), str("abc"), loopBody({push(get("k"))})})}), "0 1 2");
  // Named keys come before indexes, and index 1, a hole, is not visited.
  EXPECT_EQ(logOf({let("a", array({})), op("SetProperty", {get("a"), str("p"), num(1)}),
                   op("SetProperty", {get("a"), num(0), num(1)}), op("SetProperty", {get("a"), num(2), num(1)}),
                   op("ForIn", {str("k"), get("a"), loopBody({push(get("k"))})})}),
            "p 0 2");
  EXPECT_EQ(logOf({op("ForIn", {str("k"), object({str("x"), num(1), str("y"), num(2)}), loopBody({push(get("k"))})})}),
            "x y");
  // A number has no keys, so there are no rounds and no error, but the next check shows that the
  // body must still be a list.
  EXPECT_EQ(logOf({op("ForIn", {str("k"), num(5), loopBody({push(get("k"))})})}), "");
  EXPECT_EQ(evaluate({op("ForIn", {str("k"), num(5), num(1)})}), "error 10");
  // Text is walked by UTF-16 unit: "a" is one round and the character after it two, each of length
  // 1.
  EXPECT_EQ(logOf({op("ForOf", {str("c"), str("a\xf0\x9f\x98\x80"), loopBody({push(prop(get("c"), str("length")))})})}),
            "1 1 1");
  // An undefined element gets its round, unlike a hole in ForIn, and joins as empty text.
  EXPECT_EQ(logOf({op("ForOf", {str("v"), array({num(1), op("Undefined"), num(3)}), loopBody({push(get("v"))})})}),
            "1  3");
  // ForOf is stricter than ForIn: a number or a plain map fails with error 16 instead of giving no
  // rounds.
  EXPECT_EQ(evaluate({op("ForOf", {str("v"), num(5), quote({})})}), "error 16");
  EXPECT_EQ(evaluate({op("ForOf", {str("v"), object({}), quote({})})}), "error 16");
  // The elements are taken once: removing some meanwhile changes nothing.
  EXPECT_EQ(logOf({let("a", array({num(1), num(2), num(3)})),
                   op("ForOf", {str("v"), get("a"), loopBody({apply(get("a"), "pop"), push(get("v"))})})}),
            "1 2 3");
  // Const binds immutably; let allows the write, which the next round does not see.
  EXPECT_EQ(logOf({op("ForOfConst", {str("v"), array({num(1), num(2)}), loopBody({assign("v", num(9)), push(get("v"))})})}),
            "1 2");
  EXPECT_EQ(logOf({op("ForOfLet", {str("v"), array({num(1), num(2)}), loopBody({assign("v", num(9)), push(get("v"))})})}),
            "9 9");
  // k belongs to the loop, so the push after it reads undefined and adds the trailing space.
  EXPECT_EQ(logOf({op("ForInLet", {str("k"), array({num(1), num(2)}), loopBody({push(get("k"))})}), push(get("k"))}),
            "0 1 ");
}

// Closures stored in fs during a loop are called after it ends, so their results show whether
// rounds share a variable. Plain ForIn leaves i at the last key, 2, not at an element such as 9.
// In find, 1 with 3 does not match and 1 with 4 returns 5; had the return ended just the inner
// loop, the outer one would have gone on with 2.
TEST(LanguageTest, LoopClosuresAndReturns) {
  // i is read when the closure is called, not when it is created.
  Node makeClosure = apply(get("fs"), "push", {fn("f", {}, {ret(get("i"))})});
  // The call to f inside the mapper resolves to its parameter, which is the stored closure being
  // visited.
  Node callAll = apply(apply(get("fs"), "map", {fn("c", {"f"}, {ret(call("f"))})}), "join");
  // ForLet: every iteration has its own i.
  EXPECT_EQ(evaluate({let("fs", array({})), let("i", num(0)),
                      op("ForLet", {array({str("i")}), op("LessThan", {get("i"), num(3)}),
                                    assign("i", op("Add", {get("i"), num(1)})), quote({makeClosure})}),
                      callAll}),
            "0,1,2");
  // Plain for-in: every closure sees the one variable.
  EXPECT_EQ(evaluate({let("fs", array({})), var("i"),
                      op("ForIn", {str("i"), array({num(7), num(8), num(9)}), quote({makeClosure})}), callAll}),
            "2,2,2");
  // A return inside nested loops ends both and the function.
  EXPECT_EQ(evaluate({defineFunction("find", {},
                                     {op("ForOf", {str("a"), array({num(1), num(2)}),
                                                   quote({op("ForOf", {str("b"), array({num(3), num(4)}),
                                                                       quote({op("If", {op("Equals", {get("b"), num(4)}),
                                                                                        quote({ret(op("Add", {get("a"), get("b")}))})})})})})}),
                                      ret(str("none"))}),
                      call("find")}),
            "5");
}

}  // namespace
}  // namespace scripttest
