// Programs written to hurt: none may crash, hang, overflow the stack or keep
// memory after its runtime or its event is gone. Also the instruction budget
// to the exact instruction, and damaged program bytes.

#include <unicode/utypes.h>

#include <chrono>
#include <functional>
#include <random>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPEventEditing.h"
#include "measurement/script/VAZPMapValue.h"
#include "measurement/script/tests/support/ProgramBuilder.h"

namespace scripttest {
namespace {

// This only builds the node. The step is evaluated after each round, and the body is quoted so
// that the loop gets the statements themselves and can evaluate them again every time.
Node loopWhile(const Node& condition, const Node& step, const Nodes& body) {
  return op("While", {condition, step, boolean(false), quote(body)});
}
// The name must be declared earlier in the program, since assigning to an undeclared one is an
// error.
Node increment(const std::string& name) { return assign(name, op("Add", {get(name), num(1)})); }

TEST(BudgetTest, CountsEveryEvaluation) {
  VAZPRuntime runtime;
  run(runtime, {num(1)});
  EXPECT_EQ(runtime.getInstructionCount(), 1);  // a literal costs one
  // Starting another run does not clear the counter: this run adds two to the one already counted,
  // which gives 3.
  run(runtime, {op("Negate", {num(1)})});
  EXPECT_EQ(runtime.getInstructionCount(), 3);  // a command and its literal cost two
  runtime.resetInstructionCount();
  EXPECT_EQ(runtime.getInstructionCount(), 0);
}

TEST(BudgetTest, AProgramCostingExactlyTheLimitPassesAndOneMoreFails) {
  // The loop's cost is a + b*n: measure it, then pad with literals to the limit.
  auto program = [](int n) {
    return Nodes{let("i", num(0)), loopWhile(op("LessThan", {get("i"), num(n)}), increment("i"), {})};
  };
  auto cost = [&](int n) {
    // A new runtime for every measurement makes the count start at zero.
    VAZPRuntime runtime;
    EXPECT_FALSE(run(runtime, program(n)).error);
    return runtime.getInstructionCount();
  };
  int a = cost(0);
  int b = cost(1) - a;
  // The division rounds down, leaving a remainder smaller than one round. For instance, with a =
  // 5, b = 9 and a limit of 100, n is 10, the loop costs 95 and five literals fill the rest.
  int n = (VAZPInstructionCountHardLimit - a) / b;
  Nodes exact = program(n);
  // A literal costs exactly one instruction, so the padding can land on the limit itself.
  for (int pad = a + b * n; pad < VAZPInstructionCountHardLimit; ++pad) exact.push_back(num(0));
  VAZPRuntime runtime;
  Outcome ok = run(runtime, exact);
  EXPECT_FALSE(ok.error);
  // The limit is inclusive: using all of it is still a success.
  EXPECT_EQ(runtime.getInstructionCount(), VAZPInstructionCountHardLimit);
  exact.push_back(num(0));
  // The longer program needs a runtime of its own, because the first one has its whole budget used
  // up.
  VAZPRuntime other;
  EXPECT_EQ(run(other, exact).code(), VAZPErrorInstructionBudget);
}

TEST(HostileProgramTest, ResettingTheCounterDoesNotBuyMoreTime) {
  // The count is not a variable: declaring one and resetting it each round
  // changes nothing.
  Outcome r;
  VAZPRuntime runtime;
  r = run(runtime, {var("runtime.counter"), loopWhile(boolean(true), assign("runtime.counter", num(0)), {})});
  EXPECT_EQ(r.code(), VAZPErrorInstructionBudget);
}

TEST(HostileProgramTest, EndlessLoopsStopAtTheBudget) {
  // The bodies are empty, so it is the condition and the step, evaluated every round, that use up
  // the budget.
  EXPECT_EQ(evaluate({loopWhile(boolean(true), num(0), {})}), "error 18");
  EXPECT_EQ(evaluate({let("i", num(0)), op("ForLet", {array({str("i")}), boolean(true), num(0), quote({})})}),
            "error 18");
}

TEST(HostileProgramTest, DeepRecursionFailsInsteadOfOverflowingTheStack) {
  // A call that is too deep is reported as an ordinary script error with the argument kind code,
  // the same one that the second half of this test checks by name.
  EXPECT_EQ(evaluate({defineFunction("f", {"n"}, {ret(call("f", {op("Add", {get("n"), num(1)})}))}), call("f", {num(0)})}),
            "error 10");
  // Recursion through argument positions nests evaluations without calls.
  EXPECT_EQ(evaluate({defineFunction("g", {"n"}, {ret(op("Add", {num(1), op("Add", {num(1), call("g", {get("n")})})}))}),
                      call("g", {num(0)})}),
            "error 10");
  // Deep bodies reach the limit of nested evaluations before the call limit.
  Node deepBody = call("k", {get("n")});
  // Every call of k now adds 80 nested evaluations of its own, so the total nesting grows far
  // faster than the number of calls.
  for (int i = 0; i < 80; ++i) deepBody = op("Negate", {deepBody});
  EXPECT_EQ(evaluate({defineFunction("k", {"n"}, {ret(deepBody)}), call("k", {num(0)})}), "error 10");
  // A sane depth still works after a failed run in the same runtime.
  VAZPRuntime runtime;
  run(runtime, {defineFunction("f", {"n"}, {ret(call("f", {op("Add", {get("n"), num(1)})}))})});
  EXPECT_EQ(run(runtime, {call("f", {num(0)})}).code(), VAZPErrorArgumentKind);
  // Counting down to 100 nested calls only works if the failed run before it released all the
  // depth it had taken; any depth left over would make this fail as well.
  EXPECT_EQ(text(runtime, run(runtime, {defineFunction("h", {"n"},
                                                        {op("If", {op("LessThan", {get("n"), num(100)}),
                                                                   quote({ret(call("h", {op("Add", {get("n"), num(1)})}))}),
                                                                   quote({ret(get("n"))})})}),
                                        call("h", {num(0)})})),
            "100");
}

TEST(HostileProgramTest, TooDeepProgramTreesAreRefused) {
  Node deep = num(1);
  // Each pass wraps the tree in one more command, giving 600 levels around a single literal.
  for (int i = 0; i < 600; ++i) deep = op("Negate", {deep});
  VAZPBProgram program;
  // The entity is placed in the program directly, so the check under test is the one made by
  // loading.
  NANOSetArray(program, ProgramField::kInstructions, std::vector<VAZPBRuntimeEntity>{deep.entity});
  VAZPEventEditing editing;
  std::optional<platform::Error> error;
  EXPECT_FALSE(editing.loadProgram(program, error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, VAZPErrorEntityType);
  // From the wire the same: the tree decodes, and loading refuses it.
  auto bytes = program.protoBuffer();
  ASSERT_TRUE(bytes);
  // Decoding must accept the deep tree without printing anything, so the refusal comes from
  // loading and not from the decoder.
  testing::internal::CaptureStdout();
  auto decoded = VAZPBProgram::initWithBuffer(*bytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(decoded);
  VAZPEventEditing fromWire;
  std::optional<platform::Error> wireError;
  EXPECT_FALSE(fromWire.loadProgram(*decoded, wireError));
  ASSERT_TRUE(wireError);
  EXPECT_EQ(wireError->domain, VAZPErrorDomain);
  EXPECT_EQ(wireError->code, VAZPErrorEntityType);
}

TEST(HostileProgramTest, SelfContainingValues) {
  // The expression declares an array holding 1, pushes the array into itself and yields it. When
  // it is turned into text, the inner reference contributes an empty string, so the join gives
  // "1-" and then stops.
  Node cyclicArray = op("ExpressionList", {let("a", array({num(1)})), apply(get("a"), "push", {get("a")}), get("a")});
  expectCases({
      {"join of a cyclic array", {apply(cyclicArray, "join", {str("-")})}, "1-"},
      {"text of a cyclic array", {op("Add", {cyclicArray, str("!")})}, "1,!"},
      {"equality of cyclic arrays", {op("Equals", {cyclicArray, cyclicArray})}, "false"},
  });
  // Logged as a parameter or a created event's parameter: error 10, no event change.
  VAZPEventEditing editing;
  std::optional<platform::Error> error;
  Node selfMap = op("ExpressionList", {let("m", object({})), op("SetProperty", {get("m"), str("me"), get("m")}), get("m")});
  // The rename comes first and would be a valid edit by itself. The map that contains itself then
  // makes setParamValue fail.
  Node ruleMap = object({str("type"), str("edit"), str("cb"),
                         fn("r", {"e"}, {apply(get("e"), "setEventName", {str("renamed")}),
                                         apply(get("e"), "setParamValue", {str("p"), selfMap}), ret(num(0))})});
  ASSERT_TRUE(editing.loadProgram(
      program({let("registerCallback", require("internal.registerCallback")),
               defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})},
              {Activity{"reg", {ruleMap}}}),
      error));
  EXPECT_FALSE(editing.handleEvent(VAZPEvent("e", 0, {}), error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, VAZPErrorArgumentKind);
  // The failure takes back the rename too, so the event leaves under its original name.
  EXPECT_EQ(editing.eventContext().outputEvent().name(), "e");
}

TEST(HostileProgramTest, UnboundedSizesAreRefused) {
  // A million elements is still accepted, and far larger lengths or indexes are refused before
  // storage is needed. Doubling "ab" forty times would need 2^41 characters, and doubling the
  // array 2^40 elements. Joining a million empty slots with a separator of five characters would
  // give 999,999 times 5, or 4,999,995 characters.
  expectCases({
      {"length 1e9", {op("SetProperty", {array({}), str("length"), num(1e9)})}, "error 11"},
      {"index 1e9", {op("SetProperty", {array({}), num(1e9), num(1)})}, "error 11"},
      {"index 1e300", {op("SetProperty", {array({}), num(1e300), num(1)})}, "error 11"},
      {"a million is allowed", {op("SetProperty", {array({}), str("length"), num(1000000)})}, "1000000"},
      {"doubling a text forty times",
       {let("s", str("ab")), let("i", num(0)),
        loopWhile(op("LessThan", {get("i"), num(40)}), increment("i"), {assign("s", op("Add", {get("s"), get("s")}))})},
       "error 10"},
      {"doubling an array",
       {let("a", array({num(1)})), let("i", num(0)),
        loopWhile(op("LessThan", {get("i"), num(40)}), increment("i"), {assign("a", apply(get("a"), "concat", {get("a")}))})},
       "error 11"},
      {"join past the text limit",
       {let("a", array({})), op("SetProperty", {get("a"), str("length"), num(1000000)}),
        apply(get("a"), "join", {str("-----")})},
       "error 10"},
  });
}

TEST(HostileProgramTest, SwitchWithFewerBodiesThanCases) {
  // The value matches the third case, but there is only one body, so looking up the body by
  // position must fail cleanly instead of reading past the list.
  EXPECT_EQ(evaluate({op("Switch", {num(3), quote({num(1), num(2), num(3)}), quote({num(10)})})}), "error 10");
}

TEST(HostileProgramTest, CatastrophicPatternsStopAtTheTimeLimit) {
  // The nested repetition can split the forty letters in exponentially many ways, and the closing
  // "!" makes every one of them fail.
  std::string subject(40, 'a');
  subject += "!";
  auto start = std::chrono::steady_clock::now();
  VAZPRuntime runtime;
  Outcome r = run(runtime, {apply(str(subject), "match", {str("(a+)+$")})});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->domain, VAZPRegexErrorDomain);
  // The bound is generous; it only has to tell a stopped match from one that would run practically
  // without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // That match spent the run's whole budget of match time: in the same run
  // nothing more is matched.
  Outcome spent = run(runtime, {apply(str("aaa!"), "search", {str("(a+)+!")})});
  ASSERT_TRUE(spent.error);
  EXPECT_EQ(spent.error->domain, VAZPRegexErrorDomain);
  EXPECT_EQ(spent.code(), U_REGEX_TIME_OUT);
  // With a fresh budget (the next event) the same engine still answers
  // ordinary patterns.
  runtime.resetInstructionCount();
  EXPECT_EQ(text(runtime, run(runtime, {apply(str("aaa!"), "search", {str("(a+)+!")})})), "0");
  // Deep backtracking stops at the stack limit.
  std::string many(300000, 'a');
  // Without this reset, time used by the earlier matches could end the search first and hide the
  // stack limit.
  runtime.resetInstructionCount();
  Outcome deep = run(runtime, {apply(str(many), "search", {str("(a|b)*c")})});
  ASSERT_TRUE(deep.error);
  EXPECT_EQ(deep.error->domain, VAZPRegexErrorDomain);
}

TEST(HostileProgramTest, SortWithAMutatingInconsistentComparator) {
  // The comparator changes the array while it is being sorted, pushing 99 and removing the first
  // element. Its answer does not look at y, so it describes no valid order.
  Node chaos = fn("chaos", {"x", "y"},
                  {apply(get("a"), "push", {num(99)}), apply(get("a"), "shift"),
                   ret(op("Subtract", {op("Modulus", {op("Add", {get("x"), get("calls")}), num(3)}), num(1)})),
                   assign("calls", op("Add", {get("calls"), num(1)}))});
  // The second sort, by text and without a comparator, removes whatever order the first one left,
  // so only the set of elements is compared. A lost number or a stray 99 would show.
  std::string sorted = evaluate({let("calls", num(0)), let("a", array({})), let("i", num(0)),
                                 loopWhile(op("LessThan", {get("i"), num(50)}), increment("i"),
                                           {apply(get("a"), "push", {get("i")})}),
                                 apply(get("a"), "sort", {chaos}),
                                 apply(apply(get("a"), "sort"), "join")});
  // Whatever order the comparator caused, the sorted copy is written back whole.
  std::string expected;
  // The numbers are sorted as strings because the script's default sort compares text, which puts
  // 10 before 2.
  std::vector<std::string> numbers;
  for (int i = 0; i < 50; ++i) numbers.push_back(std::to_string(i));
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t i = 0; i < numbers.size(); ++i) expected += (i ? "," : "") + numbers[i];
  EXPECT_EQ(sorted, expected);
}

TEST(HostileProgramTest, ARuleRegisteredDuringAnEventWaitsForTheNextEvent) {
  VAZPEventEditing editing;
  std::optional<platform::Error> error;
  // The rule appends "+" and registers one more rule like itself each time.
  Node addRule = fn("add", {"e"}, {apply(get("e"), "setEventName", {op("Add", {apply(get("e"), "getEventName"), str("+")})}),
                                   call("registerCallback", {num(0), get("add"), object({str("type"), str("edit")})}),
                                   ret(num(0))});
  ASSERT_TRUE(editing.loadProgram(
      program({let("registerCallback", require("internal.registerCallback")), let("add", addRule),
               defineFunction("reg", {"r"}, {call("registerCallback", {num(0), get("add"), get("r")})})},
              {Activity{"reg", {object({str("type"), str("edit")})}}}),
      error));
  // Each rule adds one more, so the number of rules doubles per event: 1, 2, 4. The new ones join
  // at the next event, which gives names of one, two and four plus signs. If they ran at once, the
  // first event would not end at "+".
  editing.handleEvent(VAZPEvent("", 0, {}), error);
  EXPECT_EQ(editing.eventContext().outputEvent().name(), "+");
  editing.handleEvent(VAZPEvent("", 0, {}), error);
  EXPECT_EQ(editing.eventContext().outputEvent().name(), "++");
  editing.handleEvent(VAZPEvent("", 0, {}), error);
  EXPECT_EQ(editing.eventContext().outputEvent().name(), "++++");
}

TEST(HostileProgramTest, CyclesLeftByEventsAreFreedAfterEachEvent) {
  VAZPEventEditing editing;
  std::optional<platform::Error> error;
  // Every event makes closures that refer to themselves through their scope.
  Node cyclic = fn("r", {"e"}, {let("self", fn("inner", {}, {get("self")})), let("a", array({})),
                                apply(get("a"), "push", {get("a"), get("self")}), ret(num(0))});
  ASSERT_TRUE(editing.loadProgram(
      program({let("registerCallback", require("internal.registerCallback")),
               defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})},
              {Activity{"reg", {object({str("type"), str("edit"), str("cb"), cyclic})}}}),
      error));
  editing.handleEvent(VAZPEvent("e", 0, {}), error);
  // The count is taken after one event, because the first may leave objects that stay for good.
  // From there on, further events must add nothing.
  std::size_t settled = editing.runtime().heap().objectCount();
  for (int i = 0; i < 50; ++i) editing.handleEvent(VAZPEvent("e", 0, {}), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(editing.runtime().heap().objectCount(), settled);
}

