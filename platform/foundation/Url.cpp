/*
 * Parses, resolves and recomposes URI references, and percent-encodes text against a set of
 * permitted characters. parseReference() cuts a text into fragment, query, scheme, authority and
 * path, in that order, checks the characters and stores the pieces still escaped. resolve()
 * combines those pieces with a base and absoluteString() joins them again, so escapes pass through
 * both as written. Decoding is left to path() and the accessors built on it, while fileURL() fills
 * the fields directly from an encoded file path.
 */
#include "platform/foundation/Url.h"

#include <system_error>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Utf16.h"

namespace platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return hexDigitValue(c) >= 0; }
bool isUnreserved(char c) {
  return isAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
// Leaves out '%', which validComponent() handles before it asks the predicate, and '/', which
// callers add where it is permitted.
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// Every character satisfies `allowed` or starts a well-formed "%XX" escape.
template <class Pred>
bool validComponent(std::string_view s, Pred allowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // The length test comes first to keep both look-aheads in range: "%4" fails it (0 + 2 >= 2),
      // "%41" passes.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // At least three characters means that inner is not empty, so front() below is defined; "[]"
    // is refused here.
    if (host.size() < 3 || host.back() != ']') return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.front() == 'v' || inner.front() == 'V') {
      // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
      std::size_t dot = inner.find('.');
      // Refuses "v." (dot at 1, no version digits) and "v1." (nothing after the dot).
      if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
      for (std::size_t i = 1; i < dot; ++i) {
        if (!isHex(inner[i])) return false;
      }
      for (char c : inner.substr(dot + 1)) {
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
      }
      return true;
    }
    if (inner.find(':') == std::string_view::npos) return false;
    for (char c : inner) {
      if (!isHex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  return validComponent(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Each pass takes one prefix off rest and drops it or moves it to output. For "/a/b/../c", "/a"
  // and "/b" are moved, "/../" shrinks to "/" and removes "/b" again, then "/c" follows, giving
  // "/a/c".
  std::string output;
  auto dropLastSegment = [&output] {
    // The slash goes with its segment. On an empty output nothing happens, so surplus ".." cannot
    // climb above the root: "/../x" becomes "/x".
    auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  std::string in(input);
  std::string_view rest = in;
  std::string scratch;
  while (!rest.empty()) {
    if (rest.starts_with("../")) {
      rest.remove_prefix(3);
    } else if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("/./")) {
      rest.remove_prefix(2);  // leaves the "/"
    } else if (rest == "/.") {
      rest = "/";
    } else if (rest.starts_with("/../")) {
      rest.remove_prefix(3);  // leaves the "/"
      dropLastSegment();
    } else if (rest == "/..") {
      // The remaining "/" is appended by the next pass, so "/a/b/.." ends as "/a/" with its
      // trailing slash.
      rest = "/";
      dropLastSegment();
    } else if (rest == "." || rest == "..") {
      rest = {};
    } else {
      // A leading slash belongs to the segment. Searching from 0 would find that slash, move
      // nothing and loop forever.
      std::size_t end = rest.find('/', rest.front() == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = rest.size();
      output.append(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  return output;
}

}  // namespace

// ---------------------------------------------------------------------------
// Percent-encoding

CharacterSet CharacterSet::allowing(std::string_view asciiCharacters) {
  CharacterSet set;
  for (char c : asciiCharacters) {
    // char may be signed; without the cast a non-ASCII byte could be negative and pass the range
    // test.
    auto u = static_cast<unsigned char>(c);
    if (u < 128) set.allowed_.set(u);
  }
  return set;
}

CharacterSet CharacterSet::urlPathAllowed() {
  return allowing(std::string(kUnreserved) + "!$&'()*+,=:@/");
}

CharacterSet CharacterSet::urlQueryAllowed() {
  return allowing(std::string(kUnreserved) + "!$&'()*+,;=:@/?");
}

CharacterSet CharacterSet::urlFragmentAllowed() { return urlQueryAllowed(); }

CharacterSet CharacterSet::urlQueryValueAllowed() {
  return allowing(std::string(kUnreserved) + "!$'()*,;:@/?");
}

CharacterSet CharacterSet::urlAllowed() {
  return allowing(std::string(kUnreserved) + ":/?#[]@!$&'()*+,;=");
}

bool CharacterSet::contains(char c) const {
  auto u = static_cast<unsigned char>(c);
  // The range test must come first, because bitset::test throws for a position of 128 or more.
  return u < 128 && allowed_.test(u);
}

std::string percentEncode(std::string_view text, const CharacterSet& allowed) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (allowed.contains(c)) {
      out += c;
    } else {
      out += '%';
      // Works byte by byte, so a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
      appendHex(out, &c, 1, HexCase::Upper);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes: "%C3%A9" is valid,
  // "%C3" alone is not.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// URL

bool URL::parseReference(std::string_view text, URL& url) {
  // The pieces are written straight into url, and absent ones are not reset, so it must come in
  // default-constructed. After a failure it may be partly filled; both callers then discard it.
  auto& scheme = url.scheme_;
  auto& hasAuthority = url.hasAuthority_;
  auto& user = url.user_;
  auto& password = url.password_;
  auto& host = url.host_;
  auto& port = url.port_;
  auto& path = url.path_;
  auto& query = url.query_;
  auto& fragment = url.fragment_;
  std::string_view rest = text;

  // Fragment and query first: their text may hold ':' and '/'.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view f = rest.substr(hash + 1);
    if (!validComponent(f, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) {
      return false;
    }
    fragment = std::string(f);
    rest = rest.substr(0, hash);
  }
  // With the fragment already cut off, a '?' inside it is not taken for a query: "a#b?c" has none.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view qs = rest.substr(q + 1);
    if (!validComponent(qs, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) {
      return false;
    }
    query = std::string(qs);
    rest = rest.substr(0, q);
  }

  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ending at the first ':'
  // that comes before any '/'.
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view candidate = rest.substr(0, colon);
    // A candidate that fails leaves rest untouched, and the first-segment check further down
    // decides. "./a:b" is thus a relative path, while "1a:b" is refused.
    bool isScheme = candidate.find('/') == std::string_view::npos && isAlpha(candidate.front());
    for (char c : candidate) {
      if (!isAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') isScheme = false;
    }
    if (isScheme) {
      scheme = std::string(candidate);
      rest = rest.substr(colon + 1);
    }
  }

  if (rest.starts_with("//")) {
    hasAuthority = true;
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);

    // Splits at the last '@'. An earlier one lands in the user info, where a bare '@' is not
    // permitted, so "a@b@c" is refused.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (!validComponent(userinfo,
                          [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
        return false;
      }
      // The first ':' separates the two, so a password may hold more of them: "u:p:q" gives "u"
      // and "p:q".
      if (auto c = userinfo.find(':'); c != std::string_view::npos) {
        user = std::string(userinfo.substr(0, c));
        password = std::string(userinfo.substr(c + 1));
      } else {
        user = std::string(userinfo);
      }
    }
    // The port follows the last ':' that is not inside an IPv6 literal.
    std::size_t hostEnd = authority.size();
    std::size_t searchFrom = 0;
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return false;
      // In "[::1]:80" the bracket closes at 4 and the last ':' is at 5, so 80 is the port. In
      // "[::1]" the last ':' is at 2, before the bracket, and there is no port.
      searchFrom = close;
    }
    if (auto c = authority.rfind(':'); c != std::string_view::npos && c >= searchFrom) {
      std::string_view digits = authority.substr(c + 1);
      // Five digits give at most 99999, so value cannot overflow before the range check.
      if (digits.size() > 5) return false;
      int value = 0;
      for (char d : digits) {
        if (!isAsciiDigit(d)) return false;
        value = value * 10 + (d - '0');
      }
      if (value > 65535) return false;
      // "host:" is accepted with the port left unset, and the colon is not kept.
      if (!digits.empty()) port = value;
      hostEnd = c;
    }
    host = std::string(authority.substr(0, hostEnd));
    // Text between ']' and the port is still part of host here, so "[::1]x:80" fails.
    if (!validHost(host)) return false;
  } else if (scheme.empty()) {
    // A relative path's first segment may not hold ':' (it would read as a
    // scheme).
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return false;
  }

  // After an authority, rest is empty or starts with '/', because the authority ended there.
  if (!validComponent(rest, [](char c) { return isPchar(c) || c == '/'; })) return false;
  path = std::string(rest);
  return true;
}

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  URL url;
  if (!parseReference(text, url)) {
    return std::nullopt;
  }
  return url;
}

URL URL::fileURL(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    auto made = std::filesystem::absolute(path, ec);
    // If the current folder cannot be determined, the path is placed below "/" so that the URL
    // still has an absolute path.
    absolute = ec ? std::filesystem::path("/") / path : made;
  }
  std::string text = absolute.generic_string();
  std::error_code ec;
  if (!text.ends_with('/') && std::filesystem::is_directory(absolute, ec)) text += '/';
  URL url;
  url.scheme_ = "file";
  url.hasAuthority_ = true;
  // '?' and '#' are not in the allowed set, so "/a#b" becomes "/a%23b" and is not read back as a
  // fragment.
  url.path_ = percentEncode(text, CharacterSet::urlPathAllowed());
  return url;
}

URL URL::resolve(const URL& r) const {
  // RFC 3986 section 5.2.2, strict: a reference with a scheme stands alone.
  URL t;
  if (!r.scheme_.empty()) {
    t = r;
    t.path_ = removeDotSegments(r.path_);
    return t;
  }
  if (r.hasAuthority_) {
    t = r;
    t.path_ = removeDotSegments(r.path_);
  } else {
    if (r.path_.empty()) {
      t.path_ = path_;
      t.query_ = r.query_ ? r.query_ : query_;
    } else {
      if (r.path_.front() == '/') {
        t.path_ = removeDotSegments(r.path_);
      } else {
        // Merge (section 5.2.3).
        std::string merged;
        if (hasAuthority_ && path_.empty()) {
          merged = "/" + r.path_;
        } else {
          // Replaces what follows the base's last slash: "/b/c/d" with "../g" merges to
          // "/b/c/../g", which reduces to "/b/g".
          auto slash = path_.rfind('/');
          merged = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + r.path_;
        }
        t.path_ = removeDotSegments(merged);
      }
      t.query_ = r.query_;
    }
    t.hasAuthority_ = hasAuthority_;
    t.user_ = user_;
    t.password_ = password_;
    t.host_ = host_;
    t.port_ = port_;
  }
  // A reference such as "//h/p" also gets here: it brings its own authority but still takes the
  // base's scheme.
  t.scheme_ = scheme_;
  t.fragment_ = r.fragment_;
  return t;
}

std::optional<URL> URL::resolve(std::string_view relative) const {
  URL r;
  if (!parseReference(relative, r)) {
    return std::nullopt;
  }
  return resolve(r);
}

// An escaped slash decodes to a plain '/', so code that must tell segments apart needs
// encodedPath().
std::string URL::path() const { return percentDecode(path_).value_or(std::string()); }

std::string URL::pathExtension() const {
  // Trailing slashes are dropped first, so a folder URL ending in "/x.bundle/" still gives
  // "bundle".
  std::string p = path();
  while (!p.empty() && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  auto dot = last.rfind('.');
  // A name whose only dot comes first, such as ".profile", has no extension.
  if (dot == std::string::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

bool URL::isFileURL() const {
  // Schemes are case-insensitive, but parsing keeps them as written, so "FILE" has to match too.
  return asciiLowercase(scheme_) == "file";
}

std::filesystem::path URL::filePath() const {
  if (!isFileURL()) return {};
  return std::filesystem::path(path());
}

std::string URL::absoluteString() const {
  // RFC 3986 section 5.3.
  std::string out;
  if (!scheme_.empty()) {
    out += scheme_;
    out += ':';
  }
  if (hasAuthority_) {
    out += "//";
    // The password is written only along with a user; the parser never sets one without the other.
    if (user_) {
      out += *user_;
      if (password_) {
        out += ':';
        out += *password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      // Written from the number, so leading zeros are lost: "080" comes back as "80".
      out += std::to_string(*port_);
    }
  } else if (path_.starts_with("//")) {
    // Without an authority such a path would read back as one.
    out += "/.";
  }
  out += path_;
  // Tests presence, not length: "a?" holds an empty query and gets its '?' back, while "a" has
  // none. The fragment works the same way.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

}  // namespace platform
