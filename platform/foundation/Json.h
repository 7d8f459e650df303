#pragma once
// JSON text to and from Value. The reader is strict (RFC 8259, UTF-8);
// the writer is our own: compact unless asked, keys sorted, integral doubles
// within +-2^53 without ".0", other doubles in shortest round-trip form,
// non-ASCII written raw, NaN and infinity refused.

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::json {

inline constexpr const char* kErrorDomain = "JSONError";

struct ParseOptions {
  // A \uD800-\uDFFF escape that is not half of a well-formed pair reads as
  // U+FFFD instead of failing the whole document (text written by a page
  // script can hold such halves).
  bool replaceLoneSurrogates = false;
};

// A document whose top level is an array or an object. Integers read as Int
// (or UInt above INT64_MAX), other numbers as Double.
Result<Value> parse(std::string_view text, ParseOptions options = {});
// Any JSON value at top level, bare strings, numbers and literals included.
Result<Value> parseFragment(std::string_view text);

struct WriteOptions {
  bool pretty = false;  // indented, one member a line
};
// Fails (with a description) on NaN, infinity, data, dates and invalid UTF-8.
Result<std::string> write(const Value& value, WriteOptions options = {});

// A JSON string literal for text (quotes included); invalid UTF-8 fails.
Result<std::string> quote(std::string_view text);

}  // namespace platform::json
