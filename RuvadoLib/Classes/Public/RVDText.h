#pragma once
// Small text helpers shared by the bridge.

#include <cstddef>
#include <string>
#include <string_view>

// Lower-cased text, as service names and preference keys are compared:
// ASCII directly, other letters through ICU's case mapping.
std::string rvdLowercase(std::string_view text);

// Page-supplied text (service and action names, URLs, refused batches) is
// cut to this many UTF-16 units before it goes into a log line.
inline constexpr std::size_t kRVDLoggedTextLength = 1024;

// The text cut to kRVDLoggedTextLength UTF-16 units plus "[...]" when it is
// longer; whole otherwise.
std::string rvdLoggableText(std::string_view text);
