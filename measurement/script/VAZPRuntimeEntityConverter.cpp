/*
 * Turns decoded program entities into runtime values and statements, and moves plain data between
 * the runtime and the host in both directions. The conversions recurse, with a depth limit or a
 * check for cycles, and report failure through the context, which is tested after each nested
 * call. Statements are owned by the caller's store and referred to by pointer, while maps and
 * arrays are made on the context's heap.
 */
#include "measurement/script/VAZPRuntimeEntityConverter.h"

#include <cmath>
#include <limits>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPContext.h"
#include "measurement/proto/MessageDescriptor.h"
#include "measurement/script/VAZPMapValue.h"

namespace measurement {

namespace {

// Program trees reach the runtime through the message decoder, which keeps
// them whole to a depth above the runtime's own limit (a config holds a
// program's nodes a few levels below its root): a tree the runtime can run
// is never cut, and a deeper one fails here with the runtime's depth error.
static_assert(VAZPMaxTreeDepth + 8 < nano::kMaxTreeNesting);

// The values of an entity's type field; any other number ends in VAZPErrorEntityType.
enum EntityType : std::int32_t { kStringType = 1, kNumberType = 2, kBooleanType = 3, kStatementType = 4 };

// Nested statements are finished before their parent and so come earlier in the store. Literals
// are not stored there: they live in the argument list of their statement.
VAZPValue convert(VAZPContext& cx, VAZPRuntimeEntityConverter::StatementStore& store, const VAZPBRuntimeEntity& entity,
                  int depth) {
  switch (NANOGetInt32(entity, RuntimeEntityField::kType)) {
    case kStringType:
      return VAZPRuntimeEntityConverter::stringValueFromRuntimeEntity(entity);
    case kNumberType:
      return VAZPRuntimeEntityConverter::numberValueFromRuntimeEntity(entity);
    case kBooleanType:
      return VAZPRuntimeEntityConverter::booleanValueFromRuntimeEntity(entity);
    case kStatementType: {
      if (!NANOHasField(entity, RuntimeEntityField::kFunctionName)) return cx.fail(VAZPErrorMissingFunctionName);
      // Only statements are limited. The root is at depth 0, so the deepest statement allowed is
      // at VAZPMaxTreeDepth - 1, and its literals may sit one level lower.
      if (depth >= VAZPMaxTreeDepth) return cx.fail(VAZPErrorEntityType);
      std::u16string name = VAZPUtf16(NANOGetString(entity, RuntimeEntityField::kFunctionName).value_or(""));
      VAZPValues arguments;
      if (auto nodes = NANOGetArray<VAZPBRuntimeEntity>(entity, RuntimeEntityField::kValue)) {
        arguments.reserve(nodes->size());
        for (const VAZPBRuntimeEntity& node : *nodes) {
          arguments.push_back(convert(cx, store, node, depth + 1));
          // Statements already stored by finished children stay in the store.
          if (cx.failed()) return VAZPValue();
        }
      }
      // The unique_ptr keeps the statement's address fixed while the store grows, so the pointer
      // handed out holds for as long as the store keeps the statement.
      store.push_back(std::make_unique<VAZPStatement>(std::move(name), std::move(arguments)));
      return VAZPValue::statement(store.back().get());
    }
    default:
      return cx.fail(VAZPErrorEntityType);
  }
}

}  // namespace

VAZPValue VAZPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(VAZPContext& cx, StatementStore& store,
                                                                    const VAZPBRuntimeEntity& entity) {
  return convert(cx, store, entity, 0);
}

VAZPValue VAZPRuntimeEntityConverter::stringValueFromRuntimeEntity(const VAZPBRuntimeEntity& entity) {
  return VAZPValue::utf8(NANOHasField(entity, RuntimeEntityField::kStringValue) ? NANOGetString(entity, RuntimeEntityField::kStringValue).value_or("") : "");
}

// A missing number is NaN rather than 0, so it cannot pass for a real zero.
VAZPValue VAZPRuntimeEntityConverter::numberValueFromRuntimeEntity(const VAZPBRuntimeEntity& entity) {
  return VAZPValue::number(NANOHasField(entity, RuntimeEntityField::kNumberValue) ? NANOGetDouble(entity, RuntimeEntityField::kNumberValue)
                                                         : std::numeric_limits<double>::quiet_NaN());
}

// A missing field reads as false.
VAZPValue VAZPRuntimeEntityConverter::booleanValueFromRuntimeEntity(const VAZPBRuntimeEntity& entity) {
  return VAZPValue::boolean(NANOHasField(entity, RuntimeEntityField::kBooleanValue) && NANOGetBool(entity, RuntimeEntityField::kBooleanValue));
}

namespace {

VAZPValue fromHost(VAZPContext& cx, const platform::Value& value, int depth) {
  // The outermost value is at depth 0, and depth VAZPMaxConversionDepth itself still passes.
  if (depth > VAZPMaxConversionDepth) return cx.fail(VAZPErrorArgumentKind);
  switch (value.type()) {
    case platform::Value::Type::Null:
      return VAZPValue::null();
    case platform::Value::Type::String:
      return VAZPValue::utf8(*value.asString());
    case platform::Value::Type::Bool:
      return VAZPValue::boolean(*value.asBool());
    // Host numbers of all three types become doubles, so an integer beyond 2^53 may be rounded.
    case platform::Value::Type::Int:
    case platform::Value::Type::UInt:
    case platform::Value::Type::Double:
      return VAZPValue::number(value.doubleValue());
    case platform::Value::Type::Dictionary: {
      VAZPRef<VAZPMapValue> map = VAZPMake<VAZPMapValue>(cx.heap());
      for (const auto& [key, member] : *value.asDictionary()) {
        VAZPValue v = fromHost(cx, member, depth + 1);
        if (cx.failed()) return VAZPValue();
        map->setValue(v, VAZPUtf16(key));
      }
      return VAZPValue::object(map);
    }
    case platform::Value::Type::Array: {
      // Checked first, so an oversized array costs no element conversions.
      if (value.asArray()->size() > VAZPMaxArrayLength) return cx.fail(VAZPErrorArrayLength);
      VAZPValues elements;
      for (const platform::Value& member : *value.asArray()) {
        elements.push_back(fromHost(cx, member, depth + 1));
        if (cx.failed()) return VAZPValue();
      }
      return VAZPValue::object(VAZPMake<VAZPArrayValue>(cx.heap(), std::move(elements)));
    }
    default:
      return cx.fail(VAZPErrorHostObject);
  }
}

// An empty result stands for null as well as for failure, so a caller must ask the context which
// it was.
std::optional<platform::Value> toHost(VAZPContext& cx, const VAZPValue& value) {
  switch (value.kind()) {
    case VAZPKind::Null:
      return std::nullopt;
    case VAZPKind::Undefined:
    case VAZPKind::Hole:
      // Unlike null, these give a value, so a dictionary member holding undefined is kept.
      return platform::Value("");
    case VAZPKind::Map:
    case VAZPKind::Array: {
      const VAZPObject* object = value.objectValue();
      // The object is already being converted further up, so the structure contains itself and
      // would recurse without end.
      if (cx.isConverting(object)) {
        cx.fail(VAZPErrorArgumentKind);
        return std::nullopt;
      }
      if (!cx.enterConversion(object)) return std::nullopt;
      platform::Value out;
      if (const VAZPMapValue* map = value.asMap()) {
        platform::Dictionary dictionary;
        for (const std::u16string& name : map->allPropertyNames()) {
          auto member = toHost(cx, map->valueForProperty(name));
          // Leaves the loop rather than the function, so that leaveConversion below still pairs
          // with enterConversion.
          if (cx.failed()) break;
          // A null member is dropped from a dictionary, whereas an array stores an empty value to
          // keep positions: [1, null, 2] still has three elements.
          if (member) dictionary[VAZPUtf8(name)] = std::move(*member);
        }
        out = platform::Value(std::move(dictionary));
      } else {
        platform::Array array;
        for (const VAZPValue& element : value.asArray()->elements()) {
          auto member = toHost(cx, element);
          if (cx.failed()) break;
          array.push_back(member ? std::move(*member) : platform::Value());
        }
        out = platform::Value(std::move(array));
      }
      cx.leaveConversion();
      if (cx.failed()) return std::nullopt;
      return out;
    }
    default: {
      // Numbers are tried first, so the string "12" reaches the host as a number; only a value
      // that converts to NaN goes over as text.
      double number = VAZPToNumber(cx, value);
      if (cx.failed()) return std::nullopt;
      if (!std::isnan(number)) return platform::Value(number);
      std::u16string text = VAZPToString(cx, value);
      if (cx.failed()) return std::nullopt;
      return platform::Value(VAZPUtf8(text));
    }
  }
}

}  // namespace

// An absent host value and a host Null both give the runtime's null.
VAZPValue VAZPRuntimeEntityConverter::runtimeValueFromHost(VAZPContext& cx, const std::optional<platform::Value>& value) {
  if (!value) return VAZPValue::null();
  return fromHost(cx, *value, 0);
}

std::optional<platform::Value> VAZPRuntimeEntityConverter::hostFromRuntimeValue(VAZPContext& cx, const VAZPValue& value) {
  return toHost(cx, value);
}

}  // namespace measurement
