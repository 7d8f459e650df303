/*
 * Converts between Value trees and XML property list text, in memory or through files. Reading
 * runs expat over the document: Reader's callbacks push a Frame when an element opens, gather its
 * text, and at its close turn the frame into a Value that goes into the frame below, until the
 * closing <plist> hands over the root. The first rule a document breaks stops the parser and
 * supplies the error text. Writing takes two passes: unsupportedReason() checks the whole tree,
 * and writeValue() relies on that check, having no way to report a failure. Text that XML cannot
 * carry goes out through escapedText() and comes back through unescapedText(), so a change to one
 * needs the matching change in the other.
 */
#include "platform/foundation/PropertyList.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

namespace platform::plist {
namespace {

// Deeper documents are refused: nested values are destroyed and written
// recursively, and a hostile file must not exhaust the stack.
constexpr std::size_t kMaxDepth = 512;

Error makeError(ErrorCode code, std::string description) {
  return Error{kErrorDomain, code, std::move(description), {}};
}

// ---------------------------------------------------------------------------
// Text

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Strips just the four XML white space bytes from both ends, whatever the locale; a view of
// nothing but white space comes back empty. The result points into the caller's storage.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// True when `s` is well-formed UTF-8 made only of characters an XML 1.0
// document can carry (tab, line feed and carriage return are the only
// control characters allowed; U+FFFE and U+FFFF are not characters).
bool isXmlCharacter(char32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  return cp != 0xFFFE && cp != 0xFFFF;
}

bool isXmlText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // nextCodePoint() moves i past the character it decodes, which is why the loop header has no
    // increment.
    const std::optional<char32_t> cp = nextCodePoint(s, i);
    if (!cp || !isXmlCharacter(*cp)) return false;
  }
  return true;
}

// The text of an element marked escaped="true"; nullopt for an escape that
// escapedText() never writes.
std::optional<std::string> unescapedText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    // An escape takes six characters, so with the backslash at i the last digit is at i + 5 and
    // must still lie inside the text. A lone backslash at the end is refused here too.
    if (i + 5 >= s.size() || s[i + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    const char* begin = s.data() + i + 2;
    auto [end, ec] = std::from_chars(begin, begin + 4, value, 16);
    if (ec != std::errc() || end != begin + 4) return std::nullopt;
    // Only what XML cannot carry is ever escaped.
    if (isXmlCharacter(value)) return std::nullopt;
    appendUtf8(out, value);
    // Together with the loop's own increment this skips the six characters of the escape.
    i += 5;
  }
  return out;
}

// Markup escaping, applied after any backslash escaping. Expat undoes this layer before onText()
// sees the characters, so unescapedText() never meets it.
void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A raw carriage return would be read back as a line feed.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// ---------------------------------------------------------------------------
// Dates: ISO 8601 in UTC, "2024-03-01T12:00:00Z", with an optional fraction
// of a second so that no precision is lost on the way through a file.

using calendar::civilFromDays;
using calendar::daysFromCivil;
using calendar::daysInMonth;

// Years 1 to 9999, the range of the four-digit form.
constexpr double kMinDateSeconds = -62135596800.0;  // 0001-01-01T00:00:00Z
constexpr double kMaxDateSeconds = 253402300800.0;  // 10000-01-01T00:00:00Z

// The upper bound is exclusive: 253402300799.5 is still in year 9999 and passes, while
// 253402300800 would need a five-digit year. NaN and the infinities are refused as well.
bool isWritableDate(const Date& date) {
  return std::isfinite(date.secondsSince1970) && date.secondsSince1970 >= kMinDateSeconds &&
         date.secondsSince1970 < kMaxDateSeconds;
}

