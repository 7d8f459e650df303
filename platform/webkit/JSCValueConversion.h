#pragma once
// Values of the page (JSCValue of JavaScriptCore's GLib API) as
// platform::Value: undefined and null give null, whole numbers within 2^53
// give Int, Date objects give Date, arrays and objects convert member by
// member leaving out undefined and function members as JSON does (WebKit
// hands over typed arrays as plain objects of their indices). Functions and symbols at the top,
// cycles and nesting deeper than 512 levels are refused.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

typedef struct _JSCValue JSCValue;

namespace platform::webkit::detail {

Result<Value> valueFromJSC(JSCValue* value);

}  // namespace platform::webkit::detail
