#pragma once
// Regular expressions of the string methods: the engine's limited ICU
// expressions (a pattern from the server cannot hang the queue the script
// runs on or exhaust its memory), failing in the script's regex domain.

#include <string_view>

#include "measurement/storage/VAZRegularExpression.h"
#include "platform/foundation/Error.h"

namespace measurement {

struct VAZPRegularExpression {
  static platform::Result<VAZRegularExpression> compile(std::u16string_view pattern);
};

}  // namespace measurement
