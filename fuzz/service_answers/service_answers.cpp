// What the service host answers remote-config fetches and function calls:
// the first byte picks the service, the second the HTTP status, the rest is
// the body. A remote-config answer is fetched, activated and read back key
// by key (and stays stored for the next input's instance to load); a
// function answer becomes the call's result or error.

#include "fuzz/FuzzTarget.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/services/VOVFunctions.h"
#include "platform/services/VOVRemoteConfig.h"
#include "platform/services/tests/support/ServicesTestSupport.h"

using namespace services;

namespace {

constexpr int kStatuses[] = {200, 200, 200, 200, 201, 204, 304, 400, 401, 403, 404, 409, 429, 500, 503, 999};

void remoteConfig(services::testing::ServiceFixture& fixture,
                  const std::shared_ptr<platform::network::ScriptedHttpClient>& http) {
  auto config = std::make_shared<VOVRemoteConfig>(fixture.context("ZidediriRemoteConfig", http));
  bool done = false;
  config->fetchWithExpirationDuration(0, [&](VOVRemoteConfigFetchStatus, std::optional<platform::Error>) {
    done = true;
  });
  fixture.queue->runUntilIdle();
  config->activateWithCompletion([](bool, std::optional<platform::Error>) {});
  fixture.queue->runUntilIdle();
  ruvado_fuzz::check(done, "a fetch answers");
  for (auto source : {VOVRemoteConfigSourceRemote, VOVRemoteConfigSourceDefault}) {
    for (const std::string& key : config->allKeysFromSource(source)) {
      const VOVRemoteConfigValue value = config->configValueForKey(key);
      (void)value.numberValue();
      (void)value.boolValue();
    }
  }
  (void)config->lastFetchStatus();
}

void function(services::testing::ServiceFixture& fixture,
              const std::shared_ptr<platform::network::ScriptedHttpClient>& http) {
  VOVFunctions functions(fixture.context("ZidediriFunctions", http));
  bool done = false;
  functions.HTTPSCallableWithName("fuzz")->callWithObject(
      platform::Value(platform::Dictionary{{"a", platform::Value(1)}}),
      [&](std::optional<VOVHTTPSCallableResult> result, std::optional<platform::Error> error) {
        done = true;
        ruvado_fuzz::check(result.has_value() != error.has_value(), "a call answers a result or an error");
      });
  fixture.queue->runUntilIdle();
  ruvado_fuzz::check(done, "a call answers");
}

}  // namespace

RUVADO_FUZZ_TARGET(service_answers) {
  static services::testing::ServiceFixture fixture;
  if (size < 2) return 0;
  auto http = std::make_shared<platform::network::ScriptedHttpClient>();
  platform::network::ScriptedHttpClient::Answer answer;
  answer.status = kStatuses[data[1] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
  answer.body = platform::Data(data + 2, data + size);
  http->enqueue(answer);
  if (data[0] % 2 == 0) {
    remoteConfig(fixture, http);
  } else {
    function(fixture, http);
  }
  // The timeouts of this input's request fire (as no-ops) before the next.
  fixture.queue->advance(3600);
  return 0;
}
