#pragma once
// Programs for the tests, built as the server sends them: RuntimeEntity
// trees in a Program message, encoded and decoded again before they run.
// Commands are named as in the opcode table ("Add", "If" ...).

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/script/VAZPEventEditing.h"
#include "measurement/script/VAZPRuntime.h"
#include "measurement/script/VAZPStatement.h"

namespace scripttest {

using namespace measurement;

struct Node {
  VAZPBRuntimeEntity entity;
};
using Nodes = std::vector<Node>;

inline Node str(const std::string& text) {
  Node n;
  NANOSetInt32(n.entity, RuntimeEntityField::kType, 1);
  NANOSetString(n.entity, RuntimeEntityField::kStringValue, text);
  return n;
}
inline Node num(double value) {
  Node n;
  NANOSetInt32(n.entity, RuntimeEntityField::kType, 2);
  NANOSetDouble(n.entity, RuntimeEntityField::kNumberValue, value);
  return n;
}
inline Node boolean(bool value) {
  Node n;
  NANOSetInt32(n.entity, RuntimeEntityField::kType, 3);
  NANOSetBool(n.entity, RuntimeEntityField::kBooleanValue, value);
  return n;
}

// A statement with any function name (an opcode's digits or a function).
inline Node call(const std::string& functionName, const Nodes& args = {}) {
  Node n;
  NANOSetInt32(n.entity, RuntimeEntityField::kType, 4);
  NANOSetString(n.entity, RuntimeEntityField::kFunctionName, functionName);
  std::vector<VAZPBRuntimeEntity> entities;
  for (const Node& a : args) entities.push_back(a.entity);
  NANOSetArray(n.entity, RuntimeEntityField::kValue, entities);
  return n;
}

// A command by its name in the opcode table.
inline Node op(const std::string& command, const Nodes& args = {}) {
  const VAZPOpcode* row = VAZPOpcodeNamed(command);
  EXPECT_NE(row, nullptr) << "no command " << command;
  return call(row ? std::to_string(row->code) : "?", args);
}

// Shorthands for the common shapes.
inline Node get(const std::string& name) { return op("Get", {str(name)}); }
inline Node var(const std::string& name) { return op("Var", {str(name)}); }
inline Node let(const std::string& name, const Node& value) {
  return op("ExpressionList", {var(name), op("Assign", {str(name), value})});
}
inline Node assign(const std::string& name, const Node& value) { return op("Assign", {str(name), value}); }
inline Node array(const Nodes& elements) { return op("CreateArray", elements); }
inline Node quote(const Nodes& statements) { return op("Quote", statements); }
inline Node ret(const Node& value) { return op("Return", {value}); }
inline Node apply(const Node& target, const std::string& method, const Nodes& args = {}) {
  return op("Apply", {target, str(method), array(args)});
}
inline Node prop(const Node& target, const Node& key) { return op("GetProperty", {target, key}); }
inline Node fn(const std::string& name, const std::vector<std::string>& params, const Nodes& body) {
  Nodes args{str(name)};
  Nodes names;
  for (const std::string& p : params) names.push_back(str(p));
  args.push_back(array(names));
  args.insert(args.end(), body.begin(), body.end());
  return op("Fn", args);
}
inline Node defineFunction(const std::string& name, const std::vector<std::string>& params, const Nodes& body) {
  Nodes args{str(name)};
  Nodes names;
  for (const std::string& p : params) names.push_back(str(p));
  args.push_back(array(names));
  args.insert(args.end(), body.begin(), body.end());
  return op("DefineFunction", args);
}
inline Node object(const Nodes& keysAndValues) { return op("CreateObject", keysAndValues); }
inline Node require(const std::string& module) { return call("require", {str(module)}); }
inline Node undef() { return op("Undefined"); }

// What the edit-rule programs are made of. The activity function every test
// program defines: it registers the rule map's "cb" with the map itself as
// options.
inline Nodes prelude() {
  return {let("registerCallback", require("internal.registerCallback")),
          defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})};
}
// A rule map of the given type whose callback runs body on the event "e".
inline Node rule(const std::string& type, const Nodes& body, std::optional<double> priority = std::nullopt) {
  Nodes entries{str("type"), str(type), str("cb"), fn("rule", {"e"}, body)};
  if (priority) {
    entries.push_back(str("priority"));
    entries.push_back(num(*priority));
  }
  return object(entries);
}
// A method call on the rule's event.
inline Node ev(const std::string& method, const Nodes& args = {}) { return apply(get("e"), method, args); }

struct Activity {
  std::string name;
  Nodes rules;
};

// The program's bytes as the server sends them.
inline platform::Data encode(const Nodes& statements, const std::vector<Activity>& activities = {}) {
  VAZPBProgram program;
  std::vector<VAZPBRuntimeEntity> entities;
  for (const Node& s : statements) entities.push_back(s.entity);
  NANOSetArray(program, ProgramField::kInstructions, entities);
  if (!activities.empty()) {
    VAZPBOgtActivities list;
    std::vector<VAZPBOgtActivity> items;
    for (const Activity& a : activities) {
      VAZPBOgtActivity item;
      NANOSetString(item, OgtActivityField::kName, a.name);
      std::vector<VAZPBRuntimeEntity> rules;
      for (const Node& r : a.rules) rules.push_back(r.entity);
      NANOSetArray(item, OgtActivityField::kData, rules);
      items.push_back(item);
    }
    NANOSetArray(list, OgtActivitiesField::kActivities, items);
    NANOSetMessage(program, ProgramField::kOgtActivities, list);
  }
  auto bytes = program.protoBuffer();
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(platform::Data{});
}

// Encoded and decoded again, as loaded from a server config.
inline VAZPBProgram program(const Nodes& statements, const std::vector<Activity>& activities = {}) {
  auto decoded = VAZPBProgram::initWithBuffer(encode(statements, activities));
  EXPECT_TRUE(decoded.has_value());
  return decoded.value_or(VAZPBProgram{});
}

// Runs top-level statements in a runtime, as a program's load does.
struct Outcome {
  VAZPValue value;
  std::optional<platform::Error> error;
  std::int64_t code() const { return error ? error->code : 0; }
};

inline Outcome run(VAZPRuntime& runtime, const Nodes& statements) {
  VAZPBProgram p = program(statements);
  auto entities = NANOGetArray<VAZPBRuntimeEntity>(p, ProgramField::kInstructions).value_or(std::vector<VAZPBRuntimeEntity>{});
  Outcome r;
  r.value = runtime.executeStatements(entities, r.error);
  return r;
}

// The result's text ("undefined", "1,2", ...), or "error <code>".
inline std::string text(VAZPRuntime& runtime, const Outcome& r) {
  if (r.error) return "error " + std::to_string(r.error->code);
  std::u16string s = VAZPToString(runtime.context(), r.value);
  runtime.context().clearError();
  return VAZPUtf8(s);
}

// The text of the last statement's value in a new runtime.
inline std::string evaluate(const Nodes& statements) {
  VAZPRuntime runtime;
  return text(runtime, run(runtime, statements));
}

// A table row: what a program gives, and what it should give.
struct Case {
  const char* name;
  Nodes program;
  std::string expected;
};

inline void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(evaluate(c.program), c.expected) << c.name;
}

}  // namespace scripttest
