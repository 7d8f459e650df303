#pragma once
// The engine's name tables: public names and their short internal forms,
// the error-event codes, and the fixed name lists.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace measurement {

using VAZNameMap = std::map<std::string, std::string, std::less<>>;

// Public event name → internal event name (32 entries).
const VAZNameMap& VAZInternalEventNames();
// Internal event name → public event name ("_cmp" answers "zidediri_campaign").
const VAZNameMap& VAZExternalEventNames();
// The public names an app may log although they have an internal form.
const VAZNameMap& VAZInternalEventNamesByPublicEventNames();
// Public parameter name → internal parameter name (54 entries).
const VAZNameMap& VAZInternalParameterNames();
// Public user property name → internal user property name (10 entries).
const VAZNameMap& VAZInternalUserPropertyNames();
// Error code → its name.
const std::map<std::int64_t, std::string>& VAZErrorEventCodeNames();

bool VAZEventUtilIsValidEcommerceEventName(std::string_view name);
bool VAZEventUtilIsPredefinedEcommerceItemsParam(std::string_view name);
bool VAZEventUtilIsConversionEventName(std::string_view name);

}  // namespace measurement