// Expects a date that isWritableDate() accepts; outside that range the cast to an integer could
// overflow. Rounding down rather than toward zero keeps the fraction in [0, 1) for dates before
// 1970 too.
std::string formatDate(const Date& date) {
  const double whole = std::floor(date.secondsSince1970);
  const double fraction = date.secondsSince1970 - whole;  // exact
  const auto total = static_cast<std::int64_t>(whole);
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -0.25 the
  // whole part is -1 and the fraction 0.75; days 0 and rest -1 become days -1 and rest 86399,
  // which prints as 1969-12-31T23:59:59.75Z.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  std::string out = format("%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                           static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                           static_cast<long long>(rest % 60));
  if (fraction > 0) {
    // The fewest digits that read back to the same fraction, so a date keeps
    // its exact value through a file.
    std::string digits;
    // For 0.25, one digit does not read back to the same number and two digits do, so the loop
    // ends with "0.25".
    for (int precision = 1; precision <= 40; ++precision) {
      digits = format("%.*f", precision, fraction);
      double back = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), back);
      if (back == fraction) break;
    }
    while (digits.size() > 2 && digits.back() == '0') digits.pop_back();
    // The leading zero is dropped because the seconds are already written: "0.25" adds ".25".
    if (digits.size() > 2 && digits[0] == '0' && digits[1] == '.') out += digits.substr(1);
  }
  out += 'Z';
  return out;
}

// Reads exactly `count` decimal digits at `pos`; signs and spaces are refused, which a general
// number parser might let through. After a failure `value` may hold a partial result and must not
// be used.
bool readDigits(std::string_view s, std::size_t pos, std::size_t count, unsigned& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// Accepts the fixed layout formatDate() writes, with fields at fixed offsets. The length test
// comes before the first s[...] access and guards the later ones: 20 characters is the shortest
// form, "2024-03-01T12:00:00Z". Other time zones and a missing "Z" give nullopt.
std::optional<Date> parseDate(std::string_view s) {
  unsigned year, month, day, hour, minute, second;
  if (!readDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, month) ||
      s[7] != '-' || !readDigits(s, 8, 2, day) || s[10] != 'T' || !readDigits(s, 11, 2, hour) ||
      s[13] != ':' || !readDigits(s, 14, 2, minute) || s[16] != ':' || !readDigits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before daysInMonth() is called with it. A leap second (":60") is refused,
  // as is February 29 outside a leap year.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  double fraction = 0;
  std::size_t pos = 19;
  // Position 19 holds either the "Z" or the point of a fraction. A point with no digit after it is
  // refused.
  if (s[pos] == '.') {
    std::size_t end = pos + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == pos + 1) return std::nullopt;
    std::string digits = "0" + std::string(s.substr(pos, end - pos));
    std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
    pos = end;
  }
  // The "Z" must be the last character, so trailing text after a valid date is an error.
  if (pos + 1 != s.size() || s[pos] != 'Z') return std::nullopt;
  // For 2024-03-01T12:00:00Z this is 19783 days * 86400 + 12 * 3600 = 1709294400.
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Date{static_cast<double>(seconds) + fraction};
}

// ---------------------------------------------------------------------------
// Numbers

std::optional<Value> parseInteger(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The sign was removed above and the target is unsigned, so a second sign as in "+-5" fails
  // here. So do hex forms, trailing text and magnitudes beyond 64 bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!negative) {
    // 9223372036854775807 still becomes an Int; 9223372036854775808 becomes a UInt.
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Value(static_cast<std::int64_t>(magnitude));
    }
    return Value(static_cast<std::uint64_t>(magnitude));
  }
  // The lowest Int has magnitude 2^63, one more than the highest Int, so it cannot be formed by
  // negating a positive Int and gets its own case. Anything below it is refused, since UInt holds
  // no negatives.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) return std::nullopt;
  if (magnitude == kMinMagnitude) return Value(std::numeric_limits<std::int64_t>::min());
  return Value(-static_cast<std::int64_t>(magnitude));
}

std::optional<Value> parseReal(std::string_view s) {
  s = trim(s);
  // from_chars does not take a leading plus, so it is removed by hand; the checks around it keep
  // "+-1" and "++1" from slipping through.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty() || s.front() == '+') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // from_chars reads "inf" and "nan" as numbers, hence the finite test. A number too large for a
  // double, such as 1e999, fails through ec.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return Value(d);
}

