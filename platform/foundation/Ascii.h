#pragma once
// ASCII case folding for names the system compares without regard to case
// (schemes, header names, keys, extensions). Only A-Z change; every other
// byte, UTF-8 sequences included, is kept as it is, whatever the process
// locale (std::tolower would follow it, and a Turkish or Latin-1 locale
// changes more than ASCII). Digits likewise are 0-9 only.

#include <string>
#include <string_view>

namespace platform {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

inline std::string asciiUppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

constexpr bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
