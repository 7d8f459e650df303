/*
 * Turns origin texts into match patterns and answers whether a URL is covered by one. Adding an
 * origin splits it with one regular expression into scheme, host, port and path, appends one or
 * two patterns and records the scheme. A query first checks the URL's scheme against the recorded
 * ones, then tries the patterns until one matches. Both lists are optionals in which an empty
 * optional means no restriction, so the origin "*" clears both, and origins added after it change
 * nothing.
 */
#include "RuvadoLib/Classes/Public/RVDAllowList.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace {

// Every character that has a meaning in a regular expression, and the
// slash, which the trailing "/*" rule looks for in escaped form.
std::string escapedPattern(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}/";
  std::string out;
  // Each character becomes at most two, so the text never has to grow again.
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Whole-text match of a pattern whose "*" stands for any text (none
// included), with the usual backtrack to the last star: linear stack,
// quadratic time at worst.
bool globMatch(std::string_view text, std::string_view pattern) {
  std::size_t t = 0, p = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a "*" in the text itself cannot use up
    // the pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The star takes one more character and the rest of the pattern starts again behind it.
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The comparison is exact, so the scheme must already be in lower case.
bool isAlwaysAdmitted(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

constexpr std::size_t kMaxOriginLength = 4096;

// scheme (2), host (3), port (7), path (8). Digits are ASCII digits, and
// the path runs to the first line break.
const icu::RegexPattern* originExpression() {
  static const std::unique_ptr<icu::RegexPattern> expression = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(u"^((\\*|[A-Za-z-]+):/?/?)?(((\\*\\.)?[^*/:]+)|\\*)?(:([0-9]+))?(/[^\\n\\r]*)?"), 0,
        status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return expression.get();
}

}  // namespace

// ---------------------------------------------------------------------------

std::string RVDAllowListPattern::regexFromPattern(std::string_view pattern, bool allowWildcards) {
  std::string regex = escapedPattern(pattern);
  if (allowWildcards) {
    replaceAll(regex, "\\*", ".*");
    constexpr std::string_view kTrailing = "\\/.*";
    if (regex.size() >= kTrailing.size() && regex.compare(regex.size() - kTrailing.size(), kTrailing.size(), kTrailing) == 0) {
      regex.resize(regex.size() - kTrailing.size());
      regex += "(\\/.*)?";
    }
  }
  return regex + "$";
}

RVDAllowListPattern::RVDAllowListPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host,
                                         const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
  if (scheme && *scheme != "*") scheme_ = *scheme;
  if (host && *host != "*") {
    // "*.example.com" is stored as "example.com" with the subdomain flag set, so the bare domain
    // matches too.
    if (host->rfind("*.", 0) == 0) {
      host_ = host->substr(2);
      hostSubdomains_ = true;
    } else {
      host_ = *host;
    }
  }
  if (port && *port != "*") {
    // Only digits reach here; a number too large for any port matches none.
    long long value = -1;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The end is compared as well because from_chars stops quietly at the first character that is
    // not a digit.
    port_ = (error == std::errc() && end == port->data() + port->size()) ? value : -1;
  }
  if (path && *path != "/*") {
    std::string glob = *path;
    if (glob.size() >= 2 && glob.compare(glob.size() - 2, 2, "/*") == 0) {
      glob.resize(glob.size() - 2);
      pathTrailingOptional_ = true;
    }
    path_ = std::move(glob);
  }
}

// Every part that is set must agree; the first that does not ends the test.
bool RVDAllowListPattern::matches(const platform::URL& url) const {
  if (scheme_ && !platform::asciiEqualsIgnoringCase(url.scheme(), *scheme_)) return false;
  if (host_) {
    const std::string& host = url.host();
    // A pattern that names a host never covers a URL without one.
    if (host.empty()) return false;
    bool hostMatches = platform::asciiEqualsIgnoringCase(host, *host_);
    // The strict size comparison leaves at least one character in the prefix, which back() below
    // needs. For "example.com", the host "a.example.com" leaves "a." and passes, while
    // "badexample.com" leaves "bad" and fails for want of the dot.
    if (!hostMatches && hostSubdomains_ && host.size() > host_->size()) {
      // Any run of letters, digits, dots and dashes ending in a dot may
      // stand before the domain.
      const std::size_t cut = host.size() - host_->size();
      const std::string_view prefix = std::string_view(host).substr(0, cut);
      hostMatches = prefix.back() == '.' && platform::asciiEqualsIgnoringCase(std::string_view(host).substr(cut), *host_) &&
                    std::all_of(prefix.begin(), prefix.end(), [](unsigned char c) {
                      return std::isalnum(c) != 0 || c == '.' || c == '-';
                    });
    }
    if (!hostMatches) return false;
  }
  // A URL that reports no port fails a pattern that names one.
  if (port_ && (!url.port() || *url.port() != *port_)) return false;
  if (path_) {
    const std::string path = url.path();
    if (!globMatch(path, *path_) && !(pathTrailingOptional_ && globMatch(path, *path_ + "/*"))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

RVDAllowList::RVDAllowList(const std::vector<std::string>& origins) {
  for (const std::string& origin : origins) addAllowListEntry(origin);
}

void RVDAllowList::addAllowListEntry(std::string_view origin) {
  if (!allowList_) return;
  // Origins come from config.xml and are short; a very long one would only
  // strain the expression below, so it is dropped like any malformed one.
  if (origin.size() > kMaxOriginLength) return;
  if (origin == "*") {
    platform::logLine("Unlimited access to network resources");
    allowList_.reset();
    permittedSchemes_.reset();
    return;
  }
  const icu::RegexPattern* expression = originExpression();
  if (!expression) return;
  // The length limit above also keeps the cast to int32_t from losing anything.
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(origin.data(), static_cast<int32_t>(origin.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> match(expression->matcher(text, status));
  if (U_FAILURE(status) || !match->lookingAt(status) || U_FAILURE(status) || match->end(status) == 0) {
    // Every part of the expression is optional, so an empty origin would
    // match as "any host, any path" under http and https: an empty href
    // must not open the whole web to the page.
    return;
  }
  // A group that took no part gives nullopt instead of an empty string, and the pattern
  // constructor reads that as "matches any value".
  auto group = [&match](int32_t i) -> std::optional<std::string> {
    UErrorCode groupStatus = U_ZERO_ERROR;
    if (match->start(i, groupStatus) < 0 || U_FAILURE(groupStatus)) return std::nullopt;  // took no part
    std::string out;
    match->group(i, groupStatus).toUTF8String(out);
    return out;
  };
  std::optional<std::string> scheme = group(2);
  std::optional<std::string> host = group(3);
  const std::optional<std::string> port = group(7);
  const std::optional<std::string> path = group(8);

  if (scheme && !host) {
    const std::string lower = platform::asciiLowercase(*scheme);
    if (lower == "file" || lower == "content") host = "*";
  }
  if (scheme) {
    allowList_->emplace_back(scheme, host, port, path);
  } else {
    // An origin without a scheme covers http and https only, as two patterns. Neither scheme has
    // to be recorded below, since schemeIsAllowed admits both in any case.
    allowList_->emplace_back(std::string("http"), host, port, path);
    allowList_->emplace_back(std::string("https"), host, port, path);
  }
  if (permittedSchemes_ && scheme) {
    if (*scheme == "*") {
      // The scheme "*" opens the scheme check for good: later origins find no set to add to. The
      // patterns still decide on host, port and path.
      permittedSchemes_.reset();
    } else {
      permittedSchemes_->insert(platform::asciiLowercase(*scheme));
    }
  }
}

bool RVDAllowList::schemeIsAllowed(std::string_view lowerCaseScheme) const {
  if (isAlwaysAdmitted(lowerCaseScheme)) return true;
  return !permittedSchemes_ || permittedSchemes_->count(std::string(lowerCaseScheme)) != 0;
}

bool RVDAllowList::URLIsAllowed(std::string_view url, bool logFailure) const {
  // Checked before parsing, so with unlimited access even a text that does not parse is allowed.
  if (!allowList_) return true;
  auto parsed = platform::URL::parse(url);
  if (!parsed || parsed->isRelative()) {
    if (logFailure) platform::logLine(errorStringForURL(rvdLoggableText(url)));
    return false;
  }
  return URLIsAllowed(*parsed, url, logFailure);
}

bool RVDAllowList::URLIsAllowed(const platform::URL& url, std::string_view text, bool logFailure) const {
  if (!allowList_) return true;
  const std::string scheme = platform::asciiLowercase(url.scheme());
  if (!schemeIsAllowed(scheme)) {
    if (logFailure) platform::logLine(errorStringForURL(rvdLoggableText(text)));
    return false;
  }
  if (isAlwaysAdmitted(scheme)) {
    // Origins written with the scheme "*" cover the web schemes through
    // this stand-in URL.
    const std::string stand_in = std::string(kRVDDefaultSchemeName) + "://" + url.host() +
                                 platform::percentEncode(url.path(), platform::CharacterSet::urlPathAllowed());
    if (auto standIn = platform::URL::parse(stand_in); standIn && URLIsAllowed(*standIn, stand_in, false)) {
      return true;
    }
  }
  for (const RVDAllowListPattern& pattern : *allowList_) {
    if (pattern.matches(url)) return true;
  }
  if (logFailure) platform::logLine(errorStringForURL(rvdLoggableText(text)));
  return false;
}

std::string RVDAllowList::errorStringForURL(std::string_view url) const {
  std::string line = rejectionFormat_;
  // Only the first "%@" is replaced; a format without one is returned as it stands.
  if (const std::size_t at = line.find("%@"); at != std::string::npos) line.replace(at, 2, url);
  return line;
}

bool RVDAllowList::isIPv4Address(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    ++parts;
    if (part != "*") {
      // At most three digits means at most 999, so the conversion below cannot overflow and its
      // result needs no check. Empty parts, as in "1..2.3" or after a final dot, fail here.
      if (part.empty() || part.size() > 3 ||
          !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
      }
      int value = 0;
      std::from_chars(part.data(), part.data() + part.size(), value);
      if (value > 255) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}