TEST(HostileProgramTest, GarbageInsideOneRunIsCollectedAsItGrows) {
  // Cyclic garbage made in a loop does not pile up until the run ends.
  VAZPRuntime runtime;
  // The low threshold makes collection start many times within the run.
  runtime.heap().setCollectThreshold(1000);
  Outcome r = run(runtime, {let("i", num(0)),
                            loopWhile(op("LessThan", {get("i"), num(20000)}), increment("i"),
                                      {let("a", array({})), apply(get("a"), "push", {get("a")})})});
  EXPECT_FALSE(r.error);
  // The loop creates 20000 arrays that contain themselves. Without collection during the run all
  // of them would still be counted here.
  EXPECT_LT(runtime.heap().objectCount(), 5000u);
}

TEST(HostileProgramTest, LongChainsAreFreedWithoutRecursion) {
  VAZPRuntime runtime;
  // The loop builds arrays nested 60000 deep, and the last assignment drops the outermost one,
  // releasing the whole chain at once. Freeing it by recursion would need a stack frame or more
  // per level.
  Outcome r = run(runtime, {let("a", array({})), let("i", num(0)),
                            loopWhile(op("LessThan", {get("i"), num(60000)}), increment("i"),
                                      {assign("a", array({get("a")}))}),
                            assign("a", num(0))});
  EXPECT_FALSE(r.error);
}

