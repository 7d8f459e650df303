#pragma once
// A one-shot signal that a caller waits for with a time limit, for the
// operations that answer synchronously with work done on another queue.
//
// On the main thread the wait keeps the main queue running, so work that
// itself needs the main thread (a block posted there, a queue serviced from
// it) still gets done while the caller waits, and the wait ends as soon as
// the signal comes instead of at its limit. Elsewhere it is a plain timed
// wait. Copies share one signal, so a copy may travel in the awaited block
// and outlive an abandoned wait.

#include <memory>

namespace measurement {

class VAZBoundedWait {
 public:
  VAZBoundedWait();

  void signal() const;
  // True when signalled within `seconds`.
  bool waitForSeconds(double seconds) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace measurement
