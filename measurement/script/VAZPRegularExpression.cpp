#include "measurement/script/VAZPRegularExpression.h"

#include "measurement/script/VAZPContext.h"

namespace measurement {

platform::Result<VAZRegularExpression> VAZPRegularExpression::compile(std::u16string_view pattern) {
  return VAZRegularExpression::compile(pattern, false, VAZPRegexErrorDomain);
}

}  // namespace measurement