TEST(ProgramLoadingTest, EntitiesToValues) {
  // The node gets a type and no value, a form that the usual builders do not produce but that
  // encoded programs can contain.
  auto entity = [](std::int32_t type) {
    Node n;
    NANOSetInt32(n.entity, RuntimeEntityField::kType, type);
    return n;
  };
  Node statementWithoutName = entity(4);
  NANOSetArray(statementWithoutName.entity, RuntimeEntityField::kValue, std::vector<VAZPBRuntimeEntity>{num(1).entity});
  // A missing value falls back by type: NaN for a number, empty text for a string, false for a
  // boolean. A statement without a name or a type out of range is an error, also when it sits
  // inside the arguments of another command.
  expectCases({
      {"number without value", {entity(2)}, "NaN"},
      {"string without value", {op("Add", {entity(1), str("|")})}, "|"},
      {"boolean without value", {entity(3)}, "false"},
      {"statement without name", {statementWithoutName}, "error 14"},
      {"type 0", {entity(0)}, "error 12"},
      {"type 5", {entity(5)}, "error 12"},
      {"bad node deep inside", {op("Add", {num(1), op("Negate", {entity(7)})})}, "error 12"},
  });
  // Statements before the failing one keep their effects.
  VAZPRuntime runtime;
  // The first statement declares kept before the second one fails, and the next run in the same
  // runtime can still read it.
  EXPECT_EQ(run(runtime, {let("kept", num(1)), assign("nope", num(2))}).code(), VAZPErrorUndeclaredAssignment);
  EXPECT_EQ(text(runtime, run(runtime, {get("kept")})), "1");
}

