/*
 * Converts between JSON text and Value trees. Reading can first rewrite unpaired surrogate
 * escapes, then feeds the text to the nlohmann event parser, whose events a builder assembles into
 * one Value on its own stack. Writing walks the tree recursively and appends to a single string,
 * stopping at the first value JSON cannot hold. Both directions limit nesting with the same
 * constant and report failures as an Error with separate codes for parsing and writing.
 */
#include "platform/foundation/Json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Hex.h"
#include "platform/foundation/Utf16.h"

namespace platform::json {
namespace {

// Error codes of kErrorDomain.
constexpr std::int64_t kParseError = 1;
// Returned by write and by quote, while both parse functions use kParseError.
constexpr std::int64_t kWriteError = 2;

// Deeper documents are refused: a value nested this deep is not data any
// component exchanges, and unbounded nesting would exhaust the stack when
// the value is later copied, compared or destroyed.
constexpr std::size_t kMaxDepth = 512;

Error parseError(std::string description) {
  return Error{kErrorDomain, kParseError, std::move(description), {}};
}
Error writeError(std::string description) {
  return Error{kErrorDomain, kWriteError, std::move(description), {}};
}

// Builds a Value from the parser's events with an explicit stack, so the
// parser never recurses on our behalf either.
class ValueBuilder {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
  // The parser reports non-negative integers as unsigned, so those that fit are turned into Int
  // here and 5 has the same type as -5. 9223372036854775807 is still Int; 9223372036854775808
  // becomes UInt.
  bool number_unsigned(number_unsigned_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(Value(static_cast<std::int64_t>(u)));
    }
    return add(Value(static_cast<std::uint64_t>(u)));
  }
  // Integers too large for 64 bits arrive here as well, so 18446744073709551616 reads as a Double.
  bool number_float(number_float_t d, const string_t&) { return add(Value(static_cast<double>(d))); }
  bool string(string_t& s) { return add(Value(std::move(s))); }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Value(Dictionary{})); }
  // Only remembers the key; the member is stored when its value is complete, which for a nested
  // container is at its closing bracket.
  bool key(string_t& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string::npos) what.erase(0, end + 2);
    }
    // The message quotes the input it stopped at; keep the description
    // itself valid UTF-8 so it can travel on in logs and JSON answers.
    if (!isValidUtf8(what)) {
      // Every non-ASCII byte is replaced, not just the broken ones, which leaves plain ASCII and
      // therefore valid UTF-8.
      for (char& c : what) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
    }
    error_ = what;
    return false;
  }

  Value takeResult() { return std::move(result_); }
  const std::string& error() const { return error_; }

 private:
  // Refuses the container that would be number 513 on the stack. Returning false makes the parser
  // stop, and error_ keeps the reason for parseAny.
  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }
  // The finished container is taken off both stacks before add runs, so that add sees its parent
  // on top, or an empty stack when it was the outermost one.
  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return add(std::move(done));
  }
  // Places a finished value: as the result when nothing is open, otherwise at the end of the open
  // array or under the latest key of the open object.
  bool add(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (Array* a = top.asArray()) {
      a->push_back(std::move(v));
    } else {
      // A repeated key keeps its last value.
      (*top.asDictionary())[keys_.back()] = std::move(v);
    }
    return true;
  }

  std::vector<Value> stack_;
  // Parallel to stack_, one entry for each open container, so an outer object's pending key
  // survives while an inner one is read. The entry of an array stays unused.
  std::vector<std::string> keys_;
  Value result_;
  std::string error_;
};

// The UTF-16 unit of a "\uXXXX" escape starting at text[at], if it is one.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  // The length is checked first, so callers may pass a position at or past the end of the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// The text with every escaped surrogate that is not half of a pair written
// as "\ufffd"; nullopt when there is none. Only escapes inside strings are
// looked at; anything malformed is left for the parser to refuse.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  // Stays empty until the first replacement, so text without lone surrogates is never copied. From
  // then on it holds the rewritten form of everything before copied.
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const auto unit = escapedUnit(text, i);
    if (!unit) {
      // Stepping over it keeps an escaped quote from ending the string, and keeps the second
      // backslash of an escaped backslash from starting an escape of its own.
      ++i;  // the escaped character, whatever it is
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto next = escapedUnit(text, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        i += 11;  // a well-formed pair
        continue;
      }
    } else if (*unit < 0xDC00 || *unit > 0xDFFF) {
      i += 5;
      continue;
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied));
    out->append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

