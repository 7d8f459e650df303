#pragma once
// URLs (RFC 3986 references) and percent-encoding.

#include <bitset>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The ASCII characters that percent-encoding leaves as they are; every other
// byte (all of non-ASCII UTF-8 included) becomes "%XX" with upper-case hex.
class CharacterSet {
 public:
  // Characters that may stand unescaped in a URL path: unreserved,
  // sub-delims except ";" (a parameter separator to older servers), ":", "@"
  // and "/".
  static CharacterSet urlPathAllowed();
  // In a query: unreserved, sub-delims, ":", "@", "/" and "?"
  // ("&", "=" and "+" stay unescaped).
  static CharacterSet urlQueryAllowed();
  // In a fragment: the same characters as a query.
  static CharacterSet urlFragmentAllowed();
  // In one value of a key=value query: the query set without "&", "=", "+"
  // (so the value cannot break the pair structure).
  static CharacterSet urlQueryValueAllowed();
  // Any character that may stand somewhere in a URL: unreserved,
  // gen-delims and sub-delims, but not "%" (so text that is already escaped
  // is escaped again). For making a whole URL text of free text, such as a
  // telephone number with blanks.
  static CharacterSet urlAllowed();
  // Exactly the given ASCII characters (non-ASCII bytes are ignored).
  static CharacterSet allowing(std::string_view asciiCharacters);

  bool contains(char c) const;

 private:
  std::bitset<128> allowed_;
};

std::string percentEncode(std::string_view text, const CharacterSet& allowed);
// Decodes every "%XX"; nullopt for a malformed escape ("%", "%4", "%zz") or
// when the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// A parsed URI reference. Components keep their text as written (still
// percent-encoded) unless an accessor says otherwise.
class URL {
 public:
  // Absolute URLs and relative references. Fails (nullopt) on an empty text,
  // a character that may not stand in a URL (space, non-ASCII, '<', '"' ...),
  // a malformed percent escape, a malformed host or a port above 65535.
  static std::optional<URL> parse(std::string_view text);
  // file:// URL of an absolute path (relative paths are made absolute
  // against the current directory), the path percent-encoded. An existing
  // directory gets a trailing "/", so that references resolve inside it.
  static URL fileURL(const std::filesystem::path& path);

  // RFC 3986 section 5 reference resolution against this URL as the base.
  URL resolve(const URL& relative) const;
  // The same for a reference in text; nullopt when it does not parse (the
  // empty reference is allowed and means this URL without its fragment).
  std::optional<URL> resolve(std::string_view relative) const;

  const std::string& scheme() const { return scheme_; }  // "" for a relative reference
  bool hasAuthority() const { return hasAuthority_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::string& host() const { return host_; }  // brackets of an IPv6 literal kept
  std::optional<int> port() const { return port_; }
  const std::string& encodedPath() const { return path_; }
  // The path percent-decoded ("" when it does not decode).
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The extension of the last path segment without the dot ("" for none).
  std::string pathExtension() const;

  bool isRelative() const { return scheme_.empty(); }
  bool isFileURL() const;
  // The decoded path of a file URL; empty for any other URL.
  std::filesystem::path filePath() const;

  // The reference recomposed as text (RFC 3986 section 5.3).
  std::string absoluteString() const;

  friend bool operator==(const URL&, const URL&) = default;

 private:
  // Parses a URI reference into `out`; the empty text is the empty
  // relative reference.
  static bool parseReference(std::string_view text, URL& out);

  std::string scheme_;
  bool hasAuthority_ = false;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform
