/*
 * Sends callNumber through the plugin bridge to a scripted URL opener and checks both ends: the
 * answer the page gets and the URL that would reach the desktop. Each row of the table gets a
 * fresh opener, so its list of opened URLs starts empty. The plugin and its answers live on across
 * the rows, so the answers pile up and the rows must run in order.
 */
#include "Plugins/ruvado-plugin-call-number/CFCallNumber.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/uikit/Application.h"

using namespace ruvado_plugin_test;
using platform::Value;

namespace {

class CallNumberTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    opener_ = std::make_shared<platform::uikit::ScriptedURLOpener>();
    env_.setURLOpener(opener_);
    usePlugin<CFCallNumber>("CallNumber", "CFCallNumber");
  }
  std::shared_ptr<platform::uikit::ScriptedURLOpener> opener_;
};

TEST_F(CallNumberTest, AnswersAndTheURLHandedToTheDesktop) {
  const std::string ok = "null";
  // Without a number the call is made with no arguments at all. A row without an opened URL
  // demands that nothing was opened, whereas a refused opening still records its URL.
  struct Row {
    const char* name;
    std::optional<Value> number;
    std::optional<std::vector<std::string>> openableSchemes;  // nullopt: every scheme
    bool refuses;
    std::optional<std::string> opened;
    int status;
    std::string message;
  } rows[] = {
      {"digits", Value("5551234"), std::nullopt, false, "tel:5551234", 1, ok},
      {"already a tel: URL", Value("tel:5551234"), std::nullopt, false, "tel:5551234", 1, ok},
      {"blank and leading plus", Value("+49 30 1234"), std::nullopt, false, "tel:+49%2030%201234", 1, ok},
      {"prefix in capitals", Value("TEL:123"), std::nullopt, false, "tel:TEL:123", 1, ok},
      {"non-ASCII and a percent sign", Value("Zürich 100%"), std::nullopt, false, "tel:Z%C3%BCrich%20100%25", 1, ok},
      {"a number sent as a number", Value(5551234), std::nullopt, false, "tel:5551234", 1, ok},
      {"no handler for tel:", Value("5551234"), std::vector<std::string>{"https"}, false, std::nullopt, 9,
       "\"NoFeatureCallSupported\""},
      {"the handler refuses", Value("5551234"), std::nullopt, true, "tel:5551234", 9, "\"CouldNotCallPhoneNumber\""},
      {"no number", std::nullopt, std::nullopt, false, std::nullopt, 9, "\"CouldNotCallPhoneNumber\""},
      {"a list for a number", Value(platform::Array{Value("555")}), std::nullopt, false, std::nullopt, 9,
       "\"CouldNotCallPhoneNumber\""},
  };
  int n = 0;
  for (const auto& row : rows) {
    opener_ = std::make_shared<platform::uikit::ScriptedURLOpener>();
    opener_->setOpenableSchemes(row.openableSchemes);
    opener_->setRefusesToOpen(row.refuses);
    env_.setURLOpener(opener_);
    const std::string id = "CallNumber" + std::to_string(++n);
    platform::Array arguments;
    if (row.number) arguments = {*row.number, Value("ignored")};  // further arguments are ignored
    call(id, "callNumber", arguments);
    // Row n expects n answers in total, its own being the last; a second answer to an earlier call
    // would break the count.
    auto all = answers(n);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n)) << row.name;
    EXPECT_EQ(all.back(), callbackFor(id, row.status, row.message)) << row.name;
    EXPECT_EQ(opener_->openedURLs(), row.opened ? std::vector<std::string>{*row.opened} : std::vector<std::string>{})
        << row.name;
  }
}

}  // namespace
