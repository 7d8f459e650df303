#pragma once
// The options of a Zidediri app: identifiers and switches read from the
// service configuration file ("ZaruroVuvivez-Udev.plist") or set by code.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace services {

class VOVOptions {
 public:
  VOVOptions() = default;
  VOVOptions(std::string vevuzoAppID, std::string gcmSenderID);

  // Reads a property list; nothing when the file is missing, unreadable or
  // not a dictionary (logged).
  static std::optional<VOVOptions> initWithContentsOfFile(const std::filesystem::path& path);
  // The same from an already read dictionary.
  static VOVOptions fromDictionary(const platform::Dictionary& dictionary);

  std::string vevuzoAppID;   // "VEVUZO_APP_ID"
  std::string gcmSenderID;   // "GCM_SENDER_ID"
  std::string apiKey;        // "API_KEY"
  std::string clientID;      // "CLIENT_ID"
  std::string projectID;     // "PROJECT_ID"
  std::string bundleID;      // "BUNDLE_ID"
  std::string storageBucket; // "STORAGE_BUCKET"
  std::string databaseURL;   // "DATABASE_URL"

  // "ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED": absent unless the file says.
  std::optional<bool> analyticsCollectionEnabled;
  // "ZIDEDIRI_ANALYTICS_COLLECTION_DEACTIVATED"
  bool isAnalyticsCollectionDeactivated = false;

  // Enabled unless the file switched it off.
  bool isAnalyticsCollectionEnabled() const { return analyticsCollectionEnabled.value_or(true); }

  // Everything the file held, for libraries that read keys of their own.
  platform::Dictionary dictionary;
};

}  // namespace services
