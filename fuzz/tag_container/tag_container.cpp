// Tag-manager containers as downloads or bundle files bring them: what
// passes the container check is loaded into the runtime with the shipped
// runtime script, and two events are emitted through it; the hits it queues
// are stored as they would be.

#include "fuzz/FuzzTarget.h"
#include "zizerovuvu/TAGContainerFormat.h"
#include "zizerovuvu/TAGRuntime.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;

RUVADO_FUZZ_TARGET(tag_container) {
  static const std::string script =
      TAGRuntime::runtimeScript(platform::Bundle(RUVADO_SOURCE_DIR "/app/bundle")).value_or("");
  ruvado_fuzz::check(!script.empty(), "the runtime script ships in the bundle");
  const std::string text(ruvado_fuzz::text(data, size));
  if (!TAGContainerFormat::parse(text)) return 0;
  fixtures::Harness h;
  auto store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
  auto scheduler = TAGDispatchScheduler::create(h.queue, store, h.environment);
  h.queue->runUntilIdle();
  {
    TAGRuntime runtime("GTM-FUZZ", text, store, scheduler, h.environment, script);
    (void)runtime.evaluateEvent(TAGPendingEvent("purchase", "app+tagm",
                                                platform::Dictionary{{"value", platform::Value(2.5)},
                                                                     {"currency", platform::Value("EUR")},
                                                                     {"items", platform::Value(3)}},
                                                1700000000.5, true));
    (void)runtime.evaluateEvent(TAGPendingEvent("screen_view", "app", std::nullopt, 1700000001, false));
    h.queue->runUntilIdle();
  }
  (void)fixtures::storedHits(h, *store);
  return 0;
}
