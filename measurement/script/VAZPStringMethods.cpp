/*
 * Runs a built-in string method by name: a static table gives the handler and its argument limits,
 * the argument statements are evaluated and counted, and the handler gets the values together with
 * a copy of the receiver. Errors travel in the context, not in the return value, so a handler must
 * test cx.failed() after converting arguments and before it trusts the results. Positions and
 * lengths count UTF-16 code units, so a surrogate pair takes two.
 */
#include "measurement/script/VAZPStringMethods.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPFunctionValue.h"
#include "measurement/script/VAZPRegularExpression.h"

namespace measurement {

namespace {

// Holds references to locals of VAZPStringMethod, so it must not be kept after the handler
// returns.
struct Call {
  VAZPContext& cx;
  const std::u16string& text;
  const VAZPValues& args;
  VAZPScope* scope;
};

using Handler = VAZPValue (*)(Call& c);

struct Method {
  int minArgs;
  int maxArgs;  // -1: any
  Handler handler;
};

// The caller must know that argument i exists. NaN comes back as 0 but infinities pass through, so
// a result needs a range test or clamp before it is cast to an index.
double integer(Call& c, std::size_t i) { return VAZPToInteger(VAZPToNumber(c.cx, c.args[i])); }

// A missing argument is taken as the text "undefined", so 'undefined'.indexOf() finds a match at
// 0.
std::u16string stringArgument(Call& c, std::size_t i, std::u16string_view fallback = u"undefined") {
  if (i >= c.args.size()) return std::u16string(fallback);
  return VAZPToString(c.cx, c.args[i]);
}

// Tests for failure first, so text built from a failed conversion is dropped and the earlier error
// stays the one reported.
VAZPValue result(Call& c, std::u16string text) {
  if (c.cx.failed()) return VAZPValue();
  if (text.size() > VAZPMaxStringLength) return c.cx.fail(VAZPErrorArgumentKind);
  return VAZPValue::string(std::move(text));
}

VAZPValue arrayOf(Call& c, VAZPValues values) {
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(c.cx.heap(), std::move(values)));
}

VAZPValue charAt(Call& c) {
  double index = c.args.empty() ? 0 : integer(c, 0);
  if (c.cx.failed()) return VAZPValue();
  // Compared as doubles before the cast, because casting a negative, infinite or too large double
  // to size_t is undefined behavior.
  if (index < 0 || index >= static_cast<double>(c.text.size())) return VAZPValue::string(u"");
  return VAZPValue::string(std::u16string(1, c.text[static_cast<std::size_t>(index)]));
}

VAZPValue concat(Call& c) {
  std::u16string out = c.text;
  for (const VAZPValue& a : c.args) {
    out += VAZPToString(c.cx, a);
    if (c.cx.failed()) return VAZPValue();
    // Tested after each append, so the text cannot pass the limit by more than one argument.
    if (out.size() > VAZPMaxStringLength) return c.cx.fail(VAZPErrorArgumentKind);
  }
  return VAZPValue::string(std::move(out));
}

VAZPValue hasOwnProperty(Call& c) {
  std::u16string key = VAZPToString(c.cx, c.args[0]);
  if (c.cx.failed()) return VAZPValue();
  if (key == VAZPLengthPropertyName) return VAZPValue::boolean(true);
  // Apart from "length", the own properties are the valid indexes: for 'abc', 2 gives true while 3
  // and 1.5 give false.
  if (!VAZPIsZeroOrPositiveInteger(c.cx, c.args[0])) return VAZPValue::boolean(false);
  double d = VAZPToNumber(c.cx, c.args[0]);
  return VAZPValue::boolean(d < static_cast<double>(c.text.size()));
}

VAZPValue indexOf(Call& c) {
  std::u16string search = stringArgument(c, 0);
  double position = c.args.size() > 1 ? integer(c, 1) : 0;
  if (c.cx.failed()) return VAZPValue();
  // An empty search text counts as not found here, whatever the position; without this test find
  // would report the start position.
  if (search.empty()) return VAZPValue::number(-1);
  position = std::clamp(position, 0.0, static_cast<double>(c.text.size()));
  std::size_t found = c.text.find(search, static_cast<std::size_t>(position));
  return VAZPValue::number(found == std::u16string::npos ? -1 : static_cast<double>(found));
}

VAZPValue lastIndexOf(Call& c) {
  std::u16string search = stringArgument(c, 0);
  double position = std::numeric_limits<double>::infinity();
  if (c.args.size() > 1) {
    double d = VAZPToNumber(c.cx, c.args[1]);
    // NaN leaves the position at infinity, which means the end of the text. Otherwise rfind takes
    // the last match starting at or before it: 'abcabc'.lastIndexOf('a', 4) gives 3.
    if (!std::isnan(d)) position = VAZPToInteger(d);
  }
  if (c.cx.failed()) return VAZPValue();
  if (search.empty()) return VAZPValue::number(-1);
  position = std::clamp(position, 0.0, static_cast<double>(c.text.size()));
  std::size_t found = c.text.rfind(search, static_cast<std::size_t>(position));
  return VAZPValue::number(found == std::u16string::npos ? -1 : static_cast<double>(found));
}

// The first match of the pattern; the engine's error fails the call.
std::optional<std::pair<std::size_t, std::size_t>> firstMatch(Call& c, const std::u16string& pattern, bool& ok) {
  // An empty result can mean no match or a failure, so ok tells them apart and turns true only
  // once the engine has finished without error. A match is a start and a length.
  ok = false;
  auto regex = VAZPRegularExpression::compile(pattern);
  if (!regex) {
    c.cx.fail(regex.error().domain.c_str(), regex.error().code, regex.error().description);
    return std::nullopt;
  }
  // Every match of the run draws on one budget of match time.
  int used = 0;
  auto match = regex->firstMatch(c.text, c.cx.regexTimeLeft(), used);
  // Charged before the error test, so a match that fails still uses up its share of the budget.
  c.cx.chargeRegexTime(used);
  if (!match) {
    c.cx.fail(match.error().domain.c_str(), match.error().code, match.error().description);
    return std::nullopt;
  }
  ok = true;
  return *match;
}

VAZPValue match(Call& c) {
  std::u16string pattern = c.args.empty() ? u"" : VAZPToString(c.cx, c.args[0]);
  if (c.cx.failed()) return VAZPValue();
  // An empty or missing pattern skips the engine and gives an array with one empty string. In
  // search, by contrast, a missing pattern is the text "undefined".
  if (pattern.empty()) return arrayOf(c, {VAZPValue::string(u"")});
  bool ok;
  auto found = firstMatch(c, pattern, ok);
  if (!ok) return VAZPValue();
  if (!found) return VAZPValue::null();
  return arrayOf(c, {VAZPValue::string(c.text.substr(found->first, found->second))});
}

VAZPValue search(Call& c) {
  std::u16string pattern = stringArgument(c, 0);
  if (c.cx.failed()) return VAZPValue();
  if (pattern.empty()) return VAZPValue::number(0);
  bool ok;
  auto found = firstMatch(c, pattern, ok);
  if (!ok) return VAZPValue();
  return VAZPValue::number(found ? static_cast<double>(found->first) : -1);
}

VAZPValue replace(Call& c) {
  std::u16string search = stringArgument(c, 0);
  if (c.cx.failed()) return VAZPValue();
  // The search text is taken literally, not as a pattern, and one occurrence is replaced. An empty
  // search text is found at 0, which puts the replacement in front.
  std::size_t at = c.text.find(search);
  if (at == std::u16string::npos) return VAZPValue::string(c.text);
  std::u16string replacement;
  if (c.args.size() < 2) {
    replacement = u"undefined";
  } else if (c.args[1].isFunction()) {
    // The callback gets the matched text, its position and the whole text: for 'abc' and 'b' these
    // are 'b', 1 and 'abc'.
    VAZPValues args{VAZPValue::string(search), VAZPValue::number(static_cast<double>(at)), VAZPValue::string(c.text)};
    VAZPValue function = c.args[1];
    VAZPValue r = function.asFunction()->invokeWithEvaluatedArguments(c.cx, args);
    if (c.cx.failed()) return VAZPValue();
    replacement = VAZPToString(c.cx, r);
  } else {
    replacement = VAZPToString(c.cx, c.args[1]);
  }
  if (c.cx.failed()) return VAZPValue();
  std::u16string out = c.text;
  out.replace(at, search.size(), replacement);
  return result(c, std::move(out));
}

// Negative positions count from the end, and both ends are clamped: with length 5, -2 gives 3, -9
// gives 0 and 9 gives 5. NaN must be removed beforehand, as integer does.
std::size_t slicePosition(double d, std::size_t length) {
  double len = static_cast<double>(length);
  if (d < 0) return static_cast<std::size_t>(std::max(0.0, d + len));
  return static_cast<std::size_t>(std::min(d, len));
}

VAZPValue slice(Call& c) {
  std::size_t len = c.text.size();
  std::size_t begin = c.args.empty() ? 0 : slicePosition(integer(c, 0), len);
  std::size_t end = c.args.size() > 1 ? slicePosition(integer(c, 1), len) : len;
  if (c.cx.failed()) return VAZPValue();
  // Crossed bounds give an empty string, whereas substring swaps them.
  return VAZPValue::string(end > begin ? c.text.substr(begin, end - begin) : u"");
}

VAZPValue split(Call& c) {
  if (c.text.empty() || c.args.empty()) return arrayOf(c, {VAZPValue::string(c.text)});
  std::u16string separator = VAZPToString(c.cx, c.args[0]);
  double limit = std::numeric_limits<double>::infinity();
  // A limit that is NaN becomes 0 and yields an empty array; -1 becomes 4294967295, in effect no
  // limit.
  if (c.args.size() > 1) limit = VAZPToUInt32(VAZPToNumber(c.cx, c.args[1]));
  if (c.cx.failed()) return VAZPValue();
  VAZPValues pieces;
  if (limit == 0) return arrayOf(c, {});
  if (separator.empty()) {
    for (std::size_t i = 0; i < c.text.size() && static_cast<double>(pieces.size()) < limit; ++i) {
      pieces.push_back(VAZPValue::string(std::u16string(1, c.text[i])));
    }
    return arrayOf(c, std::move(pieces));
  }
  std::size_t from = 0;
  // Text after the last separator is a piece too, even when empty: 'a,b,' gives 'a', 'b' and ''.
  // Once the limit is reached the rest is dropped, so limit 2 gives 'a' and 'b'.
  while (static_cast<double>(pieces.size()) < limit) {
    std::size_t at = c.text.find(separator, from);
    if (at == std::u16string::npos) {
      pieces.push_back(VAZPValue::string(c.text.substr(from)));
      break;
    }
    pieces.push_back(VAZPValue::string(c.text.substr(from, at - from)));
    from = at + separator.size();
  }
  return arrayOf(c, std::move(pieces));
}

VAZPValue substring(Call& c) {
  double len = static_cast<double>(c.text.size());
  double start = c.args.empty() ? 0 : integer(c, 0);
  double end = c.args.size() > 1 ? integer(c, 1) : len;
  if (c.cx.failed()) return VAZPValue();
  // Taken as 32-bit integers, saturating; NaN is 0.
  start = std::clamp(std::isnan(start) ? 0.0 : start, -2147483648.0, 2147483647.0);
  end = std::clamp(std::isnan(end) ? 0.0 : end, -2147483648.0, 2147483647.0);
  std::size_t a = static_cast<std::size_t>(std::clamp(start, 0.0, len));
  std::size_t b = static_cast<std::size_t>(std::clamp(end, 0.0, len));
  // The bounds may come in either order: 'abcdef'.substring(4, 1) gives 'bcd'.
  if (a > b) std::swap(a, b);
  return VAZPValue::string(c.text.substr(a, b - a));
}

// Case mapping can lengthen text (German sharp s becomes SS in upper case), so the first try has
// 16 spare units. On overflow ICU returns the length it needs, and the second try uses exactly
// that; the missing terminator is then a warning, not a failure. Other ICU errors leave the text
// unchanged.
VAZPValue caseMapped(Call& c, bool upper, const char* locale) {
  const UChar* src = reinterpret_cast<const UChar*>(c.text.data());
  int32_t n = static_cast<int32_t>(c.text.size());
  std::u16string out(c.text.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UChar* dst = reinterpret_cast<UChar*>(out.data());
    int32_t cap = static_cast<int32_t>(out.size());
    int32_t m = upper ? u_strToUpper(dst, cap, src, n, locale, &status) : u_strToLower(dst, cap, src, n, locale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(m), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return VAZPValue::string(c.text);
    out.resize(static_cast<std::size_t>(m));
    return result(c, std::move(out));
  }
  return VAZPValue::string(c.text);
}

// The empty locale is ICU's root locale, so these two do not depend on the device language; the
// Locale variants do, as with the Turkish dotted i.
VAZPValue toLowerCase(Call& c) { return caseMapped(c, false, ""); }
VAZPValue toUpperCase(Call& c) { return caseMapped(c, true, ""); }
VAZPValue toLocaleLowerCase(Call& c) { return caseMapped(c, false, uloc_getDefault()); }
VAZPValue toLocaleUpperCase(Call& c) { return caseMapped(c, true, uloc_getDefault()); }
VAZPValue toString(Call& c) { return VAZPValue::string(c.text); }

VAZPValue trim(Call& c) {
  std::size_t begin = 0, end = c.text.size();
  while (begin < end && VAZPIsWhiteSpaceOrNewline(c.text[begin])) ++begin;
  while (end > begin && VAZPIsWhiteSpaceOrNewline(c.text[end - 1])) --end;
  return VAZPValue::string(c.text.substr(begin, end - begin));
}

const std::unordered_map<std::u16string_view, Method>& methods() {
  // Built on first use. The keys are views of string literals, which live as long as the program.
  static const std::unordered_map<std::u16string_view, Method> table = {
      {u"charAt", {0, 1, charAt}},
      {u"concat", {0, -1, concat}},
      {u"hasOwnProperty", {1, 1, hasOwnProperty}},
      {u"indexOf", {0, 2, indexOf}},
      {u"lastIndexOf", {0, 2, lastIndexOf}},
      {u"match", {0, 1, match}},
      {u"replace", {0, 2, replace}},
      {u"search", {0, 1, search}},
      {u"slice", {0, 2, slice}},
      {u"split", {0, 2, split}},
      {u"substring", {0, 2, substring}},
      {u"toLowerCase", {0, 0, toLowerCase}},
      {u"toLocaleLowerCase", {0, 0, toLocaleLowerCase}},
      {u"toUpperCase", {0, 0, toUpperCase}},
      {u"toLocaleUpperCase", {0, 0, toLocaleUpperCase}},
      {u"toString", {0, 0, toString}},
      {u"trim", {0, 0, trim}},
  };
  return table;
}

}  // namespace

VAZPValue VAZPStringMethod(VAZPContext& cx, const std::u16string& text, std::u16string_view name, VAZPArgs arguments,
                           VAZPScope* scope) {
  // An unknown name fails before the arguments run, so their side effects do not happen. A wrong
  // argument count is found after evaluation, when they already have.
  auto it = methods().find(name);
  if (it == methods().end()) return cx.fail(VAZPErrorNoSuchMethod);
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  const Method& m = it->second;
  if (!VAZPAssertArgumentsBetween(cx, values, m.minArgs, m.maxArgs)) return VAZPValue();
  std::u16string receiver = text;  // the receiver's value may be dropped by a callback
  Call call{cx, receiver, values, scope};
  return m.handler(call);
}

}  // namespace measurement
