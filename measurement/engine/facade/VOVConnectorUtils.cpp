/*
 * Answers yes-or-no questions about names from fixed sets. Each list function builds its set on
 * the first call and returns a reference to that one set, so an answer depends on the arguments
 * alone. Names are compared whole and with case, apart from the user property patterns, the "app+"
 * prefix and the leading underscore of a query. An empty event or user property name is refused
 * before a list is read.
 */
#include "measurement/engine/facade/VOVConnectorUtils.h"

#include <regex>
#include <vector>

namespace measurement {
namespace {

// Names has a transparent comparator, so find takes the string_view as it is and no std::string is
// built.
bool contains(const VOVConnectorUtils::Names& names, std::string_view name) { return names.find(name) != names.end(); }

}  // namespace

const VOVConnectorUtils::Names& VOVConnectorUtils::allowedListenerOrigins() {
  static const Names names{"fiam", "crash", "clx"};
  return names;
}

const VOVConnectorUtils::Names& VOVConnectorUtils::blocklistedOrigins() {
  static const Names names{"auto", "app", "am"};
  return names;
}

const VOVConnectorUtils::Names& VOVConnectorUtils::blocklistedEventNames() {
  static const Names names{"_e", "_f", "_iap", "_s", "_au"};
  return names;
}

const VOVConnectorUtils::Names& VOVConnectorUtils::blocklistedParameters() {
  static const Names names{"_r", "_dbg"};
  return names;
}

const VOVConnectorUtils::Names& VOVConnectorUtils::blocklistedUserProperties() {
  static const Names names{"_fot", "_ln", "_id", "_fi", "_lte", "_sid", "_sno"};
  return names;
}

const VOVConnectorUtils::Names& VOVConnectorUtils::blocklistedUserPropertyPatterns() {
  static const Names names{"^_ltv_[A-Z]{3}$", "^_cc[1-5]{1}$"};
  return names;
}

const VOVConnectorUtils::Names& VOVConnectorUtils::hiddenEventNames() {
  static const Names names{"_xa",       "_xu",          "_aq",          "_aa",        "_ai",
                           "_ac",       "campaign_details", "_iapx",    "_ug",        "_exp_set",
                           "_exp_clear", "_exp_activate", "_exp_timeout", "_exp_expire"};
  return names;
}

bool VOVConnectorUtils::isOriginAllowed(std::string_view origin) { return !contains(blocklistedOrigins(), origin); }

bool VOVConnectorUtils::isAppOrigin(std::string_view origin) {
  return origin == "app" || origin.substr(0, 4) == "app+";
}

bool VOVConnectorUtils::isListenerOriginAllowed(std::string_view origin) {
  return contains(allowedListenerOrigins(), origin);
}

bool VOVConnectorUtils::isEventNameAllowedForListeners(std::string_view name) {
  return !contains(hiddenEventNames(), name);
}

bool VOVConnectorUtils::shouldLogEventWithName(std::string_view name,
                                               const std::optional<platform::Dictionary>& parameters) {
  if (name.empty() || contains(blocklistedEventNames(), name)) return false;
  // Without parameters the name alone decides; with them, one "_r" or "_dbg" key refuses the event
  // whatever its value.
  if (!parameters) return true;
  for (const std::string& key : blocklistedParameters()) {
    if (parameters->find(key) != parameters->end()) return false;
  }
  return true;
}

bool VOVConnectorUtils::isUserPropertyAllowed(std::string_view name, std::string_view origin) {
  if (name.empty()) return false;
  // "_ln" is also in the blocklist, so this test has to come first: after it, "zcm" and "fiam"
  // would be refused too.
  if (name == "_ln") return origin == "zcm" || origin == "fiam";
  if (contains(blocklistedUserProperties(), name)) return false;
  // Compiled once, on the first name that gets this far, since building a regex is costly.
  // "_ltv_USD" and "_cc3" match and are refused; "_ltv_usd" and "_cc6" do not match.
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> compiled;
    for (const std::string& pattern : blocklistedUserPropertyPatterns()) compiled.emplace_back(pattern);
    return compiled;
  }();
  const std::string text(name);
  for (const std::regex& pattern : patterns) {
    if (std::regex_search(text, pattern)) return false;
  }
  return true;
}

bool VOVConnectorUtils::isUserPropertyAllowedForQuery(std::string_view name) {
  if (name.empty()) return false;
  // "_fot" may be read although isUserPropertyAllowed refuses to have it set. The front() below
  // relies on the empty test above.
  if (name == "_fot") return true;
  return name.front() != '_';
}

}  // namespace measurement
