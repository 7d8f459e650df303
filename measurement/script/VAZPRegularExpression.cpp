#include "measurement/script/VAZPRegularExpression.h"

#include "measurement/script/VAZPContext.h"

namespace measurement {

// The whole instruction budget buys as much match time as one match may take.
static_assert(VAZPInstructionCountHardLimit / VAZPInstructionsPerRegexTimeUnit == VAZRegularExpression::kTimeLimit);

platform::Result<VAZRegularExpression> VAZPRegularExpression::compile(std::u16string_view pattern) {
  return VAZRegularExpression::compile(pattern, false, VAZPRegexErrorDomain);
}

}  // namespace measurement
