#pragma once
// An attribution-token source that answers from a script: each call takes
// the next scripted answer (a token or an error); once the script is used
// up the last answer repeats. With nothing scripted it fails.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/adservices/Attribution.h"

namespace platform::adservices {

class ScriptedAttribution : public Attribution {
 public:
  void scriptToken(std::string token);
  void scriptError(Error error);

  Result<std::string> attributionTokenWithError() override;
  std::size_t requestCount() const;

 private:
  using Answer = std::variant<std::string, Error>;
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::optional<Answer> last_;
  std::size_t requests_ = 0;
};

}  // namespace platform::adservices
