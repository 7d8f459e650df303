#pragma once
// An activity the application is asked to continue: a universal link the
// user followed in a browser arrives as a browsing-web activity with the
// page's URL.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform::uikit {

// The activity type of a web page handed to the application.
inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

struct UserActivity {
  std::string activityType;
  std::optional<std::string> webpageURL;  // absent for activities that are not web pages
  Dictionary userInfo;

  // The activity as a dictionary ("activityType", "webpageURL" when present,
  // "userInfo"), the form it takes inside launch options.
  Value dictionaryRepresentation() const;
  // nullopt unless the value is a dictionary with a string "activityType";
  // a "webpageURL" that is not a string is ignored.
  static std::optional<UserActivity> fromDictionaryRepresentation(const Value& value);
};

}  // namespace platform::uikit
