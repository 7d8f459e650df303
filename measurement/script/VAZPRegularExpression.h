#pragma once
// Regular expressions of the string methods, on ICU, with a time limit and a
// limit on the backtracking stack: a pattern from the server cannot hang the
// queue the script runs on or exhaust its memory.

#include <unicode/uregex.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/foundation/Error.h"

namespace measurement {

class VAZPRegularExpression {
 public:
  // Units of ICU's match clock (each some ten thousand match steps).
  static constexpr int kTimeLimit = 1000;
  static constexpr int kStackLimitBytes = 1 << 20;

  // The compiled pattern, or the engine's error.
  static platform::Result<VAZPRegularExpression> compile(std::u16string_view pattern);
  VAZPRegularExpression(VAZPRegularExpression&& other) noexcept : regex_(std::exchange(other.regex_, nullptr)) {}
  VAZPRegularExpression& operator=(VAZPRegularExpression&&) = delete;
  ~VAZPRegularExpression();

  // The first match (offset, length) in the text, nullopt when none, or the
  // engine's error (a time-out or stack overflow among them).
  platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> firstMatch(std::u16string_view text);

 private:
  explicit VAZPRegularExpression(URegularExpression* regex) : regex_(regex) {}
  URegularExpression* regex_;
};

}  // namespace measurement
