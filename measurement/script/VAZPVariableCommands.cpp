// Variables, properties, object and array literals, typeof.

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPCommands.h"
#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPFunctionValue.h"
#include "measurement/script/VAZPMapValue.h"

namespace measurement {

// Carries out the script's declarations, variable and property access, literals and typeof on
// operands that arrive already as values, names included. Variables live in the scope, properties
// in the target object, and nothing is kept here between calls. Bad operands are reported to the
// context while the returned value stays neutral, so a caller has to ask the context about
// failure, because undefined is also an ordinary result. Declarations have to run before an
// assignment to the same name. Names declared ahead of a bad operand stay declared.
VAZPValue VAZPCommandVar(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  for (const VAZPValue& name : args) {
    if (!name.isString()) return cx.fail(VAZPErrorArgumentKind);
    scope->addValue(VAZPValue(), name.stringValue());
  }
  return VAZPValue();
}

VAZPValue VAZPCommandConst(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  // Operands are name and value pairs. Refusing an odd count first keeps args[i + 1] in range and
  // means nothing is declared on that error.
  if (args.size() % 2) return cx.fail(VAZPErrorArgumentCount);
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].isString()) return cx.fail(VAZPErrorArgumentKind);
    scope->addImmutableValue(args[i + 1], args[i].stringValue());
  }
  return VAZPValue();
}

VAZPValue VAZPCommandAssign(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 2)) return VAZPValue();
  if (!args[0].isString()) return cx.fail(VAZPErrorArgumentKind);
  const std::u16string& name = args[0].stringValue();
  // Assignment doesn't create variables: the name must already be known to the scope, or the
  // context gets the undeclared error and nothing is stored.
  if (!scope->hasName(name)) return cx.fail(VAZPErrorUndeclaredAssignment);
  scope->setValue(args[1], name);
  // The assigned value is the result, so an assignment can serve as an operand, as in a = b = 1.
  return args[1];
}

VAZPValue VAZPCommandGet(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 1)) return VAZPValue();
  if (!args[0].isString()) return cx.fail(VAZPErrorArgumentKind);
  return scope->valueForName(args[0].stringValue());
}

VAZPValue VAZPCommandGetProperty(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 2)) return VAZPValue();
  const VAZPValue& target = args[0];
  const VAZPValue& key = args[1];
  switch (target.kind()) {
    case VAZPKind::Array:
      // The key goes to the array unconverted, so the array itself tells an index from a name.
      return target.asArray()->valueForProperty(cx, key);
    case VAZPKind::Map:
    case VAZPKind::Function: {
      std::u16string name = VAZPToString(cx, key);
      // Converting the key can fail; stopping here avoids a lookup under the neutral text.
      if (cx.failed()) return VAZPValue();
      return target.isMap() ? target.asMap()->valueForProperty(name) : target.asFunction()->valueForProperty(name);
    }
    case VAZPKind::String: {
      std::u16string name = VAZPToString(cx, key);
      if (cx.failed()) return VAZPValue();
      const std::u16string& text = target.stringValue();
      if (name == VAZPLengthPropertyName) return VAZPValue::number(static_cast<double>(text.size()));
      // The index test looks at the original key. For "abc", key 1 gives "b", while key 3 isn't
      // below the size and falls through to undefined. Units are UTF-16, so one index can return
      // half of a surrogate pair.
      if (VAZPIsZeroOrPositiveInteger(cx, key)) {
        double index = VAZPToNumber(cx, key);
        if (index < static_cast<double>(text.size())) {
          return VAZPValue::string(std::u16string(1, text[static_cast<std::size_t>(index)]));
        }
      }
      return VAZPValue();
    }
    default:
      // Reading from undefined or null lands here and quietly gives undefined, whereas writing to
      // them is an error.
      return VAZPValue();
  }
}

VAZPValue VAZPCommandSetProperty(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 3)) return VAZPValue();
  const VAZPValue& target = args[0];
  const VAZPValue& key = args[1];
  const VAZPValue& value = args[2];
  switch (target.kind()) {
    case VAZPKind::Undefined:
    case VAZPKind::Null:
      return cx.fail(VAZPErrorPropertyOfNullOrUndefined);
    case VAZPKind::Array:
      if (!target.asArray()->setValueForProperty(cx, value, key)) return VAZPValue();
      return value;
    case VAZPKind::Map:
    case VAZPKind::Function: {
      std::u16string name = VAZPToString(cx, key);
      if (cx.failed()) return VAZPValue();
      if (target.isMap()) target.asMap()->setValue(value, name);
      else target.asFunction()->setValue(value, name);
      return value;
    }
    default:
      // Writes to strings, numbers and booleans store nothing, yet the expression still yields the
      // value.
      return value;
  }
}

VAZPValue VAZPCommandCreateArray(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(cx.heap(), VAZPValues(args.begin(), args.end())));
}

VAZPValue VAZPCommandCreateObject(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (args.size() % 2) return cx.fail(VAZPErrorArgumentCount);
  VAZPRef<VAZPMapValue> map = VAZPMake<VAZPMapValue>(cx.heap());
  for (std::size_t i = 0; i < args.size(); i += 2) {
    std::u16string key = VAZPToString(cx, args[i]);
    if (cx.failed()) return VAZPValue();
    // Pairs are applied left to right, so with a repeated key the later value is set last.
    map->setValue(args[i + 1], key);
  }
  return VAZPValue::object(map);
}

VAZPValue VAZPCommandTypeOf(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 1)) return VAZPValue();
  // Kinds without a case keep this name, so null, arrays and maps all report "object".
  const char* name = VAZPTypeNameObject;
  switch (args[0].kind()) {
    case VAZPKind::Boolean: name = VAZPTypeNameBoolean; break;
    case VAZPKind::Function: name = VAZPTypeNameFunction; break;
    case VAZPKind::Number: name = VAZPTypeNameNumber; break;
    case VAZPKind::String: name = VAZPTypeNameString; break;
    case VAZPKind::Undefined: name = VAZPTypeNameUndefined; break;
    default: break;
  }
  return VAZPValue::utf8(name);
}

VAZPValue VAZPCommandNull(VAZPContext&, VAZPArgs, VAZPScope*) { return VAZPValue::null(); }
VAZPValue VAZPCommandUndefined(VAZPContext&, VAZPArgs, VAZPScope*) { return VAZPValue(); }

}  // namespace measurement
