#pragma once
// The built-in string methods ('abc'.indexOf('b')), over UTF-16 code units.

#include <string_view>

#include "measurement/script/VAZPValue.h"

namespace measurement {

class VAZPScope;

// Calls the method `name` on the text with the argument statements.
VAZPValue VAZPStringMethod(VAZPContext& cx, const std::u16string& text, std::u16string_view name, VAZPArgs arguments,
                           VAZPScope* scope);

}  // namespace measurement
