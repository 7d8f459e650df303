#pragma once
// The analytics operations the plugin calls, as a table of functions. The
// plugin calls the engine's facade through it; a test puts recorders in
// its place to see which operation received which values.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

struct ZidediriAnalyticsCalls {
  std::function<void(const std::string& name, const std::optional<platform::Dictionary>& parameters)> logEventWithName;
  std::function<void(const std::optional<platform::Value>& userID)> setUserID;
  std::function<void(const std::optional<platform::Value>& value, const std::string& name)> setUserPropertyString;
  std::function<void(bool enabled)> setAnalyticsCollectionEnabled;
  std::function<void(const std::optional<std::string>& email)> initiateOnDeviceConversionMeasurementWithEmailAddress;
  std::function<void(const std::optional<std::string>& phone)> initiateOnDeviceConversionMeasurementWithPhoneNumber;

  // The measurement engine's facade.
  static ZidediriAnalyticsCalls engine();
};