// ---------------------------------------------------------------------------
// Reading

enum class Kind { Plist, Dict, Array, Key, String, Integer, Real, True, False, Date, Data };

// The match is exact and case-sensitive: "Dict" is unknown, and start() refuses the document.
std::optional<Kind> kindOfElement(std::string_view name) {
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"plist", Kind::Plist},     {"dict", Kind::Dict}, {"array", Kind::Array},
      {"key", Kind::Key},         {"string", Kind::String}, {"integer", Kind::Integer},
      {"real", Kind::Real},       {"true", Kind::True}, {"false", Kind::False},
      {"date", Kind::Date},       {"data", Kind::Data},
  };
  for (const auto& [text, kind] : kKinds) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

bool isContainer(Kind kind) { return kind == Kind::Plist || kind == Kind::Dict || kind == Kind::Array; }

// One open element. The Reader's stack of these runs from <plist> at the bottom to the innermost
// element; a container fills `value`, a leaf gathers `text`.
struct Frame {
  Kind kind;
  std::string name;
  Value value;                     // the container being filled
  std::string text;                // character data of a leaf
  // Optional rather than a plain string, so that an empty <key></key> still counts as a key.
  std::optional<std::string> key;  // a dictionary's key waiting for its value
  bool hasValue = false;           // <plist> holds exactly one value
  bool escaped = false;            // <string> or <key> with escaped="true"
};

