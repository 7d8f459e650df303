// Batches of calls the page sends over the bridge: any text through the real
// command queue to a test plugin. Whatever a batch holds, the queue must
// still run the batch after it.

#include "RuvadoLib/tests/support/BridgeFixture.h"
#include "fuzz/FuzzTarget.h"

using namespace ruvado_test;

RUVADO_FUZZ_TARGET(bridge_batch) {
  static RVDPluginFactory factory;
  static const bool registered = (factory.registerClass<EchoPlugin>("EchoPlugin"), true);
  (void)registered;
  // A clock that stands still: every batch runs to its end in one turn.
  auto host = TestHost::make(factory, std::make_shared<platform::dispatch::FakeClock>());
  host->registry->setPluginsMap({{"echo", "EchoPlugin"}});
  static const std::string kProbe = "fuzz-probe-7f3a";
  bool probed = false;
  echo(host)->onCall = [&](const RVDInvokedUrlCommand& command) {
    if (command.callbackId() == kProbe) probed = true;
  };
  host->queue->enqueueCommandBatch(std::string(ruvado_fuzz::text(data, size)));
  host->queue->enqueueCommandBatch(R"([[")" + kProbe + R"(","Echo","noAnswer",[]]])");
  host->queue->executePending();
  platform::dispatch::runUntil([&] { return probed; }, 30);
  platform::dispatch::runUntilIdle();
  ruvado_fuzz::check(probed, "the queue runs the batch after any batch");
  echo(host)->onCall = nullptr;
  host->queue->dispose();
  return 0;
}
