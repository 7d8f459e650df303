// Truncated and mutated outside input: bridge batches from the page and
// config.xml. Nothing may crash, hang or stop the queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "support/BridgeFixture.h"
#include "RuvadoLib/Classes/Public/RVDConfigParser.h"
#include "platform/testing/LogCapture.h"

using namespace ruvado_test;

namespace {

const std::string kBatch =
    R"([["cb1","Echo","noAnswer",[1,-2.5e3,"caf\u00e9 \ud83d\ude00",null,true,{"RVDType":"ArrayBuffer","data":"YWJj"}]],)"
    R"([null,"ECHO","noAnswer",[[{"RVDType":"ArrayBuffer","data":"!!"}],{"k":[{}]}]],)"
    R"(["cb.3_x-","echo","noAnswer",[{"RVDType":"ArrayBuffer","data":"not base64"}]]])";

const std::string kConfigXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<widget xmlns="http://www.w3.org/ns/widgets" id="x">
  <content src="index.html"/>
  <preference name="Scheme" value="app"/>
  <feature name="Echo"><param name="ios-package" value="EchoPlugin" onload="true"/></feature>
  <allow-navigation href="https://*.example.org/*"/>
  <!-- comment --><![CDATA[ text ]]>&amp;
</widget>
)";

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory.registerClass<EchoPlugin>("EchoPlugin");
    // Slices are timed on a clock that stands still: every batch runs to
    // its end in the turn that executes it.
    host = TestHost::make(factory, std::make_shared<platform::dispatch::FakeClock>());
    host->registry->setPluginsMap({{"echo", "EchoPlugin"}});
  }
  // After any input the queue is idle and still runs the next batch.
  void expectQueueStillWorks(const std::string& label) {
    auto plugin = echo(host);
    const int before = plugin->calls.load();
    host->queue->enqueueCommandBatch(R"([["probe","Echo","noAnswer",[]]])");
    host->queue->executePending();
    EXPECT_EQ(plugin->calls.load(), before + 1) << label;
  }

  RVDPluginFactory factory;
  std::shared_ptr<TestHost> host;
  platform::testing::LogCapture log;
};

TEST_F(RobustnessTest, EveryPrefixOfABatch) {
  auto plugin = echo(host);
  for (std::size_t n = 0; n <= kBatch.size(); ++n) {
    const int before = plugin->calls.load();
    host->queue->enqueueCommandBatch(kBatch.substr(0, n));
    host->queue->executePending();
    // Only the whole text is a batch; it holds three commands.
    EXPECT_EQ(plugin->calls.load() - before, n == kBatch.size() ? 3 : 0) << n;
    expectQueueStillWorks("prefix " + std::to_string(n));
  }
}

TEST_F(RobustnessTest, MutatedBatches) {
  std::mt19937 random(20261212);
  const std::string alphabet = "[]{}\",:\\0123456789.eE+-nultrfasxYWJj \x80\xc3\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = kBatch;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<long>(at), c); break;
        default: text.erase(at, 1 + random() % 3); break;
      }
    }
    host->queue->enqueueCommandBatch(text);
    host->queue->executePending();
    expectQueueStillWorks(text);
    if (HasFailure()) break;  // one broken batch is enough to show
  }
  platform::dispatch::runUntilIdle();
}

TEST(ConfigRobustness, EveryPrefixAndMutationOfConfigXml) {
  platform::testing::LogCapture log;
  // The line of the error is where the document stops being well formed:
  // never before the first byte that differs from a good document (its
  // prefix up to there is a prefix of a good one), never past the end.
  auto lineAt = [](const std::string& text, std::size_t offset) {
    return 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
  };
  auto check = [&](const std::string& xml, std::size_t firstChange) {
    RVDConfigParser parser;
    auto result = parser.parse(xml);
    if (!result.ok()) {
      long line = 0;
      long column = 0;
      EXPECT_EQ(std::sscanf(result.error().description.c_str(), "config.xml parse error line %ld col %ld", &line,
                            &column),
                2)
          << result.error().description;
      EXPECT_GE(line, lineAt(xml, std::min(firstChange, xml.size()))) << xml;
      EXPECT_LE(line, lineAt(xml, xml.size())) << xml;
    }
    return result.ok();
  };
  for (std::size_t n = 0; n < kConfigXml.size(); ++n) {
    // Cut before the root element ends: never a whole document.
    if (n < kConfigXml.find("</widget>") + 9) {
      EXPECT_FALSE(check(kConfigXml.substr(0, n), n)) << n;
    }
  }
  EXPECT_TRUE(check(kConfigXml, kConfigXml.size()));

  std::mt19937 random(7);
  const std::string alphabet = "<>/=\"'&;!-[]? abcxyz\x80\xc3\xff\n";
  for (int round = 0; round < 3000; ++round) {
    std::string xml = kConfigXml;
    const std::size_t at = random() % xml.size();
    if (random() % 2) {
      xml[at] = alphabet[random() % alphabet.size()];
    } else {
      xml.erase(at, 1 + random() % 5);
    }
    check(xml, at);
    if (HasFailure()) break;
  }
}

}  // namespace
