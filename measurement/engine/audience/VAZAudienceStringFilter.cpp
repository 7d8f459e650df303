#include "measurement/engine/audience/VAZAudienceStringFilter.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "measurement/engine/audience/VAZAudienceFilterSupport.h"
#include "platform/foundation/Utf16.h"

namespace measurement {

namespace {

// Audience filters run on the worker queue for every bundled event and
// property, against values of a few hundred characters at most: a tenth of
// the scripts' budget (a million match steps, some twenty milliseconds) is
// ample for any sound pattern and bounds what a runaway one costs.
constexpr int kRegularExpressionTimeLimit = VAZRegularExpression::kTimeLimit / 10;

bool isCaseSensitive(const VAZPBStringFilter& filter) {
  return NANOHasField(filter, StringFilterField::kCaseSensitive) && NANOGetBool(filter, StringFilterField::kCaseSensitive);
}

std::vector<std::string> expressionList(const VAZPBStringFilter& filter) {
  std::vector<std::string> list;
  if (auto elements = NANOGetArray(filter, StringFilterField::kExpressionList)) {
    for (const NANOElement& element : *elements) {
      if (auto* text = std::get_if<std::string>(&element)) list.push_back(*text);
    }
  }
  return list;
}

// Text under Unicode full case folding, with the way back: for each offset
// in the folded text that starts the folding of a character, the offset of
// that character in the original text (UTF-16 units). A match that starts
// or ends inside the folding of one character (the "ss" of "ß") does not
// count as a match of the original text.
class FoldedText {
 public:
  explicit FoldedText(std::string_view utf8) {
    std::size_t i = 0;
    std::size_t original = 0;
    while (i < utf8.size()) {
      char32_t c = U'\uFFFD';
      if (auto next = platform::nextCodePoint(utf8, i)) c = *next;
      else ++i;  // a byte that starts no sequence reads as one replacement character
      mark(original);
      original += c > 0xFFFF ? 2 : 1;
      append(c);
    }
    mark(original);
    length_ = original;
  }

  const std::u16string& text() const { return text_; }
  // The text's length in UTF-16 units before folding.
  std::size_t originalLength() const { return length_; }
  bool isBoundary(std::size_t offset) const { return offset < origin_.size() && origin_[offset] != kNone; }
  std::size_t originalOffset(std::size_t offset) const { return origin_[offset]; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void mark(std::size_t original) {
    origin_.resize(text_.size() + 1, kNone);
    origin_[text_.size()] = original;
  }

  void append(char32_t c) {
    if (c < 0x80) {
      text_.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      return;
    }
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, static_cast<UChar32>(c));
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || length > 8) text_.append(reinterpret_cast<const char16_t*>(source), sourceLength);
    else text_.append(reinterpret_cast<const char16_t*>(folded), static_cast<std::size_t>(length));
  }

  std::u16string text_;
  std::vector<std::size_t> origin_;
  std::size_t length_ = 0;
};

bool beginsWithIgnoringCase(std::string_view s, std::string_view e) {
  FoldedText text(s);
  const std::u16string folded = FoldedText(e).text();
  return text.text().starts_with(folded) && text.isBoundary(folded.size());
}

bool endsWithIgnoringCase(std::string_view s, std::string_view e) {
  FoldedText text(s);
  const FoldedText expression(e);
  const std::u16string& folded = expression.text();
  if (!text.text().ends_with(folded)) return false;
  const std::size_t start = text.text().size() - folded.size();
  // Where the match starts in s must be where a suffix as long as e starts.
  return text.isBoundary(start) && text.originalLength() >= expression.originalLength() &&
         text.originalOffset(start) == text.originalLength() - expression.originalLength();
}

bool containsIgnoringCase(std::string_view s, std::string_view e) {
  FoldedText text(s);
  const std::u16string folded = FoldedText(e).text();
  for (std::size_t at = text.text().find(folded); at != std::u16string::npos; at = text.text().find(folded, at + 1)) {
    if (text.isBoundary(at) && text.isBoundary(at + folded.size())) return true;
  }
  return false;
}

// Equal ignoring case, and of the same length as written.
bool equalsIgnoringCase(std::string_view s, std::string_view e) {
  const FoldedText text(s);
  const FoldedText expression(e);
  return text.originalLength() == expression.originalLength() && text.text() == expression.text();
}

std::optional<bool> matchRegularExpression(const VAZPBStringFilter& filter,
                                           std::optional<VAZRegularExpression>& compiled, std::string_view s) {
  if (!compiled) {
    VAZAudienceLogFilter(9008, "Parsed regex is nil. Audience filter will not be evaluated", filter);
    return std::nullopt;
  }
  auto match = compiled->firstMatch(platform::toUtf16(s));
  if (!match) {
    // A pattern that backtracks without end stops at the engine's limits.
    VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 9009,
                   "Regular expression match did not finish. Audience filter will not be evaluated",
                   [&] {
                     return VAZLogContexts{VAZAudienceMessageContext(filter), VAZLogContext(match.error())};
                   });
    return std::nullopt;
  }
  return match->has_value();
}

}  // namespace

