#pragma once
// Date and time texts.

#include <string>

namespace platform {

// "yyyy-MM-dd HH:mm:ss" in the process time zone (TZ). Times that the
// calendar cannot represent (NaN, infinities, beyond year 9999) give "".
std::string formatLocalDateTime(double secondsSince1970);

}  // namespace platform
