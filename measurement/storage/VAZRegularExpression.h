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
      : regex_(std::exchange(other.regex_, nullptr)), errorDomain_(other.errorDomain_), timeLimit_(other.timeLimit_) {}
  VAZRegularExpression& operator=(VAZRegularExpression&&) = delete;
  VAZRegularExpression(const VAZRegularExpression&) = delete;
  VAZRegularExpression& operator=(const VAZRegularExpression&) = delete;
  ~VAZRegularExpression();

  // The first match (offset, length) in the text, nullopt when none, or the
  // engine's error (a time-out or stack overflow among them). The expression
  // keeps no reference to the text after the call.
  platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> firstMatch(std::u16string_view text);
  // The same within a budget of match time shared with other calls: at most
  // `timeLeft` units (and never more than the compiled limit); none left
  // times out at once. `timeUsed` gets the units this call took, which the
  // caller takes off its budget.
  platform::Result<std::optional<std::pair<std::size_t, std::size_t>>> firstMatch(std::u16string_view text,
                                                                                  int timeLeft, int& timeUsed);

 private:
  VAZRegularExpression(URegularExpression* regex, const char* errorDomain, int timeLimit)
      : regex_(regex), errorDomain_(errorDomain), timeLimit_(timeLimit) {}
  URegularExpression* regex_;
  const char* errorDomain_;
  int timeLimit_;
};

}  // namespace measurement