TEST(ProgramLoadingTest, HostValues) {
  VAZPRuntime runtime;
  VAZPContext& cx = runtime.context();
  platform::Value host(platform::Dictionary{
      {"flag", platform::Value(true)},
      {"n", platform::Value(7)},
      {"items", platform::Value(platform::Array{platform::Value("a"), platform::Value(1.5)})}});
  // On the way in, a boolean stays a boolean and an integer becomes a script number. The way back
  // has only floating numbers, so true returns as 1.0 and 7 as 7.0.
  VAZPValue value = VAZPRuntimeEntityConverter::runtimeValueFromHost(cx, host);
  ASSERT_TRUE(value.isMap());
  EXPECT_TRUE(value.asMap()->valueForProperty(u"flag").isBoolean());
  auto back = VAZPRuntimeEntityConverter::hostFromRuntimeValue(cx, value);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->find("flag"), platform::Value(1.0));  // booleans come back as numbers
  EXPECT_EQ(*back->find("n"), platform::Value(7.0));
  // Text that reads as a number comes back as one, so "007" gives 7.0 and empty text gives 0.0.
  // Null has no host value at all, while undefined becomes empty text and NaN the text "NaN".
  struct Row {
    VAZPValue value;
    std::optional<platform::Value> host;
  } rows[] = {
      {VAZPValue::string(u"007"), platform::Value(7.0)},
      {VAZPValue::string(u"abc"), platform::Value("abc")},
      {VAZPValue::string(u""), platform::Value(0.0)},
      {VAZPValue(), platform::Value("")},
      {VAZPValue::null(), std::nullopt},
      {VAZPValue::number(std::nan("")), platform::Value("NaN")},
  };
  for (const Row& r : rows) {
    auto h = VAZPRuntimeEntityConverter::hostFromRuntimeValue(cx, r.value);
    EXPECT_EQ(h.has_value(), r.host.has_value());
    if (h && r.host) {
      EXPECT_EQ(*h, *r.host);
    }
  }
  // Null gave no host value above, but that is not a failure, so the context must still be without
  // an error before the next conversion.
  EXPECT_FALSE(cx.failed());
  // Raw bytes have no script counterpart. The error is left in the context, so the returned value
  // is ignored here.
  VAZPRuntimeEntityConverter::runtimeValueFromHost(cx, platform::Value(platform::Data{1, 2}));
  EXPECT_EQ(cx.takeError()->code, VAZPErrorHostObject);
}

