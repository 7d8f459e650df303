#pragma once
// XML property lists (UTF-8): dict, array, string, integer, real, true,
// false, date (ISO 8601, UTC, "Z") and data (Base64).
//
// Reading maps <integer> to Int (or UInt above INT64_MAX), <real> to Double,
// <date> to Date and <data> to Data; a repeated dictionary key keeps its
// last value. Dates keep fractions of a second ("...T12:00:00.25Z").
//
// Text (a string or a key) holding characters an XML document cannot carry
// (control characters other than tab, line feed and carriage return; NUL;
// U+FFFE and U+FFFF) is written escaped, in an element marked
// escaped="true": a backslash as \\ and each such character as \uXXXX. It
// reads back whole.
//
// Writing refuses what could not be read back the same: null (also inside
// a container), non-finite reals, text that is not valid UTF-8, and dates
// outside the years 1 to 9999. Documents with entity declarations or
// nested deeper than 512 levels are refused as malformed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::plist {

inline constexpr const char* kErrorDomain = "platform.plist";
enum ErrorCode : std::int64_t {
  kMalformed = 1,    // not well-formed XML or not a property list
  kUnsupported = 2,  // a value a property list cannot hold
  kIo = 3,           // the file could not be read or written
};

// Parses a document; a malformed one gives an Error and a log line.
Result<Value> parse(std::string_view xml);
// As parse(); kIo when the file cannot be read (missing, a folder, ...).
Result<Value> readFile(const std::filesystem::path& path);

Result<std::string> write(const Value& value);
// Serialises and writes atomically; a failure leaves the old file whole.
Result<void> writeFile(const Value& value, const std::filesystem::path& path);

// True when `value` can be written as a property list.
bool isSupported(const Value& value);

// The text in its escaped form (see above); text an XML document can carry
// comes back as it was. Also what log lines show of outside text, so that
// a NUL does not cut them.
std::string escapedText(std::string_view text);

}  // namespace platform::plist
