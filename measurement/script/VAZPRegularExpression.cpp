#include "measurement/script/VAZPRegularExpression.h"

#include <unicode/utypes.h>

#include "measurement/script/VAZPContext.h"

namespace measurement {

namespace {
platform::Error regexError(UErrorCode status) {
  return platform::Error{VAZPRegexErrorDomain, static_cast<std::int64_t>(status), u_errorName(status), {}};
}
}  // namespace

platform::Result<VAZPRegularExpression> VAZPRegularExpression::compile(std::u16string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  URegularExpression* regex = uregex_open(reinterpret_cast<const UChar*>(pattern.data()),
                                          static_cast<int32_t>(pattern.size()), 0, &parseError, &status);
  if (U_FAILURE(status)) {
    if (regex) uregex_close(regex);
    return regexError(status);
  }
  uregex_setTimeLimit(regex, kTimeLimit, &status);
  uregex_setStackLimit(regex, kStackLimitBytes, &status);
  if (U_FAILURE(status)) {
    uregex_close(regex);
    return regexError(status);
  }
  return VAZPRegularExpression(regex);
}

VAZPRegularExpression::~VAZPRegularExpression() {
  if (regex_) uregex_close(regex_);
}

platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> VAZPRegularExpression::firstMatch(
    std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  uregex_setText(regex_, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return regexError(status);
  UBool found = uregex_findNext(regex_, &status);
  if (U_FAILURE(status)) return regexError(status);
  if (!found) return std::optional<std::pair<std::size_t, std::size_t>>();
  int32_t start = uregex_start(regex_, 0, &status);
  int32_t end = uregex_end(regex_, 0, &status);
  if (U_FAILURE(status)) return regexError(status);
  return std::optional<std::pair<std::size_t, std::size_t>>(
      std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace measurement