Result<Value> parseAny(std::string_view text, bool containerOnly) {
  ValueBuilder builder;
  bool ok = false;
  try {
    // Strict mode also refuses anything but whitespace after the first complete value.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return parseError(std::string("JSON text did not parse: ") + e.what());
  }
  // A false result comes from a syntax error or from a builder callback that refused the input;
  // both leave their reason in the builder.
  if (!ok) {
    std::string reason = builder.error().empty() ? "invalid JSON text" : builder.error();
    return parseError("JSON text did not parse: " + reason);
  }
  Value v = builder.takeResult();
  if (containerOnly && !v.isArray() && !v.isDictionary()) {
    return parseError("JSON text did not parse: the top level is not an array or an object");
  }
  return v;
}

void appendEscaped(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Unsigned, because a plain char may be negative for UTF-8 bytes from 0x80 up, and these would
    // then pass the control-character test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          appendHex(out, &c, 1);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Accumulates the text of one value. After a failure out_ holds a partial document, so take is
// meant for a successful write only.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // Returns an empty string on success, else the reason of the failure.
  std::string write(const Value& v, std::size_t depth) {
    // The top value has depth 0, so a number inside 512 nested arrays has depth 512 and is still
    // accepted.
    if (depth > kMaxDepth) return "value nested deeper than " + std::to_string(kMaxDepth) + " levels";
    switch (v.type()) {
      case Value::Type::Null:
        out_ += "null";
        return {};
      case Value::Type::Bool:
        out_ += *v.asBool() ? "true" : "false";
        return {};
      case Value::Type::Int:
      case Value::Type::UInt:
        out_ += v.stringValue();
        return {};
      case Value::Type::Double: {
        double d = *v.asDouble();
        // Tested before formatting, since JSON has no literal for NaN or infinity.
        if (std::isnan(d)) return "NaN cannot be written as JSON";
        if (std::isinf(d)) return "infinity cannot be written as JSON";
        out_ += reading::numberDescription(d);
        return {};
      }
      case Value::Type::String:
        if (!isValidUtf8(*v.asString())) return "string is not valid UTF-8";
        appendEscaped(out_, *v.asString());
        return {};
      case Value::Type::Data:
        return "data cannot be written as JSON";
      case Value::Type::Date:
        return "a date cannot be written as JSON";
      case Value::Type::Array: {
        const Array& a = *v.asArray();
        if (a.empty()) {
          out_ += "[]";
          return {};
        }
        out_ += '[';
        bool first = true;
        for (const Value& e : a) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          // The first error travels up unchanged through all enclosing containers, and nothing
          // more is appended.
          if (auto err = write(e, depth + 1); !err.empty()) return err;
        }
        newline(depth);
        out_ += ']';
        return {};
      }
      case Value::Type::Dictionary: {
        const Dictionary& d = *v.asDictionary();
        if (d.empty()) {
          out_ += "{}";
          return {};
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, e] : d) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          if (!isValidUtf8(key)) return "key is not valid UTF-8";
          appendEscaped(out_, key);
          out_ += pretty_ ? " : " : ":";
          if (auto err = write(e, depth + 1); !err.empty()) return err;
        }
        newline(depth);
        out_ += '}';
        return {};
      }
    }
    // Reached only for a type without a case above; the non-empty text makes it a failure.
    return "unknown value kind";
  }

  std::string take() { return std::move(out_); }

 private:
  // Does nothing in compact form. In pretty form members are indented two spaces per level and the
  // closing bracket goes back to its container's own depth; empty containers return earlier and
  // stay on one line.
  void newline(std::size_t depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  bool pretty_;
  std::string out_;
};

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions options) {
  if (options.replaceLoneSurrogates) {
    // The rewritten copy lives until parseAny returns, which matters because the parser reads it
    // through a view.
    if (auto replaced = withLoneSurrogatesReplaced(text)) return parseAny(*replaced, true);
  }
  return parseAny(text, true);
}

Result<Value> parseFragment(std::string_view text) { return parseAny(text, false); }

Result<std::string> write(const Value& value, WriteOptions options) {
  Writer writer(options.pretty);
  if (auto err = writer.write(value, 0); !err.empty()) {
    return writeError("JSON write failed: " + err);
  }
  return writer.take();
}

Result<std::string> quote(std::string_view text) {
  if (!isValidUtf8(text)) return writeError("JSON write failed: string is not valid UTF-8");
  std::string out;
  appendEscaped(out, text);
  return out;
}

}  // namespace platform::json
