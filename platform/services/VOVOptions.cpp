/*
 * Turns a property list file or an already read dictionary into a VOVOptions value. The file route
 * checks that the root is a dictionary and then joins the dictionary route, so both give the same
 * result for the same content. Only an unreadable file or a wrong root fails the load. A missing
 * or wrongly typed entry leaves its text field empty or its flag unset.
 */
#include "platform/services/VOVOptions.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace services {

VOVOptions::VOVOptions(std::string appID, std::string senderID)
    : vevuzoAppID(std::move(appID)), gcmSenderID(std::move(senderID)) {}

namespace {

std::string stringAt(const platform::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.isString()) return {};
  return *it->second.asString();
}

// Keeps "not given" apart from false. Text counts as true only when it is exactly "true", so "YES"
// or "1" written as a string yields false, not nullopt.
std::optional<bool> flagAt(const platform::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (it->second.isBool() || it->second.isNumber()) return it->second.boolValue();
  if (it->second.isString()) return *it->second.asString() == "true";
  return std::nullopt;
}

}  // namespace

VOVOptions VOVOptions::fromDictionary(const platform::Dictionary& d) {
  VOVOptions o;
  o.vevuzoAppID = stringAt(d, "VEVUZO_APP_ID");
  o.gcmSenderID = stringAt(d, "GCM_SENDER_ID");
  o.apiKey = stringAt(d, "API_KEY");
  o.clientID = stringAt(d, "CLIENT_ID");
  o.projectID = stringAt(d, "PROJECT_ID");
  o.bundleID = stringAt(d, "BUNDLE_ID");
  o.storageBucket = stringAt(d, "STORAGE_BUCKET");
  o.databaseURL = stringAt(d, "DATABASE_URL");
  o.analyticsCollectionEnabled = flagAt(d, "ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED");
  // Absent becomes false here, while the enabled flag above stays absent so that its accessor can
  // apply its own default of true.
  o.isAnalyticsCollectionDeactivated =
      flagAt(d, "ZIDEDIRI_ANALYTICS_COLLECTION_DEACTIVATED").value_or(false);
  o.dictionary = d;
  return o;
}

std::optional<VOVOptions> VOVOptions::initWithContentsOfFile(const std::filesystem::path& path) {
  auto read = platform::plist::readFile(path);
  if (!read) {
    platform::logf("[Zidediri] Could not read options from %s: %s", path.c_str(),
                   read.error().description.c_str());
    return std::nullopt;
  }
  const auto* dict = read.value().asDictionary();
  if (!dict) {
    platform::logf("[Zidediri] Options file %s is not a dictionary", path.c_str());
    return std::nullopt;
  }
  return fromDictionary(*dict);
}

}  // namespace services
