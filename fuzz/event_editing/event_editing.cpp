// Event-editing programs from the server: any bytes decoded as a program,
// loaded, and run on two events (the runtime's instruction budget bounds
// each run).

#include "fuzz/FuzzTarget.h"
#include "measurement/script/VAZPEventEditing.h"

using namespace measurement;

RUVADO_FUZZ_TARGET(event_editing) {
  auto program = VAZPBProgram::initWithBuffer(data, size);
  if (!program) return 0;
  VAZPEventEditing editing;
  std::optional<platform::Error> error;
  if (!editing.loadProgram(*program, error)) return 0;
  const VAZPEvent purchase("purchase", 1000.5,
                           platform::Dictionary{{"count", platform::Value(3)},
                                                {"price", platform::Value(1.5)},
                                                {"label", platform::Value("x")},
                                                {"_c", platform::Value(1)}});
  for (const VAZPEvent& event : {purchase, VAZPEvent("", 0, {})}) {
    error.reset();
    if (editing.handleEvent(event, error)) {
      (void)editing.hasEdits();
      (void)editing.hasCreatedEvents();
      (void)editing.eventContext().outputEvent().parameters().size();
    }
  }
  return 0;
}