// Reads one document and is then spent: the parser is not reset between runs. It owns the expat
// parser, which holds a pointer back to this object, so copying is disabled.
class Reader {
 public:
  Reader() : parser_(XML_ParserCreate("UTF-8")) {
    if (!parser_) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::onStart, &Reader::onEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::onText);
    // Entity declarations serve no purpose in a property list and are the
    // door to entity-expansion attacks: refuse the document.
    XML_SetEntityDeclHandler(parser_, &Reader::onEntityDecl);
    // External DTDs are not loaded either; a DOCTYPE line that merely names one is accepted.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~Reader() {
    if (parser_) XML_ParserFree(parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<Value> run(std::string_view xml) {
    if (!parser_) return makeError(kMalformed, "cannot create an XML parser");
    // Trimming serves this test alone. Expat gets the untouched bytes, so line numbers in errors
    // match the input.
    if (trim(xml).empty()) return makeError(kMalformed, "empty document");
    // XML_Parse takes an int length: feed large documents in slices.
    constexpr std::size_t kSlice = 1 << 24;
    do {
      const std::size_t n = std::min(xml.size(), kSlice);
      // Expat must be told which slice is the last, or it would not report a document that breaks
      // off early. Input of exactly two slices gives n == size on the second pass, so no empty
      // closing call is needed.
      const bool last = n == xml.size();
      if (XML_Parse(parser_, xml.data(), static_cast<int>(n), last) != XML_STATUS_OK) return failure();
      xml.remove_prefix(n);
    } while (!xml.empty());
    if (!root_) return makeError(kMalformed, "no <plist> element");
    return std::move(*root_);
  }

 private:
  Error failure() {
    const auto line = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_));
    // After stop() expat's own code says just that parsing was aborted, so the recorded reason
    // takes precedence; it is empty when expat itself found the fault.
    std::string reason = error_.empty() ? XML_ErrorString(XML_GetErrorCode(parser_)) : error_;
    return makeError(kMalformed, format("%s (line %lu)", reason.c_str(), line));
  }

  // Keeps the first reason. XML_FALSE makes the stop final, so XML_Parse() returns an error and
  // run() goes to failure(). Expat may still deliver a few callbacks after this, which is why
  // start(), characters() and end() return at once when error_ is set.
  void stop(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    XML_StopParser(parser_, XML_FALSE);
  }

  static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(self)->stop("entity declarations are not allowed");
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    bool escaped = false;
    // Expat passes names and values alternately, ended by a null pointer. Other attributes, such
    // as the version of <plist>, are ignored.
    for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2)
      if (std::string_view(a[0]) == "escaped" && std::string_view(a[1]) == "true") escaped = true;
    static_cast<Reader*>(self)->start(name, escaped);
  }
  static void onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->end(); }
  static void onText(void* self, const XML_Char* text, int length) {
    static_cast<Reader*>(self)->characters(std::string_view(text, static_cast<std::size_t>(length)));
  }

  // Enforces the nesting rules before the frame is pushed, and end() depends on them: the bottom
  // frame is a <plist>, a <key> sits directly in a <dict>, a value in a <dict> has a key waiting,
  // and leaves have no children.
  void start(std::string_view name, bool escaped) {
    if (!error_.empty()) return;
    const auto kind = kindOfElement(name);
    if (!kind) return stop("unknown element <" + std::string(name) + ">");
    if (stack_.empty()) {
      if (*kind != Kind::Plist || root_) return stop("the document element must be <plist>");
    } else {
      Frame& parent = stack_.back();
      if (*kind == Kind::Plist) return stop("<plist> inside another element");
      switch (parent.kind) {
        case Kind::Plist:
          if (parent.hasValue) return stop("<plist> holds more than one value");
          if (*kind == Kind::Key) return stop("<key> outside a <dict>");
          break;
        case Kind::Dict:
          if (*kind == Kind::Key && parent.key) return stop("<key> without a value");
          if (*kind != Kind::Key && !parent.key) return stop("a <dict> value without a <key>");
          break;
        case Kind::Array:
          if (*kind == Kind::Key) return stop("<key> outside a <dict>");
          break;
        default:
          return stop("<" + std::string(name) + "> inside <" + parent.name + ">");
      }
    }
    // The <plist> element counts too, so at most 512 elements are open at once.
    if (stack_.size() >= kMaxDepth) return stop("nested too deeply");
    Frame frame{*kind, std::string(name), {}, {}, {}, false, escaped};
    // Set here so that an empty <dict/> or <array/> still yields a container and end() can insert
    // children without checking the type.
    if (*kind == Kind::Dict) frame.value = Dictionary{};
    if (*kind == Kind::Array) frame.value = Array{};
    stack_.push_back(std::move(frame));
  }

  // Expat may deliver one run of text in several pieces, at line breaks or slice borders for
  // example, so leaves append and are converted in end(). Between the children of a container,
  // white space is layout and is dropped.
  void characters(std::string_view text) {
    if (!error_.empty() || stack_.empty()) return;
    Frame& top = stack_.back();
    if (isContainer(top.kind) || top.kind == Kind::True || top.kind == Kind::False) {
      if (!trim(text).empty()) stop("text inside <" + top.name + ">");
      return;
    }
    top.text.append(text);
  }

  void end() {
    if (!error_.empty() || stack_.empty()) return;
    // The frame is taken off first, so that stack_.back() below means the parent.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();

    std::optional<Value> value;
    // On other elements the attribute has no effect.
    if (frame.escaped && (frame.kind == Kind::String || frame.kind == Kind::Key)) {
      auto text = unescapedText(frame.text);
      if (!text) return stop("invalid escape in <" + frame.name + ">");
      frame.text = std::move(*text);
    }
    switch (frame.kind) {
      case Kind::Plist:
        if (!frame.hasValue) return stop("<plist> holds no value");
        root_ = std::move(frame.value);
        return;
      case Kind::Key:
        // A key yields no value of its own; it waits in the <dict> frame for the next element to
        // close.
        stack_.back().key = std::move(frame.text);
        return;
      case Kind::Dict:
        if (frame.key) return stop("<key> without a value");
        value = std::move(frame.value);
        break;
      case Kind::Array: value = std::move(frame.value); break;
      case Kind::String: value = Value(std::move(frame.text)); break;
      case Kind::True: value = Value(true); break;
      case Kind::False: value = Value(false); break;
      case Kind::Integer:
        value = parseInteger(frame.text);
        if (!value) return stop("invalid <integer> \"" + frame.text + "\"");
        break;
      case Kind::Real:
        value = parseReal(frame.text);
        if (!value) return stop("invalid <real> \"" + frame.text + "\"");
        break;
      case Kind::Date: {
        auto date = parseDate(trim(frame.text));
        if (!date) return stop("invalid <date> \"" + frame.text + "\"");
        value = Value(*date);
        break;
      }
      case Kind::Data: {
        std::string compact;
        // Base64 is often wrapped and indented in these files, so white space is removed before
        // decoding.
        for (char c : frame.text) {
          if (!isXmlSpace(c)) compact += c;
        }
        auto bytes = base64Decode(compact);
        if (!bytes) return stop("invalid Base64 in <data>");
        value = Value(std::move(*bytes));
        break;
      }
    }

    // Reached with `value` set, and with a parent present, since <plist> and <key> returned above.
    Frame& parent = stack_.back();
    switch (parent.kind) {
      case Kind::Plist:
        parent.value = std::move(*value);
        parent.hasValue = true;
        break;
      case Kind::Dict:
        (*parent.value.asDictionary())[std::move(*parent.key)] = std::move(*value);
        // Clearing the key lets start() demand a new one before the next value.
        parent.key.reset();
        break;
      case Kind::Array: parent.value.asArray()->push_back(std::move(*value)); break;
      default: break;  // leaves never get children (refused in start())
    }
  }

  XML_Parser parser_;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Writing

