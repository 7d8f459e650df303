#include "measurement/storage/VAZRegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

namespace measurement {

namespace {
platform::Error regexError(const char* domain, UErrorCode status) {
  return platform::Error{domain, static_cast<std::int64_t>(status), u_errorName(status), {}};
}
}  // namespace

platform::Result<VAZRegularExpression> VAZRegularExpression::compile(std::u16string_view pattern,
                                                                     bool caseInsensitive, const char* errorDomain) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  URegularExpression* regex =
      uregex_open(reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()),
                  caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
  if (U_FAILURE(status)) {
    if (regex) uregex_close(regex);
    return regexError(errorDomain, status);
  }
  uregex_setTimeLimit(regex, kTimeLimit, &status);
  uregex_setStackLimit(regex, kStackLimitBytes, &status);
  if (U_FAILURE(status)) {
    uregex_close(regex);
    return regexError(errorDomain, status);
  }
  return VAZRegularExpression(regex, errorDomain);
}

VAZRegularExpression& VAZRegularExpression::operator=(VAZRegularExpression&& other) noexcept {
  if (this != &other) {
    if (regex_) uregex_close(regex_);
    regex_ = std::exchange(other.regex_, nullptr);
    errorDomain_ = other.errorDomain_;
  }
  return *this;
}

VAZRegularExpression::~VAZRegularExpression() {
  if (regex_) uregex_close(regex_);
}

platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> VAZRegularExpression::firstMatch(
    std::u16string_view text) {
  if (!regex_) return regexError(errorDomain_, U_ILLEGAL_ARGUMENT_ERROR);
  UErrorCode status = U_ZERO_ERROR;
  uregex_setText(regex_, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return regexError(errorDomain_, status);
  UBool found = uregex_findNext(regex_, &status);
  std::optional<std::pair<std::size_t, std::size_t>> match;
  if (U_SUCCESS(status) && found) {
    int32_t start = uregex_start(regex_, 0, &status);
    int32_t end = uregex_end(regex_, 0, &status);
    if (U_SUCCESS(status)) {
      match.emplace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    }
  }
  // Forget the caller's text: the expression outlives it.
  UErrorCode reset = U_ZERO_ERROR;
  uregex_setText(regex_, u"", 0, &reset);
  if (U_FAILURE(status)) return regexError(errorDomain_, status);
  return match;
}

}  // namespace measurement
