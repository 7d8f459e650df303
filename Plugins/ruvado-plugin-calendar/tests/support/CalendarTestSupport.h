#pragma once
// The calendar plugin on the bridge fixture, with its store in the test's
// sandbox and helpers that read the answers the page gets.

#include <cstdlib>
#include <ctime>

#include "Plugins/ruvado-plugin-calendar/Calendar.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Json.h"

namespace calendar_test {

namespace ek = platform::eventkit;
using platform::Value;

constexpr double kDay = 86400;
constexpr double kMonday = 1767571200;  // 2026-01-05 00:00:00 UTC, a Monday
constexpr double kModified = 1767000000;

inline std::string ms(double seconds) { return platform::reading::numberDescription(seconds * 1000); }

class CalendarTest : public ruvado_plugin_test::PluginTest {
 public:
  void SetUp() override {
    PluginTest::SetUp();
    usePlugin<Calendar>("Calendar", "Calendar");
  }

  // A store on the plugin's folder, as another process would open it.
  std::shared_ptr<ek::EventStore> store() {
    return ek::EventStore::open(ek::EventStore::defaultFolder(), clock_);
  }

  // Calls the action with the arguments written as JSON and answers
  // "<status> <message JSON>" ("none" when nothing came).
  std::string ask(const std::string& action, const std::string& argumentsJson) {
    auto arguments = platform::json::parse(argumentsJson);
    EXPECT_TRUE(arguments) << argumentsJson;
    const std::string id = "Calendar" + std::to_string(++calls_);
    const std::size_t before = answerCount();
    call(id, action, arguments ? *arguments->asArray() : platform::Array{});
    return answerTo(id, before);
  }
  std::string answerTo(const std::string& id, std::size_t before) {
    auto all = answers(before + 1);
    for (const auto& script : all) {
      const std::string head = "nativeCallback('" + id + "',";
      auto at = script.find(head);
      if (at == std::string::npos) continue;
      std::string rest = script.substr(at + head.size());
      const auto comma = rest.find(',');
      const std::string tail = ",0, 1)";
      return rest.substr(0, comma) + " " + rest.substr(comma + 1, rest.size() - comma - 1 - tail.size());
    }
    return "none";
  }
  // The identifier an OK answer carried.
  static std::string idOf(const std::string& answer) {
    if (answer.rfind("1 \"", 0) != 0) return "";
    return answer.substr(3, answer.size() - 4);
  }
  std::shared_ptr<Calendar> calendarPlugin() { return plugin<Calendar>(); }

  std::shared_ptr<platform::dispatch::FakeClock> clock_ = std::make_shared<platform::dispatch::FakeClock>(kModified);
  int calls_ = 0;
};

// Sets the process time zone for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (previous_) setenv("TZ", previous_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

}  // namespace calendar_test
