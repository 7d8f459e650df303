// The event-editing script runtime against JavaScriptCore evaluating the
// same logic as a JavaScript function, interleaved in the same run.
//
// BM_LoopInstructions: a loop-heavy function (a sum of squares modulo 7).
//   Reports the runtime's instructions per second (the aim is at least ten
//   million, so a program at its full budget of a million instructions
//   takes no more than 0.1 s) and the time per loop round of both, with the
//   ratio script / JavaScriptCore.
// BM_EventsEdited: events through the host with a representative rule
//   program (read parameters, rename, set a parameter, return 0), against a
//   JavaScript function doing the same to an event object.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPEventEditing.h"
#include "platform/jsc/Context.h"

namespace {

using namespace measurement;
using Clock = std::chrono::steady_clock;

// A tiny builder over the program message, as the server sends programs.
VAZPBRuntimeEntity lit(double v) {
  VAZPBRuntimeEntity e;
  NANOSetInt32(e, RuntimeEntityField::kType, 2);
  NANOSetDouble(e, RuntimeEntityField::kNumberValue, v);
  return e;
}
VAZPBRuntimeEntity lit(const std::string& s) {
  VAZPBRuntimeEntity e;
  NANOSetInt32(e, RuntimeEntityField::kType, 1);
  NANOSetString(e, RuntimeEntityField::kStringValue, s);
  return e;
}
// Builds a call entity: type 4, a function name and the arguments in the order given. Arguments
// may themselves be calls, so nested st calls form the program tree.
VAZPBRuntimeEntity st(const std::string& command, const std::vector<VAZPBRuntimeEntity>& args) {
  VAZPBRuntimeEntity e;
  NANOSetInt32(e, RuntimeEntityField::kType, 4);
  const VAZPOpcode* row = VAZPOpcodeNamed(command);
  // A command found in the opcode table is written as its code in decimal text; one that is not
  // found keeps its name.
  NANOSetString(e, RuntimeEntityField::kFunctionName, row ? std::to_string(row->code) : command);
  NANOSetArray(e, RuntimeEntityField::kValue, args);
  return e;
}
VAZPBRuntimeEntity get(const std::string& n) { return st("Get", {lit(n)}); }
VAZPBRuntimeEntity assign(const std::string& n, const VAZPBRuntimeEntity& v) { return st("Assign", {lit(n), v}); }
// A method call on t: the target, the method name, and the arguments wrapped in one CreateArray. A
// call without arguments still passes an empty CreateArray, as getEventName does below.
VAZPBRuntimeEntity apply(const VAZPBRuntimeEntity& t, const std::string& m, const std::vector<VAZPBRuntimeEntity>& a) {
  return st("Apply", {t, lit(m), st("CreateArray", a)});
}

VAZPBProgram decoded(const std::vector<VAZPBRuntimeEntity>& statements, const std::string& activity = {},
                     const std::vector<VAZPBRuntimeEntity>& rules = {}) {
  VAZPBProgram program;
  NANOSetArray(program, ProgramField::kInstructions, statements);
  // The rules travel as the data of the named activity, so with an empty name they are left out.
  if (!activity.empty()) {
    VAZPBOgtActivity a;
    NANOSetString(a, OgtActivityField::kName, activity);
    NANOSetArray(a, OgtActivityField::kData, rules);
    VAZPBOgtActivities list;
    NANOSetArray(list, OgtActivitiesField::kActivities, std::vector<VAZPBOgtActivity>{a});
    NANOSetMessage(program, ProgramField::kOgtActivities, list);
  }
  // Encodes the message and parses it again, so the host gets a program that came from bytes and
  // not the one assembled here.
  return *VAZPBProgram::initWithBuffer(*program.protoBuffer());
}

// Both the argument of work and the divisor of the per-round counters. The largest intermediate
// value is 19999 * 19999 + 6 = 399,960,007, which a double holds exactly, so both engines can be
// compared for equality.
constexpr int kRounds = 20000;

// function work(n) { var s = 0; var i = 0; while (i < n) { s = (s + i * i) % 7; i = i + 1; } return s; }
VAZPBProgram loopProgram() {
  // s is updated before i, so each round squares the current i. With n = 3, s goes 0, 1, 5 and
  // work returns 5.
  auto body = st("Quote", {assign("s", st("Modulus", {st("Add", {get("s"), st("Multiply", {get("i"), get("i")})}), lit(7)})),
                           assign("i", st("Add", {get("i"), lit(1)}))});
  // The name, the parameter list, then the statements of the function. The loop takes its
  // condition first and its body last, with two Undefined entries between them.
  auto fn = st("DefineFunction",
               {lit("work"), st("CreateArray", {lit("n")}), st("Var", {lit("s"), lit("i")}), assign("s", lit(0)),
                assign("i", lit(0)),
                st("While", {st("LessThan", {get("i"), get("n")}), st("Undefined", {}), st("Undefined", {}), body}),
                st("Return", {get("s")})});
  return decoded({fn});
}

// Has to compute the same as loopProgram, since the benchmark compares the two results in every
// round.
const char* kLoopScript =
    "function work(n) { var s = 0; var i = 0; while (i < n) { s = (s + i * i) % 7; i = i + 1; } return s; }";

void BM_LoopInstructions(benchmark::State& state) {
  VAZPEventEditing host;
  std::optional<platform::Error> error;
  VAZPRuntime& runtime = host.runtime();
  host.loadProgram(loopProgram(), error);
  // One call of work with kRounds as its argument, built outside the loop so its construction is
  // not timed. It sets the function name directly, without the opcode lookup of st.
  std::vector<VAZPBRuntimeEntity> callWork{[] {
    VAZPBRuntimeEntity e;
    NANOSetInt32(e, RuntimeEntityField::kType, 4);
    NANOSetString(e, RuntimeEntityField::kFunctionName, "work");
    NANOSetArray(e, RuntimeEntityField::kValue, std::vector<VAZPBRuntimeEntity>{lit(static_cast<double>(kRounds))});
    return e;
  }()};
  platform::jsc::Context jsc;
  (void)jsc.evaluate(kLoopScript);
  const platform::Array jsArgs{platform::Value(kRounds)};

  Clock::duration scriptTime{}, jscTime{};
  double instructions = 0;
  for (auto _ : state) {
    // Reset before each execution so that the count read afterwards belongs to this one alone; the
    // sum would otherwise count earlier rounds again.
    runtime.resetInstructionCount();
    auto t0 = Clock::now();
    VAZPValue v = runtime.executeStatements(callWork, error);
    auto t1 = Clock::now();
    instructions += runtime.getInstructionCount();
    auto r = jsc.call("work", jsArgs);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(r);
    // r is tested before it is dereferenced. A mismatch leaves the loop before the times are
    // added.
    if (error || !v.isNumber() || !r || v.numberValue() != r->doubleValue()) {
      state.SkipWithError("the two results differ");
      break;
    }
    scriptTime += t1 - t0;
    jscTime += t2 - t1;
  }
  // Loop rounds, not benchmark iterations: 50 iterations give 50 * 20000 = 1,000,000 rounds, and
  // 0.1 s of script time over them is 100 ns per round.
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  const double scriptSeconds = std::chrono::duration<double>(scriptTime).count();
  const double jscSeconds = std::chrono::duration<double>(jscTime).count();
  state.counters["instructions_per_s"] = scriptSeconds > 0 ? instructions / scriptSeconds : 0;
  state.counters["instructions_per_round"] = rounds > 0 ? instructions / rounds : 0;
  state.counters["script_ns_per_round"] = rounds > 0 ? scriptSeconds * 1e9 / rounds : 0;
  state.counters["jsc_ns_per_round"] = rounds > 0 ? jscSeconds * 1e9 / rounds : 0;
  // Time over time, so a value above 1 means the script runtime is slower: 0.1 s against 0.02 s
  // gives 5.
  state.counters["ratio"] = jscSeconds > 0 ? scriptSeconds / jscSeconds : 0;
}
// The time the library prints per iteration covers both engines together; the counters hold them
// apart.
BENCHMARK(BM_LoopInstructions)->Unit(benchmark::kMillisecond);

// The rule: e.setParamValue("value_x2", e.getParamValue("value") * 2);
//           if (e.getEventName() === "purchase") e.setEventName("order"); return 0;
VAZPBProgram ruleProgram() {
  auto e = get("e");
  // For a purchase with value 21.5 this sets value_x2 to 43 and renames the event to order. Any
  // other event name skips the rename but still gets value_x2.
  auto rule = st("Fn", {lit("rule"), st("CreateArray", {lit("e")}),
                        apply(e, "setParamValue", {lit("value_x2"), st("Multiply", {apply(e, "getParamValue", {lit("value")}), lit(2)})}),
                        st("If", {st("IdentityEquals", {apply(e, "getEventName", {}), lit("purchase")}),
                                  apply(e, "setEventName", {lit("order")})}),
                        st("Return", {lit(0)})});
  // Keys and values alternate: type is edit, and cb is the rule function that reg reads back.
  auto options = st("CreateObject", {lit("type"), lit("edit"), lit("cb"), rule});
  // reg takes the options object as r and passes both its cb and the object itself to
  // registerCallback.
  auto reg = st("DefineFunction", {lit("reg"), st("CreateArray", {lit("r")}),
                                   [&] {
                                     // registerCallback is a variable of the program, filled from
                                     // require, so the call carries that name directly instead of
                                     // going through st.
                                     VAZPBRuntimeEntity c;
                                     NANOSetInt32(c, RuntimeEntityField::kType, 4);
                                     NANOSetString(c, RuntimeEntityField::kFunctionName, "registerCallback");
                                     NANOSetArray(c, RuntimeEntityField::kValue, std::vector<VAZPBRuntimeEntity>{
                                                            lit(0), st("GetProperty", {get("r"), lit("cb")}), get("r")});
                                     return c;
                                   }()});
  VAZPBRuntimeEntity require;
  NANOSetInt32(require, RuntimeEntityField::kType, 4);
  NANOSetString(require, RuntimeEntityField::kFunctionName, "require");
  NANOSetArray(require, RuntimeEntityField::kValue, std::vector<VAZPBRuntimeEntity>{lit("internal.registerCallback")});
  // The statements declare and fill registerCallback and define reg. The activity bears the same
  // name, reg, and carries the options object as its data, matching the one parameter r.
  return decoded({st("Var", {lit("registerCallback")}), assign("registerCallback", require), reg}, "reg", {options});
}

// Edits the object it is given and returns it, whereas the script rule returns 0 and its edits are
// read from the host's output event.
const char* kRuleScript =
    "function rule(e) { e.params.value_x2 = e.params.value * 2;"
    " if (e.name === 'purchase') e.name = 'order'; return e; }";

void BM_EventsEdited(benchmark::State& state) {
  VAZPEventEditing host;
  std::optional<platform::Error> error;
  // Without a loaded rule there is nothing to measure, so the benchmark stops before its loop.
  if (!host.loadProgram(ruleProgram(), error)) {
    state.SkipWithError("the rule program did not load");
    return;
  }
  // Named purchase so that the rename branch runs in every round. The same event is passed each
  // time, and currency and items are parameters the rule does not touch.
  VAZPEvent event("purchase", 1700000000.0,
                  platform::Dictionary{{"value", platform::Value(21.5)}, {"currency", platform::Value("EUR")},
                                       {"items", platform::Value(3)}});
  platform::jsc::Context jsc;
  (void)jsc.evaluate(kRuleScript);
  // The same name, timestamp and parameters as the event above, so both sides start from equal
  // input.
  const platform::Array jsArgs{platform::Value(platform::Dictionary{
      {"name", platform::Value("purchase")}, {"timestamp", platform::Value(1700000000.0)},
      {"params", platform::Value(platform::Dictionary{{"value", platform::Value(21.5)},
                                                      {"currency", platform::Value("EUR")},
                                                      {"items", platform::Value(3)}})}})};
  Clock::duration scriptTime{}, jscTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool edited = host.handleEvent(event, error);
    auto t1 = Clock::now();
    auto r = jsc.call("rule", jsArgs);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(r);
    // Confirms that the rule really ran: the host reports an edit, no error is set and the output
    // event has the new name. Times are added only after this check.
    if (!edited || error || host.eventContext().outputEvent().name() != "order") {
      state.SkipWithError("the event was not edited");
      break;
    }
    scriptTime += t1 - t0;
    jscTime += t2 - t1;
  }
  const double events = static_cast<double>(state.iterations());
  const double scriptSeconds = std::chrono::duration<double>(scriptTime).count();
  const double jscSeconds = std::chrono::duration<double>(jscTime).count();
  // One event per iteration, so 10,000 iterations in 0.05 s of script time are 200,000 events per
  // second.
  state.counters["script_events_per_s"] = scriptSeconds > 0 ? events / scriptSeconds : 0;
  state.counters["jsc_events_per_s"] = jscSeconds > 0 ? events / jscSeconds : 0;
  state.counters["ratio"] = jscSeconds > 0 ? scriptSeconds / jscSeconds : 0;
}
BENCHMARK(BM_EventsEdited);

}  // namespace

BENCHMARK_MAIN();
