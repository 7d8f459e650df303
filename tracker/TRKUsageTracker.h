#pragma once
// Usage codes: public tracker operations record a one-character code each;
// every hit carries the codes recorded since the previous hit as "&_u".
// One process-wide sequence, guarded by one lock.

#include <optional>
#include <string>
#include <string_view>

namespace tracker {

class TRKUsageTracker {
 public:
  // Appends the operation's code when the operation is in the code table.
  static void trackAction(std::string_view operation);
  // The instance form writes the same process-wide sequence.
  void track(std::string_view operation) const { trackAction(operation); }
  // Takes the sequence and empties it: "." followed by the codes, or "" when
  // nothing was recorded.
  static std::string getUsageSequence();
  // The code of an operation, none when it is not in the table.
  static std::optional<char> codeForOperation(std::string_view operation);
};

}  // namespace tracker