TEST(ProgramLoadingTest, DamagedProgramBytesNeverCrashTheHost) {
  // The undamaged program is valid and does a little of everything: x is 1 plus the index 1 of
  // "b", so its rule would rename the event to "2!".
  Nodes statements{let("registerCallback", require("internal.registerCallback")),
                   defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})}),
                   let("x", op("Add", {num(1), apply(str("abc"), "indexOf", {str("b")})}))};
  Node ruleMap = object({str("type"), str("edit"), str("cb"),
                         fn("r", {"e"}, {apply(get("e"), "setEventName", {op("Add", {get("x"), str("!")})}), ret(num(0))})});
  platform::Data bytes = encode(statements, {Activity{"reg", {ruleMap}}});
  // The fixed seed makes every run damage the bytes in the same way, so a failing round can be
  // repeated.
  std::mt19937 random(1234);
  testing::internal::CaptureStdout();
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    platform::Data damaged = bytes;
    // Every third round also cuts the data to a shorter length, possibly zero, which is why the
    // loop below checks for empty data before taking a remainder by its size.
    if (round % 3 == 0) damaged.resize(random() % damaged.size());
    // One to four single bits are flipped. Such small damage often leaves a program that still
    // decodes and so reaches the loader and the interpreter.
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0 && !damaged.empty(); --flips) {
      damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    auto decoded = VAZPBProgram::initWithBuffer(damaged);
    // Refusing the bytes is a valid outcome; only programs that decode go further.
    if (!decoded) continue;
    VAZPEventEditing editing;
    std::optional<platform::Error> error;
    if (editing.loadProgram(*decoded, error)) {
      ++loaded;
      // The result does not matter; handling just has to return.
      editing.handleEvent(VAZPEvent("e", 1, {{"p", platform::Value(1)}}), error);
    }
  }
  testing::internal::GetCapturedStdout();
  // At least one damaged program must have loaded, otherwise the rounds would have exercised
  // nothing behind the loader.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace scripttest

