// The contacts plugin called from a real page through the whole bridge:
// a contact saved, found and removed, with the book's file in between.

#include <gtest/gtest.h>

#include "Plugins/RVDDevicePlugins.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "RuvadoLib/tests/webview/support/WebShellFixture.h"
#pragma GCC diagnostic pop
#include "platform/addressbook/ABAddressBook.h"

using namespace ruvado_web_test;
using platform::Value;
namespace ab = platform::addressbook;

namespace {

// Ties the name the page calls, Contacts, to the class RVDContacts; it is handed to the launch as
// part of the app's configuration.
const char* kFeatures = "<feature name='Contacts'><param name='ios-package' value='RVDContacts'/></feature>\n";

class ContactsPageTest : public WebShellTest {
 protected:
  void SetUp() override {
    WebShellTest::SetUp();
    // Done before a test launches the shell, so the class named in the feature entry can be found
    // when the page makes its first call.
    rvdRegisterDevicePlugins(RVDPluginFactory::shared());
  }
  // The arguments are pasted into a script, so they may be JavaScript literals with bare keys and
  // single quotes. The result is the page's answer as text, with the value under "ok" or "fail".
  std::string pageCall(const std::string& action, const std::string& argumentsJson) {
    evaluate("call('Contacts', '" + action + "', " + argumentsJson + ")");
    if (!waitFor("window.answer !== undefined")) return "no answer";
    return evaluate("JSON.stringify(window.answer)").stringValue();
  }
};

TEST_F(ContactsPageTest, SavesSearchesAndRemovesAContact) {
  ASSERT_TRUE(launchAndWait(kFeatures));
  ab::ABAddressBook::setAuthorizationStatus(ab::ABAuthorizationStatus::Authorized);

  std::string saved = pageCall("save", R"([{name: {givenName: 'Zoë', familyName: 'Ångström'},
                                           phoneNumbers: [{type: 'mobile', value: '555 0100'}]}])");
  // window.answer still holds the save's result, so its fields are read here before the next
  // pageCall replaces it.
  ASSERT_EQ(evaluate("typeof window.answer.ok.id"), Value("number")) << saved;
  const std::int32_t id = evaluate("window.answer.ok.id").intValue();
  EXPECT_EQ(evaluate("window.answer.ok.name.formatted"), Value("Zoë Ångström"));
  EXPECT_EQ(evaluate("window.answer.ok.phoneNumbers[0].type"), Value("mobile"));
  EXPECT_TRUE(ab::ABAddressBook::create()->personWithRecordID(id));

  // The plain letters of "angstrom" must find Ångström, and the answer must bring Zoë back through
  // the bridge unharmed.
  EXPECT_EQ(pageCall("search", R"([['name'], {filter: 'angstrom', multiple: true, desiredFields: ['name.givenName']}])"),
            R"({"ok":[{"id":)" + std::to_string(id) + R"(,"name":{"givenName":"Zoë"}}]})");
  EXPECT_EQ(pageCall("search", R"([['name'], {filter: 'nobody', multiple: true}])"), R"({"ok":[]})");

  EXPECT_EQ(pageCall("remove", "[" + std::to_string(id) + "]"), R"({"ok":null})");
  EXPECT_FALSE(ab::ABAddressBook::create()->personWithRecordID(id));
  // The id is gone by now, so the same call answers the bare error 0, unlike the object with a
  // code that a refused search gives below.
  EXPECT_EQ(pageCall("remove", "[" + std::to_string(id) + "]"), R"({"fail":0})");

  ab::ABAddressBook::setAuthorizationStatus(ab::ABAuthorizationStatus::Denied);
  EXPECT_EQ(pageCall("search", R"([['*'], {}])"), R"({"fail":{"code":20}})");
}

}  // namespace