bool VAZAudienceInternalIsValidStringFilter(const VAZPBStringFilter& filter,
                                            std::optional<VAZRegularExpression>* compiled) {
  if (!NANOHasField(filter, StringFilterField::kMatchType)) {
    VAZAudienceLogFilter(9000, "String filter has no match type", filter);
    return false;
  }
  const std::int32_t type = NANOGetInt32(filter, StringFilterField::kMatchType);
  if (type == VAZAudienceMatchTypeNone) {
    VAZAudienceLogFilter(9001, "String filter has unknown match type", filter);
    return false;
  }
  if (type == VAZAudienceMatchTypeInList) {
    if (expressionList(filter).empty()) {
      VAZAudienceLogFilter(9003, "String filter has no expression list", filter);
      return false;
    }
    return true;
  }
  std::optional<std::string> expression = NANOGetString(filter, StringFilterField::kExpression);
  if (!expression) {
    VAZAudienceLogFilter(9002, "String filter has no expression", filter);
    return false;
  }
  if (type == VAZAudienceMatchTypeRegularExpression) {
    auto regex = VAZRegularExpression::compile(platform::toUtf16(*expression), !isCaseSensitive(filter),
                                               VAZRegularExpressionErrorDomain, kRegularExpressionTimeLimit);
    if (!regex) {
      VAZAudienceLog(VAZMonitorLevel::ErrorMonitored, 9004, "Unable to parse regular expression", [&] {
        return VAZLogContexts{VAZAudienceMessageContext(filter), VAZLogContext(regex.error())};
      });
      return false;
    }
    if (compiled) compiled->emplace(std::move(*regex));
  }
  return true;
}

bool VAZAudienceIsValidStringFilter(const VAZPBStringFilter& filter) {
  return VAZAudienceInternalIsValidStringFilter(filter, nullptr);
}

std::optional<bool> VAZAudienceEvaluateStringFilterWithString(const VAZPBStringFilter& filter,
                                                              std::optional<std::string_view> string) {
  if (!string) {
    VAZAudienceLogFilter(9005, "Evaluation string is nil. Audience filter will not be evaluated", filter);
    return std::nullopt;
  }
  std::optional<VAZRegularExpression> compiled;
  if (!VAZAudienceInternalIsValidStringFilter(filter, &compiled)) {
    VAZAudienceLogFilter(9006, "String filter is invalid. Audience filter will not be evaluated", filter);
    return std::nullopt;
  }
  const std::string_view s = *string;
  const std::int32_t type = NANOGetInt32(filter, StringFilterField::kMatchType);
  const bool caseSensitive = isCaseSensitive(filter);
  const std::string e = NANOGetString(filter, StringFilterField::kExpression).value_or(std::string());
  switch (type) {
    case VAZAudienceMatchTypeNone:
      VAZAudienceLogFilter(9007, "Validated string filter has unknown comparison type. Audience filter will not be evaluated",
                filter);
      return std::nullopt;
    case VAZAudienceMatchTypeRegularExpression: return matchRegularExpression(filter, compiled, s);
    // An empty expression is found nowhere, whatever the case rule.
    case VAZAudienceMatchTypeBeginsWith:
      return !e.empty() && (caseSensitive ? s.starts_with(e) : beginsWithIgnoringCase(s, e));
    case VAZAudienceMatchTypeEndsWith:
      return !e.empty() && (caseSensitive ? s.ends_with(e) : endsWithIgnoringCase(s, e));
    case VAZAudienceMatchTypeContains:
      return !e.empty() && (caseSensitive ? s.find(e) != std::string_view::npos : containsIgnoringCase(s, e));
    case VAZAudienceMatchTypeExact: return caseSensitive ? s == e : equalsIgnoringCase(s, e);
    case VAZAudienceMatchTypeInList:
      for (const std::string& entry : expressionList(filter)) {
        if (caseSensitive ? s == entry : equalsIgnoringCase(s, entry)) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace measurement
