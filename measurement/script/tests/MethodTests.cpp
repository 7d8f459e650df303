// Array values and their methods; string methods over UTF-16 and regular
// expressions.

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/tests/support/ProgramBuilder.h"

namespace scripttest {
namespace {

Node a(const Nodes& elements) { return array(elements); }
Node n(double v) { return num(v); }
// The key may be a number or text; on an array, the key "length" resizes it.
Node set(const Node& target, const Node& key, const Node& value) { return op("SetProperty", {target, key, value}); }
// JSON-like text of an array: holes and undefined stay visible.
Node show(const Node& array) {
  // The mapper turns an undefined element into "u", while map passes over a hole and join prints
  // nothing for it: 1, undefined, a hole and 2 give "1|u||2". Holes at the end leave no trace,
  // because the result of map stops at the last element present.
  return apply(apply(array, "map", {fn("s", {"v"}, {ret(op("Ternary", {op("IdentityEquals", {get("v"), undef()}),
                                                                       str("u"), get("v")}))})}),
               "join", {str("|")});
}

// Writing index 5 of an empty array makes its length 6 and leaves indexes 0 to 4 as holes. A hole
// reads as undefined but is not an own property, and join prints it as empty text, hence five
// commas before "e".
TEST(ArrayTest, ElementsHolesAndLength) {
  // Setting length truncates or extends the array. Text that reads as a whole number is accepted,
  // while -1 and 2.5 fail with error 11. Keys go through the same kind of conversion, so "1.0" and
  // " 1 " both reach index 1, but -1 becomes a named property and leaves length at 0. A named
  // property hides the built-in method of that name: a function stored as push is called instead,
  // and a number stored there makes the call fail with error 17.
  expectCases({
      {"write past the end", {let("x", a({})), set(get("x"), n(5), str("e")), prop(get("x"), str("length"))}, "6"},
      {"hole reads undefined", {let("x", a({})), set(get("x"), n(5), str("e")), prop(get("x"), n(2))}, "undefined"},
      {"hole is not own", {let("x", a({})), set(get("x"), n(5), str("e")), apply(get("x"), "hasOwnProperty", {n(2)})},
       "false"},
      {"join with holes", {let("x", a({})), set(get("x"), n(5), str("e")), apply(get("x"), "join")}, ",,,,,e"},
      {"shorten", {let("x", a({n(1), n(2), n(3)})), set(get("x"), str("length"), n(2)), get("x")}, "1,2"},
      {"lengthen", {let("x", a({n(1), n(2), n(3)})), set(get("x"), str("length"), n(4)), show(get("x"))}, "1|2|3"},
      {"length -1", {set(a({}), str("length"), n(-1))}, "error 11"},
      {"length 2.5", {set(a({}), str("length"), n(2.5))}, "error 11"},
      {"length '3'", {let("x", a({})), set(get("x"), str("length"), str("3")), prop(get("x"), str("length"))}, "3"},
      {"key '1.0'", {let("x", a({n(1), n(2)})), prop(get("x"), str("1.0"))}, "2"},
      {"key ' 1 '", {let("x", a({n(1), n(2)})), prop(get("x"), str(" 1 "))}, "2"},
      {"key -1 is named", {let("x", a({})), set(get("x"), n(-1), str("m")),
                           array({prop(get("x"), str("-1")), prop(get("x"), str("length"))})}, "m,0"},
      {"hasOwnProperty length", {apply(a({}), "hasOwnProperty", {str("length")})}, "true"},
      {"push returns length", {apply(a({n(1)}), "push", {n(2), n(3)})}, "3"},
      {"named push function", {let("x", a({})), set(get("x"), str("push"), fn("p", {}, {ret(str("mine"))})),
                               apply(get("x"), "push", {n(1)})}, "mine"},
      {"named push number", {let("x", a({})), set(get("x"), str("push"), n(1)), apply(get("x"), "push", {n(1)})},
       "error 17"},
      {"unknown method", {apply(a({}), "flat")}, "error 17"},
  });
}

// Iteration covers the indexes that existed at the start and skips those gone by the time they are
// reached. Pushing during forEach over two elements therefore still gives 2 visits. With 1, 2, 3
// and a pop per visit, the first visit removes 3 and the second removes 2 after it was already
// handed over, so "1,2" is seen.
TEST(ArrayTest, Methods) {
  // Shared by many rows that change the array. This is safe to reuse because the node describes an
  // array and each evaluation builds a new one, so a pop in one row does not shorten the next.
  Node x123 = a({n(1), n(2), n(3)});
  // Declares just the element; the index and array that are also passed to a callback are dropped
  // as surplus arguments.
  Node isEven = fn("even", {"v"}, {ret(op("Equals", {op("Modulus", {get("v"), n(2)}), n(0)}))});
  // Add joins as text once one side is text, so a start value of ">" gives ">123" from the left
  // and ">321" from the right, where plain numbers give 6.
  Node sum = fn("sum", {"acc", "v"}, {ret(op("Add", {get("acc"), get("v")}))});
  // An omitted argument and an explicit undefined are different: join() uses a comma but
  // join(undefined) uses nothing, and slice(0, undefined) ends at 0 and is empty. Negative
  // positions count from the end: indexOf(1, -2) on three elements starts at 1 and misses the 1 at
  // index 0, while lastIndexOf from the same place searches downwards and finds it. splice()
  // removes nothing, whereas splice(1) removes everything from index 1. reduce without a start
  // value needs at least one real element; holes do not count, so both cases give error 8.
  expectCases({
      {"join()", {apply(a({n(1), n(2)}), "join")}, "1,2"},
      {"join(undefined)", {apply(a({n(1), n(2)}), "join", {undef()})}, "12"},
      {"join(null)", {apply(a({n(1), n(2)}), "join", {op("Null")})}, "12"},
      {"join('-')", {apply(a({n(1), n(2)}), "join", {str("-")})}, "1-2"},
      {"join of null, undefined", {apply(a({op("Null"), undef(), n(3)}), "join")}, ",,3"},
      {"concat", {show(apply(a({n(1)}), "concat", {a({n(2), n(3)}), n(4)}))}, "1|2|3|4"},
      {"concat a break", {apply(a({}), "concat", {op("Break")})}, "error 10"},
      {"every", {apply(a({n(2), n(4)}), "every", {isEven})}, "true"},
      {"every empty", {apply(a({}), "every", {isEven})}, "true"},
      {"some", {apply(x123, "some", {isEven})}, "true"},
      {"some empty", {apply(a({}), "some", {isEven})}, "false"},
      {"filter", {apply(x123, "filter", {isEven})}, "2"},
      {"map keeps holes",
       {let("x", a({n(1)})), set(get("x"), n(2), n(3)),
        prop(apply(get("x"), "map", {fn("m", {"v"}, {ret(op("Multiply", {get("v"), n(10)}))})}), str("length"))},
       "3"},
      {"map over a trailing hole is shorter",
       {let("x", a({n(1)})), set(get("x"), str("length"), n(3)),
        prop(apply(get("x"), "map", {fn("m", {"v"}, {ret(get("v"))})}), str("length"))},
       "1"},
      {"forEach receives element, index, array",
       {let("out", a({})),
        apply(a({str("a"), str("b")}), "forEach",
              {fn("f", {"v", "i", "all"}, {apply(get("out"), "push", {op("Add", {get("v"), get("i")}), prop(get("all"), str("length"))})})}),
        get("out")},
       "a0,2,b1,2"},
      {"forEach with two arguments", {apply(x123, "forEach", {isEven, n(1)})}, "error 9"},
      {"forEach with a number", {apply(x123, "forEach", {n(1)})}, "error 10"},
      {"pushed during forEach not visited",
       {let("x", a({n(1), n(2)})), let("seen", n(0)),
        apply(get("x"), "forEach", {fn("f", {"v"}, {apply(get("x"), "push", {n(9)}), assign("seen", op("Add", {get("seen"), n(1)}))})}),
        get("seen")},
       "2"},
      {"removed during forEach skipped",
       {let("x", a({n(1), n(2), n(3)})), let("seen", a({})),
        apply(get("x"), "forEach", {fn("f", {"v"}, {apply(get("x"), "pop"), apply(get("seen"), "push", {get("v")})})}),
        get("seen")},
       "1,2"},
      {"indexOf", {apply(x123, "indexOf", {n(2)})}, "1"},
      {"indexOf from beyond", {apply(x123, "indexOf", {n(2), n(5)})}, "-1"},
      {"indexOf negative start", {apply(x123, "indexOf", {n(1), n(-2)})}, "-1"},
      {"indexOf undefined skips holes", {let("x", a({})), set(get("x"), n(1), n(1)), apply(get("x"), "indexOf", {undef()})},
       "-1"},
      {"indexOf is strict", {apply(x123, "indexOf", {str("2")})}, "-1"},
      {"lastIndexOf", {apply(a({n(1), n(2), n(1)}), "lastIndexOf", {n(1)})}, "2"},
      {"lastIndexOf NaN start", {apply(a({n(1), n(2), n(1)}), "lastIndexOf", {n(1), op("Divide", {n(0), n(0)})})}, "2"},
      {"lastIndexOf negative start", {apply(a({n(1), n(2), n(1)}), "lastIndexOf", {n(1), n(-2)})}, "0"},
      {"pop", {apply(x123, "pop")}, "3"},
      {"pop empty", {apply(a({}), "pop")}, "undefined"},
      {"shift", {let("x", x123), apply(get("x"), "shift"), get("x")}, "2,3"},
      {"unshift", {let("x", x123), apply(get("x"), "unshift", {n(8), n(9)}), get("x")}, "8,9,1,2,3"},
      {"reverse", {apply(x123, "reverse")}, "3,2,1"},
      {"reduce", {apply(x123, "reduce", {sum})}, "6"},
      {"reduce with initial", {apply(x123, "reduce", {sum, str(">")})}, ">123"},
      {"reduceRight", {apply(x123, "reduceRight", {sum, str(">")})}, ">321"},
      {"reduce of empty", {apply(a({}), "reduce", {sum})}, "error 8"},
      {"reduce of empty with initial", {apply(a({}), "reduce", {sum, n(5)})}, "5"},
      {"reduce of holes", {let("x", a({})), set(get("x"), str("length"), n(3)), apply(get("x"), "reduce", {sum})},
       "error 8"},
      {"slice(1)", {apply(x123, "slice", {n(1)})}, "2,3"},
      {"slice(-2)", {apply(x123, "slice", {n(-2)})}, "2,3"},
      {"slice(2, 1)", {prop(apply(x123, "slice", {n(2), n(1)}), str("length"))}, "0"},
      {"slice(0, undefined)", {prop(apply(x123, "slice", {n(0), undef()}), str("length"))}, "0"},
      {"splice(-1, 1)", {let("x", x123), array({apply(get("x"), "splice", {n(-1), n(1)}), get("x")})}, "3,1,2"},
      {"splice()", {let("x", x123), array({prop(apply(get("x"), "splice"), str("length")), get("x")})}, "0,1,2,3"},
      {"splice(1)", {let("x", x123), array({apply(get("x"), "splice", {n(1)}), get("x")})}, "2,3,1"},
      {"splice inserts", {let("x", x123), apply(get("x"), "splice", {n(1), n(1), str("a"), str("b")}), get("x")},
       "1,a,b,3"},
      {"toString", {apply(x123, "toString")}, "1,2,3"},
      {"pop arity", {apply(x123, "pop", {n(1)})}, "error 9"},
  });
}

// Without a comparator, elements are ordered by their text, which puts 10 before 9. Undefined
// elements move behind the defined ones and holes behind those, with length unchanged: 3,
// undefined, hole, 1 becomes 1, 3, undefined, hole, so undefined is found at index 2.
TEST(ArrayTest, Sort) {
  // A positive result puts x after y: for 1 and 3 it gives 2, so 3 comes first.
  Node descending = fn("d", {"x", "y"}, {ret(op("Subtract", {get("y"), get("x")}))});
  // A NaN result counts as equal, and equal elements keep their order, which is why b1 stays ahead
  // of b2 when sorting by length. A comparator that is not a function is noticed only when two
  // elements have to be compared, so a single element passes and two give error 10. An error
  // raised inside the comparator becomes the error of the whole program, here the 2 of an
  // undeclared assignment.
  expectCases({
      {"text order", {apply(a({n(10), n(9), n(1)}), "sort")}, "1,10,9"},
      {"undefined and holes last",
       {let("x", a({n(3), undef()})), set(get("x"), n(3), n(1)), set(get("x"), str("length"), n(5)),
        show(apply(get("x"), "sort")), prop(get("x"), str("length"))},
       "5"},
      {"undefined before holes",
       {let("x", a({n(3), undef()})), set(get("x"), n(3), n(1)), apply(apply(get("x"), "sort"), "indexOf", {undef()})},
       "2"},
      {"comparator", {apply(a({n(1), n(3), n(2)}), "sort", {descending})}, "3,2,1"},
      {"NaN comparator keeps order",
       {apply(a({n(2), n(1), n(3)}), "sort", {fn("c", {}, {ret(op("Divide", {n(0), n(0)}))})})}, "2,1,3"},
      {"stable", {apply(a({str("b1"), str("a"), str("b2")}), "sort",
                        {fn("c", {"x", "y"}, {ret(op("Subtract", {op("GetProperty", {get("x"), str("length")}),
                                                                   op("GetProperty", {get("y"), str("length")})}))})})},
       "a,b1,b2"},
      {"sort('x') of one element", {apply(a({n(1)}), "sort", {str("x")})}, "1"},
      {"sort('x') of two", {apply(a({n(1), n(2)}), "sort", {str("x")})}, "error 10"},
      {"failing comparator reports its error",
       {apply(a({n(2), n(1)}), "sort", {fn("c", {}, {assign("undeclared", n(1))})})}, "error 2"},
  });
}

// Two arrays with the same contents are equal to the host comparison but not to the script's
// strict one. Swapping one function for the other would change results without any error.
TEST(ArrayTest, EqualByStructureNotByIdentity) {
  VAZPRuntime runtime;
  // Both arrays are wrapped in an outer one so that a single run returns two separate objects with
  // equal contents.
  Outcome r = run(runtime, {array({a({n(1), n(2)}), a({n(1), n(2)})})});
  // Stops here on a failed run, since the lines below rely on the value being an array.
  ASSERT_FALSE(r.error);
  // The inner arrays are reached through r, so r has to stay in scope while both is used.
  const VAZPValues& both = r.value.asArray()->elements();
  EXPECT_TRUE(VAZPIsEqualToRuntimeValue(both[0], both[1]));
  EXPECT_FALSE(VAZPStrictEqualityCompare(runtime.context(), both[0], both[1]));
}

Node s(const std::string& text) { return str(text); }

// Positions outside the text are tolerated: charAt gives "" for -1 and 5, cuts 1.7 down to 1 and
// takes a missing position as 0. Searching for the empty text gives -1 in both directions. The
// second argument of lastIndexOf limits where a match may start, so with X at 1 and 3 a limit of 2
// finds 1, and NaN means no limit. Too many arguments fail with error 9.
TEST(StringTest, Methods) {
  // replace changes the first match only, inserts "$&" literally and turns a missing replacement
  // into the word "undefined". A replacement function receives the match, its position and the
  // whole text: "b", 1 and "abc" make "b1abc", which between a and c reads "ab1abcc". substring
  // swaps reversed ends, so (4, 1) takes units 1 to 3, and clamps positions to the text; slice
  // does not swap and gives "". split treats its separator as plain text, returns one empty
  // element for an empty text, and stops at the limit if one is given.
  expectCases({
      {"charAt(5)", {apply(s("abc"), "charAt", {n(5)})}, ""},
      {"charAt(-1)", {apply(s("abc"), "charAt", {n(-1)})}, ""},
      {"charAt()", {apply(s("abc"), "charAt")}, "a"},
      {"charAt(1.7)", {apply(s("abc"), "charAt", {n(1.7)})}, "b"},
      {"concat", {apply(s("a"), "concat", {n(1), op("Null")})}, "a1null"},
      {"indexOf('')", {apply(s("abc"), "indexOf", {s("")})}, "-1"},
      {"indexOf()", {apply(s("abc"), "indexOf")}, "-1"},
      {"indexOf from", {apply(s("abcabc"), "indexOf", {s("b"), n(2)})}, "4"},
      {"lastIndexOf('')", {apply(s("abc"), "lastIndexOf", {s("")})}, "-1"},
      {"lastIndexOf('X')", {apply(s("aXbX"), "lastIndexOf", {s("X")})}, "3"},
      {"lastIndexOf('X', 2)", {apply(s("aXbX"), "lastIndexOf", {s("X"), n(2)})}, "1"},
      {"lastIndexOf('X', NaN)", {apply(s("aXbX"), "lastIndexOf", {s("X"), op("Divide", {n(0), n(0)})})}, "3"},
      {"hasOwnProperty length", {apply(s("abc"), "hasOwnProperty", {s("length")})}, "true"},
      {"hasOwnProperty 2", {apply(s("abc"), "hasOwnProperty", {n(2)})}, "true"},
      {"hasOwnProperty 3", {apply(s("abc"), "hasOwnProperty", {n(3)})}, "false"},
      {"hasOwnProperty x", {apply(s("abc"), "hasOwnProperty", {s("x")})}, "false"},
      {"replace first only", {apply(s("aaa"), "replace", {s("a"), s("b")})}, "baa"},
      {"replace ''", {apply(s("abc"), "replace", {s(""), s("x")})}, "xabc"},
      {"replace literal $", {apply(s("abc"), "replace", {s("b"), s("$&$&")})}, "a$&$&c"},
      {"replace without replacement", {apply(s("abc"), "replace", {s("b")})}, "aundefinedc"},
      {"replace not found", {apply(s("abc"), "replace", {s("z"), s("y")})}, "abc"},
      {"replace with function",
       {apply(s("abc"), "replace",
              {s("b"), fn("r", {"m", "at", "all"}, {ret(op("Add", {op("Add", {get("m"), get("at")}), get("all")}))})})},
       "ab1abcc"},
      {"slice(-2)", {apply(s("abcdef"), "slice", {n(-2)})}, "ef"},
      {"slice(4, 2)", {apply(s("abcdef"), "slice", {n(4), n(2)})}, ""},
      {"slice(0, undefined)", {apply(s("abcdef"), "slice", {n(0), undef()})}, ""},
      {"substring(4, 1)", {apply(s("abcdef"), "substring", {n(4), n(1)})}, "bcd"},
      {"substring(-3)", {apply(s("abcdef"), "substring", {n(-3)})}, "abcdef"},
      {"substring(1e12)", {apply(s("abcdef"), "substring", {n(1e12)})}, ""},
      {"split(',')", {apply(apply(s("a,b,,c"), "split", {s(",")}), "join", {s("|")})}, "a|b||c"},
      {"split(',', 2)", {apply(apply(s("a,b,,c"), "split", {s(","), n(2)}), "join", {s("|")})}, "a|b"},
      {"split(',', 0)", {prop(apply(s("a,b"), "split", {s(","), n(0)}), s("length"))}, "0"},
      {"split('')", {apply(apply(s("abc"), "split", {s("")}), "join", {s("|")})}, "a|b|c"},
      {"''.split(',')", {prop(apply(s(""), "split", {s(",")}), s("length"))}, "1"},
      {"split()", {apply(apply(s("abc"), "split"), "join", {s("|")})}, "abc"},
      {"split('.') is not a pattern", {apply(apply(s("a.b"), "split", {s(".")}), "join", {s("|")})}, "a|b"},
      {"toLowerCase", {apply(s("AbC\xc3\x89"), "toLowerCase")}, "abc\xc3\xa9"},
      {"toUpperCase full mapping", {apply(s("stra\xc3\x9f" "e"), "toUpperCase")}, "STRASSE"},
      {"toLowerCase with an argument", {apply(s("A"), "toLowerCase", {s("tr")})}, "error 9"},
      {"toString", {apply(s("x"), "toString")}, "x"},
      {"trim", {apply(s("\t\n\xc2\xa0 a \tb\xc2\xa0\n"), "trim")}, "a \tb"},
      {"unknown", {apply(s("x"), "padStart")}, "error 17"},
      {"method of undefined arity", {apply(s("x"), "charAt", {n(1), n(2)})}, "error 9"},
  });
}

// Positions and lengths count UTF-16 units, although the literals here are written as UTF-8 bytes.
TEST(StringTest, SurrogatePairsCountAsTwoUnits) {
  std::string smile = "\xf0\x9f\x98\x80";  // U+1F600
  // In the text a, pair, b the pair fills units 1 and 2, so b sits at 3 and the length is 4.
  // slice(1, 3) takes both halves and gives the character back intact, whereas split with an empty
  // separator cuts between them and yields 2 elements.
  expectCases({
      {"length", {prop(s("a" + smile + "b"), s("length"))}, "4"},
      {"indexOf after the pair", {apply(s("a" + smile + "b"), "indexOf", {s("b")})}, "3"},
      {"slice the pair whole", {apply(s("a" + smile + "b"), "slice", {n(1), n(3)})}, smile},
      {"split by unit",
       {prop(apply(s(smile), "split", {s("")}), s("length"))}, "2"},
      {"search counts units", {apply(s(smile + "x"), "search", {s("x")})}, "2"},
  });
}

// Patterns are passed as text. match returns an array with just the first match, neither later
// ones nor groups: "a1b22" gives "1", and a pattern with two groups still gives length 1. No match
// gives null, while search reports -1.
TEST(StringTest, RegularExpressions) {
  // Leaving out the pattern differs from passing an empty one: search() gives -1 but search("")
  // gives 0. The anchor ^ matches at the start of the text and not after a line break, so "^b" is
  // not found in "a\nb", and the dot does not cross the break either.
  expectCases({
      {"match", {apply(s("a1b22"), "match", {s("[0-9]+")})}, "1"},
      {"match gives one string", {prop(apply(s("a1b22"), "match", {s("([a-z])([0-9])")}), s("length"))}, "1"},
      {"match none", {apply(s("abc"), "match", {s("z")})}, "null"},
      {"match()", {prop(apply(s("abc"), "match"), s("length"))}, "1"},
      {"search()", {apply(s("abc"), "search")}, "-1"},
      {"search('')", {apply(s("abc"), "search", {s("")})}, "0"},
      {"search('c')", {apply(s("abc"), "search", {s("c")})}, "2"},
      {"anchors are whole-text", {apply(s("a\nb"), "search", {s("^b")})}, "-1"},
      {"dot stops at line breaks", {apply(s("a\nb"), "search", {s("a.b")})}, "-1"},
  });
  // Run by hand instead of as a row, because a row names an error by its code and this check is
  // about the domain and the description.
  VAZPRuntime runtime;
  // The unclosed group makes the pattern invalid, which must surface as a script error and not as
  // null, the answer for no match.
  Outcome bad = run(runtime, {apply(s("abc"), "match", {s("(")})});
  // Must come first, since the next two checks read through bad.error.
  ASSERT_TRUE(bad.error);
  // A pattern error carries its own domain, so callers can tell it from other script failures.
  EXPECT_EQ(bad.error->domain, VAZPRegexErrorDomain);
  // Only the presence of a description is checked, which leaves its wording free to change.
  EXPECT_FALSE(bad.error->description.empty());
}

}  // namespace
}  // namespace scripttest
