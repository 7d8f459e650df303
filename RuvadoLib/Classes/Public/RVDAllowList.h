#pragma once
// Lists of URL origins ("https://*.example.com/*", "tel:*", "*") and the
// question whether a URL is covered by one of them.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class URL;
}

inline constexpr const char* kRVDDefaultAllowListRejectionString = "ERROR allowList rejection: url='%@'";
inline constexpr const char* kRVDDefaultSchemeName = "rvd-default-scheme";

// One compiled origin: each part absent matches any value.
class RVDAllowListPattern {
 public:
  // The regular expression text for one part: metacharacters escaped, "*"
  // becoming ".*" when wildcards are allowed (a trailing "/*" also matches
  // nothing at all), anchored at the end.
  static std::string regexFromPattern(std::string_view pattern, bool allowWildcards);

  RVDAllowListPattern(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                      const std::optional<std::string>& port, const std::optional<std::string>& path);

  bool matches(const platform::URL& url) const;

  bool matchesAnyScheme() const { return !scheme_; }
  bool matchesAnyHost() const { return !host_; }
  bool matchesAnyPort() const { return !port_; }
  bool matchesAnyPath() const { return !path_; }

 private:
  // The parts are matched by hand, in linear stack, with exactly the
  // meaning of the expressions regexFromPattern describes: a URL's path
  // comes from the page and may be very long.
  std::optional<std::string> scheme_;   // compared without regard to case
  std::optional<std::string> host_;     // idem
  bool hostSubdomains_ = false;         // "*.": the host or any subdomain of it
  std::optional<long long> port_;
  std::optional<std::string> path_;     // "*" matches any text
  bool pathTrailingOptional_ = false;   // a trailing "/*" also matches nothing
};

class RVDAllowList {
 public:
  explicit RVDAllowList(const std::vector<std::string>& origins);

  // An origin that is not of the origin form is dropped.
  void addAllowListEntry(std::string_view origin);
  // http, https, ftp and ftps always; others when an origin named them.
  bool schemeIsAllowed(std::string_view lowerCaseScheme) const;
  // A URL text that does not parse is not allowed.
  bool URLIsAllowed(std::string_view url, bool logFailure = true) const;
  std::string errorStringForURL(std::string_view url) const;

  static bool isIPv4Address(std::string_view text);

  // nullopt: every URL is allowed (the origin "*").
  const std::optional<std::vector<RVDAllowListPattern>>& allowList() const { return allowList_; }
  // nullopt: every scheme is permitted.
  const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }
  // The rejection line; "%@" stands for the URL.
  const std::string& allowListRejectionFormatString() const { return rejectionFormat_; }
  void setAllowListRejectionFormatString(std::string format) { rejectionFormat_ = std::move(format); }

 private:
  bool URLIsAllowed(const platform::URL& url, std::string_view text, bool logFailure) const;

  std::optional<std::vector<RVDAllowListPattern>> allowList_{std::in_place};
  std::optional<std::set<std::string>> permittedSchemes_{std::in_place};
  std::string rejectionFormat_ = kRVDDefaultAllowListRejectionString;
};
