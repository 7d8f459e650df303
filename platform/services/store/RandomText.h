#pragma once
// Random identifiers and codes for the local services, drawn from the
// system's secure generator with every character of the alphabet equally
// likely.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace services {

inline constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `count` characters of the alphabet (at most 256 characters long);
// nothing when the random source fails.
std::optional<std::string> randomText(std::size_t count, std::string_view alphabet = kAlphanumerics);

// A number uniform in [0, bound) (bound at least 1); nothing when the
// random source fails.
std::optional<std::uint32_t> uniformRandom(std::uint32_t bound);

}  // namespace services
