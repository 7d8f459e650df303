#pragma once
// The events of one handled event: the one handed in, the one being edited
// and the ones rules created.

#include <vector>

#include "measurement/script/VAZPEvent.h"

namespace measurement {

class VAZPEventContext {
 public:
  VAZPEventContext() = default;
  explicit VAZPEventContext(VAZPEvent event) { setInputEvent(std::move(event)); }

  // Starts an event: the output becomes a copy, created events are dropped.
  void setInputEvent(VAZPEvent event);
  const VAZPEvent& inputEvent() const { return input_; }
  const VAZPEvent& outputEvent() const { return output_; }
  VAZPEvent& outputEvent() { return output_; }
  void setOutputEvent(VAZPEvent event) { output_ = std::move(event); }

  // Appends a created event; parameters are normalised against the input
  // event's parameters of the same names.
  void logEventWithName(std::string name, double timestamp, const platform::Dictionary& parameters);
  const std::vector<VAZPEvent>& eventsToLog() const { return logged_; }

 private:
  std::vector<VAZPEvent> logged_;
  VAZPEvent input_;
  VAZPEvent output_;
};

}  // namespace measurement
