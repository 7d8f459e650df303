/*
 * Resolves a method call on a map or function by name. A stored property comes first and hides the
 * built-in methods of the same name, even when it is not a function and the call therefore fails.
 * The built-ins come next, and other names are an error.
 */
#include "measurement/script/VAZPMapValue.h"

#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPFunctionValue.h"

namespace measurement {

VAZPValue VAZPApplyOnPropertyMap(VAZPContext& cx, const VAZPPropertyMap& properties, const VAZPValue& self,
                                 std::u16string_view name, VAZPArgs arguments, VAZPScope* scope) {
  if (const VAZPValue* property = properties.lookup(name)) {
    if (!property->isFunction()) return cx.fail(VAZPErrorNoSuchMethod);
    // A counted copy, because evaluating the arguments or running the body may replace the
    // property and leave the looked-up pointer dangling.
    VAZPValue function = *property;
    return function.asFunction()->invokeWithArguments(cx, arguments, scope);
  }
  if (name == u"hasOwnProperty") {
    VAZPValues values;
    if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
    if (!VAZPHasExpectedArgumentLength(cx, values, 1)) return VAZPValue();
    std::u16string key = VAZPToString(cx, values[0]);
    if (cx.failed()) return VAZPValue();
    // Looks at stored names only, so asking an empty map for "hasOwnProperty" gives false.
    return VAZPValue::boolean(properties.hasName(key));
  }
  if (name == VAZPToStringMethodName) {
    std::u16string text = VAZPToString(cx, self);
    return cx.failed() ? VAZPValue() : VAZPValue::string(std::move(text));
  }
  return cx.fail(VAZPErrorNoSuchMethod);
}

VAZPValue VAZPMapValue::applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments,
                                      VAZPScope* scope) {
  return VAZPApplyOnPropertyMap(cx, properties_, VAZPValue::object(this), name, arguments, scope);
}

}  // namespace measurement
