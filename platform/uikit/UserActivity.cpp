/*
 * Converts an activity to a dictionary and back. Writing leaves out an absent URL; reading insists
 * on a string type but drops an optional entry of the wrong kind, so one bad field doesn't lose
 * the activity.
 */
#include "platform/uikit/UserActivity.h"

namespace platform::uikit {

Value UserActivity::dictionaryRepresentation() const {
  Dictionary out{{"activityType", Value(activityType)}, {"userInfo", Value(userInfo)}};
  if (webpageURL) out.emplace("webpageURL", Value(*webpageURL));
  return Value(std::move(out));
}

std::optional<UserActivity> UserActivity::fromDictionaryRepresentation(const Value& value) {
  const Dictionary* dictionary = value.asDictionary();
  if (!dictionary) return std::nullopt;
  auto type = dictionary->find("activityType");
  // An empty type string still passes; only a missing or non-string one is refused.
  if (type == dictionary->end() || !type->second.isString()) return std::nullopt;
  UserActivity activity;
  activity.activityType = *type->second.asString();
  if (auto url = dictionary->find("webpageURL"); url != dictionary->end() && url->second.isString()) {
    activity.webpageURL = *url->second.asString();
  }
  if (auto info = dictionary->find("userInfo"); info != dictionary->end() && info->second.isDictionary()) {
    activity.userInfo = *info->second.asDictionary();
  }
  return activity;
}

}  // namespace platform::uikit
