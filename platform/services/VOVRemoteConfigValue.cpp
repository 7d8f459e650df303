/*
 * Numbers and booleans are parsed from the kept text on each call, so nothing parsed is stored.
 */
#include "platform/services/VOVRemoteConfigValue.h"

#include "platform/foundation/Value.h"

namespace services {

double VOVRemoteConfigValue::numberValue() const { return platform::reading::doubleValue(text_); }

bool VOVRemoteConfigValue::boolValue() const { return platform::reading::boolValue(text_); }

}  // namespace services
