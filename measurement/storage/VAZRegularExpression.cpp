/*
 * Compiles UTF-16 patterns with ICU and finds the first match in a text, turning ICU status codes
 * into errors under the domain given at compile time. The limits set in compile stay on the
 * expression; the budgeted firstMatch sets a time limit for one call, runs the plain overload and
 * puts the compiled limit back. Both overloads change the ICU object while they run, so one
 * expression must not serve two threads at once.
 */
#include "measurement/storage/VAZRegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <limits>

namespace measurement {

namespace {
platform::Error regexError(const char* domain, UErrorCode status) {
  return platform::Error{domain, static_cast<std::int64_t>(status), u_errorName(status), {}};
}

// ICU measures texts in int32_t, and a length of -1 would mean "up to a NUL".
bool fitsICU(std::u16string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

// Keeps the match clock's latest reading (units of this match so far).
UBool U_CALLCONV recordTime(const void* context, int32_t steps) {
  *static_cast<int*>(const_cast<void*>(context)) = steps;
  // Returning false would make ICU abandon the match.
  return true;
}
}  // namespace

platform::Result<VAZRegularExpression> VAZRegularExpression::compile(std::u16string_view pattern,
                                                                     bool caseInsensitive, const char* errorDomain,
                                                                     int timeLimit) {
  // Checked before the cast below, which could turn an oversized length into a wrong or negative
  // one.
  if (!fitsICU(pattern)) return regexError(errorDomain, U_INDEX_OUTOFBOUNDS_ERROR);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  URegularExpression* regex =
      uregex_open(reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()),
                  caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
  if (U_FAILURE(status)) {
    if (regex) uregex_close(regex);
    return regexError(errorDomain, status);
  }
  uregex_setTimeLimit(regex, timeLimit, &status);
  uregex_setStackLimit(regex, kStackLimitBytes, &status);
  if (U_FAILURE(status)) {
    uregex_close(regex);
    return regexError(errorDomain, status);
  }
  return VAZRegularExpression(regex, errorDomain, timeLimit);
}

VAZRegularExpression::~VAZRegularExpression() {
  if (regex_) uregex_close(regex_);
}

platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> VAZRegularExpression::firstMatch(
    std::u16string_view text) {
  if (!regex_) return regexError(errorDomain_, U_ILLEGAL_ARGUMENT_ERROR);
  if (!fitsICU(text)) return regexError(errorDomain_, U_INDEX_OUTOFBOUNDS_ERROR);
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps a pointer to the text instead of copying it, and setting it resets the matcher, so
  // the findNext below searches from the start.
  uregex_setText(regex_, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return regexError(errorDomain_, status);
  UBool found = uregex_findNext(regex_, &status);
  std::optional<std::pair<std::size_t, std::size_t>> match;
  if (U_SUCCESS(status) && found) {
    int32_t start = uregex_start(regex_, 0, &status);
    int32_t end = uregex_end(regex_, 0, &status);
    if (U_SUCCESS(status)) {
      // ICU's end is exclusive: start 3 and end 7 give offset 3, length 4.
      match.emplace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    }
  }
  // Forget the caller's text: the expression outlives it.
  UErrorCode reset = U_ZERO_ERROR;
  // Uses its own status: ICU calls do nothing when handed a failed one, and the match's error must
  // survive for the return below.
  uregex_setText(regex_, u"", 0, &reset);
  if (U_FAILURE(status)) return regexError(errorDomain_, status);
  return match;
}

platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> VAZRegularExpression::firstMatch(
    std::u16string_view text, int timeLeft, int& timeUsed) {
  timeUsed = 0;
  if (!regex_) return regexError(errorDomain_, U_ILLEGAL_ARGUMENT_ERROR);
  // A limit of 0 would mean no limit at all.
  if (timeLeft <= 0) return regexError(errorDomain_, U_REGEX_TIME_OUT);
  UErrorCode status = U_ZERO_ERROR;
  // With a compiled limit of 1000, 300 units left give 300 and 5000 give 1000; a compiled limit of
  // 0 sets none, so timeLeft alone applies.
  uregex_setTimeLimit(regex_, timeLimit_ > 0 ? std::min(timeLimit_, timeLeft) : timeLeft, &status);
  uregex_setMatchCallback(regex_, &recordTime, &timeUsed, &status);
  if (U_FAILURE(status)) return regexError(errorDomain_, status);
  auto result = firstMatch(text);
  UErrorCode reset = U_ZERO_ERROR;
  // The callback holds the address of the caller's variable, which may be gone by the next match.
  uregex_setMatchCallback(regex_, nullptr, nullptr, &reset);
  uregex_setTimeLimit(regex_, timeLimit_, &reset);
  return result;
}

}  // namespace measurement