// Why `value` cannot be written, or nullopt when it can.
std::optional<std::string> unsupportedReason(const Value& value, std::string& where, std::size_t depth) {
  if (depth > kMaxDepth) return "nested too deeply at " + where;
  switch (value.type()) {
    case Value::Type::Null: return "null at " + where;
    case Value::Type::Double:
      if (!std::isfinite(*value.asDouble())) return "a non-finite number at " + where;
      return std::nullopt;
    case Value::Type::String:
      if (!isValidUtf8(*value.asString())) return "text that is not valid UTF-8 at " + where;
      return std::nullopt;
    case Value::Type::Date:
      if (!isWritableDate(*value.asDate())) return "a date outside years 1 to 9999 at " + where;
      return std::nullopt;
    case Value::Type::Array: {
      const Array& array = *value.asArray();
      // `where` is one shared path that grows on the way down and is cut back after each child
      // that passes. On failure it is left as it stands; the reason already contains it, as in
      // "null at root.items[2]".
      for (std::size_t i = 0; i < array.size(); ++i) {
        const std::size_t mark = where.size();
        where += format("[%zu]", i);
        if (auto reason = unsupportedReason(array[i], where, depth + 1)) return reason;
        where.resize(mark);
      }
      return std::nullopt;
    }
    case Value::Type::Dictionary:
      for (const auto& [key, child] : *value.asDictionary()) {
        const std::size_t mark = where.size();
        where += "." + key;
        // The path now contains the bad bytes, so it is escaped before it goes into a message.
        if (!isValidUtf8(key)) return "a key that is not valid UTF-8 at " + escapedText(where);
        if (auto reason = unsupportedReason(child, where, depth + 1)) return reason;
        where.resize(mark);
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

void appendTextElement(std::string& out, const char* name, std::string_view text) {
  const bool plain = isXmlText(text);
  out += std::string("<") + name + (plain ? ">" : " escaped=\"true\">");
  appendEscaped(out, plain ? std::string(text) : escapedText(text));
  out += std::string("</") + name + ">";
}

// Writes the value on its own line or lines at `indent` tabs, ending with a line feed. Call it
// after unsupportedReason() has passed the tree: dates and numbers are formatted here without
// being checked again.
void writeValue(std::string& out, const Value& value, int indent) {
  out.append(static_cast<std::size_t>(indent), '\t');
  switch (value.type()) {
    case Value::Type::Bool: out += *value.asBool() ? "<true/>" : "<false/>"; break;
    case Value::Type::Int: out += "<integer>" + std::to_string(*value.asInt64()) + "</integer>"; break;
    case Value::Type::UInt: out += "<integer>" + std::to_string(*value.asUInt64()) + "</integer>"; break;
    case Value::Type::Double:
      out += "<real>" + reading::numberDescription(*value.asDouble()) + "</real>";
      break;
    case Value::Type::String: appendTextElement(out, "string", *value.asString()); break;
    case Value::Type::Data:
      out += "<data>" + base64Encode(*value.asData()) + "</data>";
      break;
    case Value::Type::Date: out += "<date>" + formatDate(*value.asDate()) + "</date>"; break;
    case Value::Type::Array: {
      const Array& array = *value.asArray();
      if (array.empty()) {
        out += "<array/>";
        break;
      }
      out += "<array>\n";
      for (const Value& child : array) writeValue(out, child, indent + 1);
      out.append(static_cast<std::size_t>(indent), '\t');
      out += "</array>";
      break;
    }
    case Value::Type::Dictionary: {
      const Dictionary& dict = *value.asDictionary();
      if (dict.empty()) {
        out += "<dict/>";
        break;
      }
      out += "<dict>\n";
      for (const auto& [key, child] : dict) {
        out.append(static_cast<std::size_t>(indent + 1), '\t');
        appendTextElement(out, "key", key);
        out += '\n';
        writeValue(out, child, indent + 1);
      }
      out.append(static_cast<std::size_t>(indent), '\t');
      out += "</dict>";
      break;
    }
    case Value::Type::Null: break;  // refused before writing starts
  }
  out += '\n';
}

}  // namespace

Result<Value> parse(std::string_view xml) {
  Reader reader;
  Result<Value> result = reader.run(xml);
  if (!result) logf("PropertyList: cannot read a property list: %s", result.error().description.c_str());
  return result;
}

// Uses Reader directly instead of parse(), so that a failure gives one log line, and that line
// names the file.
Result<Value> readFile(const std::filesystem::path& path) {
  // The qualifier is needed: a plain readFile(path) would find this function and call itself.
  auto bytes = platform::readFile(path);
  if (!bytes) {
    logf("PropertyList: %s", bytes.error().description.c_str());
    return makeError(kIo, bytes.error().description);
  }
  Reader reader;
  Result<Value> result = reader.run(*bytes);
  if (!result) {
    logf("PropertyList: cannot read %s: %s", path.c_str(), result.error().description.c_str());
    return makeError(kMalformed, path.string() + ": " + result.error().description);
  }
  return result;
}

std::string escapedText(std::string_view text) {
  if (isXmlText(text)) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::optional<char32_t> cp = nextCodePoint(text, i);
    if (!cp) {
      // Not UTF-8: never written, only logged; shown byte by byte.
      out += format("\\x%02x", static_cast<unsigned char>(text[at]));
      // Steps over exactly one byte however far nextCodePoint() moved i, so a valid character
      // right after a broken sequence still shows as itself.
      i = at + 1;
    } else if (*cp == '\\') {
      out += "\\\\";
    } else if (!isXmlCharacter(*cp)) {
      // Four digits are enough: the characters refused by isXmlCharacter() are all at or below
      // U+FFFF, and unescapedText() expects exactly four.
      out += format("\\u%04x", static_cast<unsigned>(*cp));
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

bool isSupported(const Value& value) {
  std::string where = "root";
  return !unsupportedReason(value, where, 0);
}

// The check covers the whole tree before any output is built, so a failure yields no partial
// document.
Result<std::string> write(const Value& value) {
  std::string where = "root";
  if (auto reason = unsupportedReason(value, where, 0)) {
    logf("PropertyList: cannot write %s", reason->c_str());
    return makeError(kUnsupported, "cannot write " + *reason);
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  writeValue(out, value, 0);
  out += "</plist>\n";
  return out;
}

Result<void> writeFile(const Value& value, const std::filesystem::path& path) {
  auto text = write(value);
  // write() has already logged the reason, and the file has not been touched yet.
  if (!text) return text.error();
  auto written = writeFileAtomically(path, *text);
  if (!written) {
    logf("PropertyList: %s", written.error().description.c_str());
    return makeError(kIo, written.error().description);
  }
  return {};
}

}  // namespace platform::plist
