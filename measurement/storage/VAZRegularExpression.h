#pragma once
// Regular expressions from the server on ICU, with a time limit and a limit
// on the backtracking stack: a pattern that would backtrack without end
// stops with an error instead of hanging the queue it runs on or exhausting
// its memory. Shared by the event-editing scripts and the audience filters.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/foundation/Error.h"

struct URegularExpression;

namespace measurement {

inline constexpr const char* VAZRegularExpressionErrorDomain = "ruvado.measurement.regex";

class VAZRegularExpression {
 public:
  // Units of ICU's match clock (each some ten thousand match steps); the
  // default stops a runaway match after a fifth of a second or so.
  static constexpr int kTimeLimit = 1000;
  static constexpr int kStackLimitBytes = 1 << 20;

  // The compiled pattern, or the engine's error in the given domain (the
  // errors of later matches use the same domain).
  static platform::Result<VAZRegularExpression> compile(std::u16string_view pattern, bool caseInsensitive = false,
                                                        const char* errorDomain = VAZRegularExpressionErrorDomain,
                                                        int timeLimit = kTimeLimit);
  VAZRegularExpression(VAZRegularExpression&& other) noexcept
      : regex_(std::exchange(other.regex_, nullptr)), errorDomain_(other.errorDomain_) {}
  VAZRegularExpression& operator=(VAZRegularExpression&&) = delete;
  VAZRegularExpression(const VAZRegularExpression&) = delete;
  VAZRegularExpression& operator=(const VAZRegularExpression&) = delete;
  ~VAZRegularExpression();

  // The first match (offset, length) in the text, nullopt when none, or the
  // engine's error (a time-out or stack overflow among them). The expression
  // keeps no reference to the text after the call.
  platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> firstMatch(std::u16string_view text);

 private:
  VAZRegularExpression(URegularExpression* regex, const char* errorDomain)
      : regex_(regex), errorDomain_(errorDomain) {}
  URegularExpression* regex_;
  const char* errorDomain_;
};

}  // namespace measurement
