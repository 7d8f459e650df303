#pragma once
// Small text helpers shared by the bridge.

#include <string>
#include <string_view>

// Lower-cased text, as service names and preference keys are compared:
// ASCII directly, other letters through ICU's case mapping.
std::string rvdLowercase(std::string_view text);
