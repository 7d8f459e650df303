// Outside input cut short or mangled: container documents and preview links
// are refused or read without a crash, and a container that passes the check
// runs in the runtime without a crash whatever its parts hold.

#include <gtest/gtest.h>

#include "platform/foundation/Files.h"
#include "platform/testing/LogCapture.h"
#include "zizerovuvu/TAGContainerFormat.h"
#include "zizerovuvu/TAGContainerLoader.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/TAGRuntime.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;

namespace {

// The demo document comes from the app bundle directory that the build defines as a macro, so the
// cuts are made in a complete container and not in a small sample.
std::string demoContainer() {
  return *platform::readFile(std::string(RUVADO_APP_BUNDLE_DIR) + "/container/TAGM-DEMO.json");
}

}  // namespace

TEST(TruncationTest, EveryCutOfAContainerIsRefusedOrWhole) {
  const std::string whole = demoContainer();
  // Without this check, a demo document that never parsed would let the loop pass, as every cut
  // would be refused.
  ASSERT_TRUE(TAGContainerFormat::parse(whole));
  std::size_t accepted = 0;
  for (std::size_t length = 0; length < whole.size(); ++length) {
    // The reason is new for each length, so text left by an earlier refusal cannot satisfy the
    // check below.
    std::string reason;
    if (TAGContainerFormat::parse(whole.substr(0, length), &reason)) {
      ++accepted;
    } else {
      EXPECT_FALSE(reason.empty()) << length;
    }
  }
  // Only the whole document minus trailing white space parses.
  EXPECT_LE(accepted, 2u);
}

TEST(TruncationTest, ContainerShapesThatAreNotContainers) {
  // Together these show that tags must be an array of dictionaries whose type is a string, and
  // that variables and triggers, when given, must be dictionaries. The last entry is cut before
  // its closing brace.
  const char* refused[] = {
      "", "null", "[]", "\"tags\"", "{}", R"({"tags": {}})", R"({"tags": [1]})", R"({"tags": [{}]})",
      R"({"tags": [{"type": 5}]})", R"({"tags": [], "variables": []})", R"({"tags": [], "triggers": "x"})",
      "<!DOCTYPE html><html><body>Log in to the network</body></html>", R"({"tags": [])",
  };
  for (const char* text : refused) EXPECT_FALSE(TAGContainerFormat::parse(text)) << text;
  // The accepted document shows that empty variables and triggers are allowed.
  EXPECT_TRUE(TAGContainerFormat::parse(R"({"tags": [{"type": "pixel"}], "variables": {}, "triggers": {}})"));
}

TEST(TruncationTest, ValidContainersWithOddPartsRunWithoutACrash) {
  fixtures::Harness h;
  auto store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
  // The bundle's own runtime script is used here, since its handling of odd parts is under test.
  const std::string script = *TAGRuntime::runtimeScript(platform::Bundle(RUVADO_APP_BUNDLE_DIR));
  // Each document satisfies the format check, but its inner values have the wrong type or point
  // nowhere. In the last one the variable x has "{{x}}" as its own value, so resolving it has to
  // end despite the loop.
  const char* containers[] = {
      R"({"tags": [{"type": "pixel", "firingTriggers": ["nope"]}]})",
      R"({"tags": [{"type": "pixel", "firingTriggers": 7, "url": {"a": 1}}], "triggers": {"7": {"event": 1}}})",
      R"({"tags": [{"type": "pixel", "firingTriggers": ["t"], "url": "{{v}}"}],
          "triggers": {"t": {"conditions": [5, null, {"operator": "equals"}]}}, "variables": {"v": 3}})",
      R"({"tags": [{"type": "request", "firingTriggers": ["t"], "method": 4, "url": null, "headers": [1]}],
          "triggers": {"t": {"event": "*", "conditions": "all"}}})",
      R"({"tags": [{"type": "classicAnalytics", "firingTriggers": ["t"], "fields": "x", "trackType": 3}],
          "triggers": {"t": {}}})",
      R"({"tags": [{"type": "measurementEvent", "firingTriggers": ["t"], "eventName": {"{{x}}": 1}}],
          "triggers": {"t": {}}, "variables": {"x": {"type": "hash", "value": "{{x}}"}}})",
  };
  platform::testing::LogCapture log;
  for (const char* container : containers) {
    SCOPED_TRACE(container);
    TAGRuntime runtime("ODD", container, store, nullptr, h.environment, script);
    ASSERT_TRUE(runtime.isStarted());
    auto outcome = runtime.evaluateEvent(TAGPendingEvent("e", "app+tagm", platform::Dictionary{}, 1, true));
    EXPECT_TRUE(outcome.evaluated);
    EXPECT_TRUE(outcome.passedThrough);
  }
  // Work left on the queue runs while the store and harness still exist.
  h.queue->runUntilIdle();
}

TEST(TruncationTest, EveryCutOfAPreviewLinkIsReadWithoutACrash) {
  // The link mixes a valid escape, an invalid one (%ZZ) and a repeated id. Some cuts fall inside
  // an escape, such as one ending in "a%2", and the loop's upper bound includes the whole link.
  const std::string link = "zizerovuvu.c.demo://preview?id=TAGM-1&tagm_auth=a%20b&tagm_preview=p%ZZ&id=second";
  for (std::size_t length = 0; length <= link.size(); ++length) {
    TAGContainerLoader::processURL(link.substr(0, length));
  }
  // Preview state outlives a single call, so it is cleared to keep these links from affecting
  // later tests.
  TAGContainerLoader::clearPreviewsForTesting();
  TAGLogger::setLogLevel(1);
}
