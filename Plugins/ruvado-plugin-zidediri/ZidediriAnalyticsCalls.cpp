/*
 * Fills the plugin's table of analytics operations with the measurement engine's static functions,
 * so callers of the table reach the real engine.
 */
#include "Plugins/ruvado-plugin-zidediri/ZidediriAnalyticsCalls.h"

#include "measurement/engine/facade/VOVAnalytics.h"

ZidediriAnalyticsCalls ZidediriAnalyticsCalls::engine() {
  using measurement::VOVAnalytics;
  // Filled by position: the order must follow the struct's fields. The last two take the same
  // argument type, so swapping them would still compile.
  return ZidediriAnalyticsCalls{
      &VOVAnalytics::logEventWithName,
      &VOVAnalytics::setUserID,
      &VOVAnalytics::setUserPropertyString,
      &VOVAnalytics::setAnalyticsCollectionEnabled,
      &VOVAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress,
      &VOVAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber,
  };
}