namespace scripttest {
namespace {

// A match that backtracks for a long time without reaching the time limit
// of one match.
Node slowMatch(int length) {
  // The length includes the final "!", so slowMatch(21) has 20 letters. The "!" prevents a match,
  // and each further letter roughly doubles the number of splits to try, so small changes to the
  // length change the time a lot.
  return apply(str(std::string(static_cast<std::size_t>(length - 1), 'a') + "!"), "match", {str("(a+)+$")});
}

double secondsOf(const std::function<void()>& block) {
  // The steady clock is not affected by changes of the system time, so the difference cannot jump.
  const auto start = std::chrono::steady_clock::now();
  block();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Nodes slowMatchLoop(int times) {
  // Each round costs few instructions but a lot of match time, so it is the time budget that has
  // to stop the loop.
  return {let("i", num(0)), loopWhile(op("LessThan", {get("i"), num(times)}), increment("i"), {slowMatch(21)})};
}

TEST(HostileProgramTest, RegularExpressionsOfOneRunShareOneTimeBudget) {
  // One match of length 22 fits, and the same match twice does not, which shows that the budget
  // belongs to the run and not to the single match. In the last case the plain loop spends
  // instructions first, and the shorter match then no longer fits although it is fast enough by
  // itself.
  struct Case {
    const char* name;
    Nodes statements;
    std::int64_t code;  // 0: the run succeeds
  } cases[] = {
      {"one near-limit match", {slowMatch(22)}, 0},
      {"two near-limit matches", {slowMatch(22), slowMatch(22)}, U_REGEX_TIME_OUT},
      {"a loop of near-limit matches", slowMatchLoop(1000), U_REGEX_TIME_OUT},
      {"matches after the instruction budget is nearly spent",
       {let("i", num(0)), loopWhile(op("LessThan", {get("i"), num(70000)}), increment("i"), {}), slowMatch(21)},
       U_REGEX_TIME_OUT},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    VAZPRuntime runtime;
    Outcome r;
    // Without one budget the loop of matches runs for minutes; the bound
    // leaves room for sanitizers on a loaded machine.
    EXPECT_LT(secondsOf([&] { r = run(runtime, c.statements); }), 10.0);
    EXPECT_EQ(r.code(), c.code) << runtime.getInstructionCount();
    if (c.code) {
      EXPECT_EQ(r.error->domain, VAZPRegexErrorDomain);
    }
  }

  // Match time is charged as instructions: a slow match costs its units of
  // match time on top of what a quick one costs.
  VAZPRuntime quick;
  // The same call on a short subject serves as the baseline. Both programs have the same nodes, so
  // the difference between the counts is the charge for match time.
  run(quick, {apply(str("aaaa!"), "match", {str("(a+)+$")})});
  VAZPRuntime slow;
  run(slow, {slowMatch(21)});
  const std::int32_t charged = slow.getInstructionCount() - quick.getInstructionCount();
  EXPECT_GT(charged, 100 * VAZPInstructionsPerRegexTimeUnit);
  // Match time is charged in whole units, so the difference must divide evenly.
  EXPECT_EQ(charged % VAZPInstructionsPerRegexTimeUnit, 0);
}

TEST(HostileProgramTest, AnEventWhoseRulesLoopOverSlowMatchesFailsAtOnceAndSoDoesTheNext) {
  VAZPEventEditing editing;
  std::optional<platform::Error> error;
  Nodes body = slowMatchLoop(1000);
  // This edit stands behind the slow loop. It must not be reached, so done would appear in the
  // output only if the loop had been allowed to finish.
  body.push_back(apply(get("e"), "setParamValue", {str("done"), num(1)}));
  body.push_back(ret(num(0)));
  Nodes statements = {let("registerCallback", require("internal.registerCallback")),
                      defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})};
  ASSERT_TRUE(editing.loadProgram(
      program(statements, {Activity{"reg", {object({str("type"), str("edit"), str("cb"), fn("rule", {"e"}, body)})}}}),
      error));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Timestamp and count differ per event, so an output left over from the previous event would
    // not equal the current one.
    const VAZPEvent event("shop", 1000 + i, platform::Dictionary{{"count", platform::Value(i)}});
    // Clearing the error makes sure that the one checked below comes from this event.
    error.reset();
    // Starting from true means that the false expected below can come only from the call.
    bool handled = true;
    // The bound holds for each event separately: every one gets a new budget, spends it on the
    // loop and must fail just as quickly.
    EXPECT_LT(secondsOf([&] { handled = editing.handleEvent(event, error); }), 2.0);
    EXPECT_FALSE(handled);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, VAZPRegexErrorDomain);
    EXPECT_EQ(error->code, U_REGEX_TIME_OUT);
    EXPECT_TRUE(editing.eventContext().outputEvent().isEqualToEvent(event));
    EXPECT_FALSE(editing.hasEdits());
  }
}

}  // namespace
}  // namespace scripttest
