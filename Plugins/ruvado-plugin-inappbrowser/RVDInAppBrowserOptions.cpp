/*
 * Reads the option text into a record that starts from the defaults. The text is cut at commas and
 * then at the equals sign, each value becomes a number, a boolean or a text, and setValueForKey()
 * looks the name up in two tables of member pointers. Switches take the value as a boolean, while
 * the other options keep it as converted.
 */
#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserOptions.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Ascii.h"

namespace {


// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into the text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A signed integer or a decimal with a point ("-3", "0.5", ".5", "2."), as
// the number reader of the platform takes it; nothing else.
std::optional<platform::Value> readNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0, points = 0;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (std::isdigit(static_cast<unsigned char>(text[j]))) ++digits;
    else if (text[j] == '.') ++points;
    else return std::nullopt;
  }
  // Turns away a lone "-" or "." and texts such as "1.2.3". An exponent was refused above at its
  // letter, so "1e5" stays a text.
  if (digits == 0 || points > 1) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise.
  const std::string s(text);
  if (points == 0) {
    std::int64_t n = 0;
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over.
    const char* begin = s.c_str() + (s[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, s.c_str() + s.size(), n);
    if (ec == std::errc() && end == s.c_str() + s.size()) return platform::Value(n);
  }
  // Reached by decimals and by whole numbers too large for 64 bits: 9223372036854775808 becomes a
  // floating-point value instead of failing.
  return platform::Value(std::strtod(s.c_str(), nullptr));
}

}  // namespace

RVDInAppBrowserOptions RVDInAppBrowserOptions::parseOptions(std::string_view options) {
  RVDInAppBrowserOptions record;
  for (std::string_view item : split(options, ',')) {
    if (item.empty()) continue;
    auto pair = split(item, '=');
    // "hidden=" has two parts and stores an empty text; "hidden" has one and "a=b=c" three, so
    // both are skipped.
    if (pair.size() != 2) continue;
    const std::string key = platform::asciiLowercase(pair[0]);
    // Used to recognise numbers, yes and no in either case, so "location=NO" is false. A value
    // that stays a text is taken from the item itself and keeps its capitals.
    const std::string lower = platform::asciiLowercase(pair[1]);
    platform::Value value;
    if (auto number = readNumber(lower)) value = *number;
    else if (lower == "yes" || lower == "no") value = platform::Value(lower == "yes");
    else value = platform::Value(std::string(pair[1]));
    record.setValueForKey(value, key);
  }
  return record;
}

// The comparison is exact and the names in the tables are lower case, so a caller has to lower the
// key first, as parseOptions() does. A new option needs its row in one of the tables to be
// settable.
bool RVDInAppBrowserOptions::setValueForKey(const platform::Value& value, std::string_view key) {
  struct Flag {
    const char* name;
    bool RVDInAppBrowserOptions::*member;
  };
  static const Flag flags[] = {
      {"location", &RVDInAppBrowserOptions::location},
      {"toolbar", &RVDInAppBrowserOptions::toolbar},
      {"lefttoright", &RVDInAppBrowserOptions::lefttoright},
      {"toolbartranslucent", &RVDInAppBrowserOptions::toolbartranslucent},
      {"hidenavigationbuttons", &RVDInAppBrowserOptions::hidenavigationbuttons},
      {"cleardata", &RVDInAppBrowserOptions::cleardata},
      {"clearcache", &RVDInAppBrowserOptions::clearcache},
      {"clearsessioncache", &RVDInAppBrowserOptions::clearsessioncache},
      {"hidespinner", &RVDInAppBrowserOptions::hidespinner},
      {"enableviewportscale", &RVDInAppBrowserOptions::enableviewportscale},
      {"mediaplaybackrequiresuseraction", &RVDInAppBrowserOptions::mediaplaybackrequiresuseraction},
      {"allowinlinemediaplayback", &RVDInAppBrowserOptions::allowinlinemediaplayback},
      {"hidden", &RVDInAppBrowserOptions::hidden},
      {"disallowoverscroll", &RVDInAppBrowserOptions::disallowoverscroll},
  };
  struct Text {
    const char* name;
    std::optional<platform::Value> RVDInAppBrowserOptions::*member;
  };
  static const Text texts[] = {
      {"closebuttoncaption", &RVDInAppBrowserOptions::closebuttoncaption},
      {"closebuttoncolor", &RVDInAppBrowserOptions::closebuttoncolor},
      {"toolbarposition", &RVDInAppBrowserOptions::toolbarposition},
      {"toolbarcolor", &RVDInAppBrowserOptions::toolbarcolor},
      {"navigationbuttoncolor", &RVDInAppBrowserOptions::navigationbuttoncolor},
      {"presentationstyle", &RVDInAppBrowserOptions::presentationstyle},
      {"transitionstyle", &RVDInAppBrowserOptions::transitionstyle},
      {"beforeload", &RVDInAppBrowserOptions::beforeload},
  };
  for (const auto& flag : flags) {
    if (key != flag.name) continue;
    // Numbers are true when not zero; text is read as the platform reads
    // text as a boolean.
    this->*flag.member = value.boolValue();
    return true;
  }
  for (const auto& option : texts) {
    if (key != option.name) continue;
    this->*option.member = value;
    return true;
  }
  return false;
}

std::optional<std::string> RVDInAppBrowserOptions::text(const std::optional<platform::Value>& option) {
  if (option && option->isString()) return *option->asString();
  return std::nullopt;
}
