/*
 * Sends the contacts plugin's actions through the plugin test harness and compares the callback
 * text the page would receive. A test usually seeds the address book, queues the answers a
 * scripted presenter will give to the next forms, makes the call through answerTo, then looks at
 * the answer, the forms shown and the stored people. The authorization status and the access
 * prompt are static on ABAddressBook, so they outlast a single book object and the fixture has to
 * set or clear them around a test. Callback ids come from a running counter, which is why some
 * tests name Contacts4 or Contacts5 outright.
 */
#include <cmath>

#include <sqlite3.h>

#include "Plugins/ruvado-plugin-contacts/RVDContact.h"
#include "Plugins/ruvado-plugin-contacts/RVDContacts.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/addressbook/ABAddressBook.h"
#include "platform/foundation/Json.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

using namespace ruvado_plugin_test;
using namespace platform::addressbook;
using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace uikit = platform::uikit;

namespace {

// Takes bare values as well as objects and lists: the tests also pass null and a lone string
// through it.
Value parseJson(const std::string& json) { return platform::json::parseFragment(json).value(); }
std::string jsonText(const Value& v) { return platform::json::write(v).value(); }

// Gives a test a scripted presenter, a key window with a root controller, granted access and the
// plugin registered as "Contacts". Tests that need another access state change it after SetUp.
class ContactsActionsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    presenter_ = std::make_shared<uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
    window_ = std::make_shared<uikit::Window>();
    root_ = std::make_shared<uikit::ViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    // The status is static and AccessRefusedOrFailed leaves a different one behind, so it is set
    // again for each test instead of being assumed.
    ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::Authorized);
    usePlugin<RVDContacts>("Contacts", "RVDContacts");
  }
  void TearDown() override {
    PluginTest::TearDown();
    window_.reset();
    // The prompt is static too; without this, one installed by a test would still answer the
    // access requests of the next.
    ABAddressBook::setAccessPrompt(nullptr);
  }

  // Adds a contact to the book; its identifier.
  ABRecordID seed(const std::string& json) {
    auto book = ABAddressBook::create();
    RVDContact contact;
    contact.setFromContactDict(parseJson(json), false);
    book->addRecord(contact.record());
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed save is
    // recorded here and the test goes on.
    EXPECT_TRUE(book->save());
    // Read after the save, from the same record that was added, so the caller gets the number
    // under which the person is stored.
    return contact.record()->recordID();
  }
  // Opens a book of its own for the count, so the result does not depend on the object that did
  // the writing.
  std::size_t bookSize() { return ABAddressBook::create()->copyArrayOfAllPeople().size(); }

  // The answer to one call, as the page receives it.
  std::string answerTo(const std::string& action, Array arguments) {
    // The number of answers is taken before the call, so that the new one can be told from those
    // of earlier calls in the same test.
    std::size_t before = answerCount();
    std::string id = "Contacts" + std::to_string(++calls_);
    call(id, action, std::move(arguments));
    auto all = answers(before + 1);
    // Anything but exactly one more answer than before becomes a text no expected callback equals,
    // so the comparison in the test fails and shows it.
    if (all.size() != before + 1) return "(no answer)";
    std::string prefix = "ruvado.require('ruvado/exec').nativeCallback('" + id + "',";
    // rfind with position 0 can match at the very start and nowhere else, which makes it a "starts
    // with" test. An answer sent to another call's id is marked instead of being compared as if it
    // were right.
    return all.back().rfind(prefix, 0) == 0 ? all.back() : "(wrong callback) " + all.back();
  }
  // Builds the callback for the call still to come: with calls_ at 0 it names Contacts1. It has to
  // be evaluated before the answerTo it is compared with, because that moves calls_ on. The JSON
  // is parsed and written again, so spaces in the expected literal do not matter.
  std::string expect(int status, const std::string& json) {
    return callbackFor("Contacts" + std::to_string(calls_ + 1), status, jsonText(parseJson(json)));
  }

  std::shared_ptr<uikit::ScriptedPresenter> presenter_;
  std::shared_ptr<uikit::Window> window_;
  std::shared_ptr<uikit::ViewController> root_;
  // Counts the calls made through answerTo. Calls sent directly with an id of their own, such as
  // ContactsNew, leave it alone, so the literal ids in the tests stay in step.
  int calls_ = 0;
};

// Written as plain numbers, as they appear in the callback text, so a changed value in the
// plugin's status enum would make these tests fail.
constexpr int OK = 1;
constexpr int ERROR = 9;

TEST_F(ContactsActionsTest, SearchAnswers) {
  EXPECT_EQ(answerTo("search", {parseJson(R"(["*"])"), parseJson(R"({"filter": "", "multiple": true})")}), callbackFor("Contacts1", OK, "[]"))
      << "an empty book";
  // The three people are chosen so that the filters below separate them: "l" occurs in Lee and
  // Carl but not in Bob Öz, "42" in Carl's note alone, and 946684800000 milliseconds is the start
  // of the year 2000 in UTC.
  ABRecordID ann = seed(R"({"name": {"givenName": "Ann", "familyName": "Lee"}, "phoneNumbers": [{"type": "mobile", "value": "555-1"}]})");
  ABRecordID bob = seed(R"({"name": {"givenName": "Bob", "familyName": "Öz"}, "note": "tall"})");
  ABRecordID carl = seed(R"({"name": {"givenName": "Carl"}, "note": "has 42 cats", "birthday": 946684800000})");
  // The expected shape of a person when name.givenName is the one desired field: the id is
  // answered as well, though it was not asked for.
  auto g = [](ABRecordID id, const char* given) {
    return R"({"id": )" + std::to_string(id) + R"(, "name": {"givenName": ")" + given + R"("}})";
  };
  const std::string desired = R"("desiredFields": ["name.givenName"])";
  // fields and options are JSON texts, so "null" stands for a null argument. Without "multiple"
  // the search stops at one person: "l" fits Ann Lee and Carl but answers Ann, while "L" with
  // multiple answers both. In the record id row Bob's note is "tall", so the hit can only come
  // from the number at the front of the filter.
  struct Row {
    const char* name;
    std::string fields;
    std::string options;
    std::string expected;
  } rows[] = {
      {"no filter, one", R"(["*"])", "{" + desired + "}", "[" + g(ann, "Ann") + "]"},
      {"empty filter, multiple", R"(["*"])", R"({"filter": "", "multiple": true, )" + desired + "}",
       "[" + g(ann, "Ann") + "," + g(bob, "Bob") + "," + g(carl, "Carl") + "]"},
      {"filter, one: the first match", R"(["name"])", R"({"filter": "l", )" + desired + "}", "[" + g(ann, "Ann") + "]"},
      {"filter, multiple", R"(["name"])", R"({"filter": "L", "multiple": true, )" + desired + "}",
       "[" + g(ann, "Ann") + "," + g(carl, "Carl") + "]"},
      {"diacritics and case", R"(["name.familyName"])", R"({"filter": "OZ", "multiple": 1, )" + desired + "}",
       "[" + g(bob, "Bob") + "]"},
      {"a number filter is its text", R"(["note"])", R"({"filter": 42, )" + desired + "}", "[" + g(carl, "Carl") + "]"},
      {"a leading record id", R"(["note"])", R"({"filter": ")" + std::to_string(bob) + R"( x", "multiple": true, )" + desired + "}",
       "[" + g(bob, "Bob") + "]"},
      {"a type word", R"(["phoneNumbers.type"])", R"({"filter": "mobile", "multiple": true, )" + desired + "}",
       "[" + g(ann, "Ann") + "]"},
      {"a birthday year", R"(["birthday"])", R"({"filter": "2000", "multiple": true, )" + desired + "}",
       "[" + g(carl, "Carl") + "]"},
      {"no match", R"(["name"])", R"({"filter": "zz", "multiple": true})", "[]"},
      {"null options: the first person, its id only", R"(["name"])", "null", R"([{"id": )" + std::to_string(ann) + "}]"},
      {"no search fields: only the id is tested", "null", R"({"filter": "Ann", "multiple": true})", "[]"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(answerTo("search", {parseJson(row.fields), parseJson(row.options)}), expect(OK, row.expected).insert(0, "")) << row.name;
  }
  // Options without "desiredFields": every default field.
  std::string full = answerTo("search", {parseJson(R"(["name"])"), parseJson(R"({"filter": "Carl"})")});
  // Carl was seeded without addresses or photos, and they come back as null instead of being left
  // out. The formatted name is made from the given name alone. Null options, by contrast, gave
  // just the id in the table above.
  for (const char* key : {"\"addresses\":null", "\"birthday\":946684800000", "\"note\":\"has 42 cats\"", "\"photos\":null",
                          "\"formatted\":\"Carl\""})
    EXPECT_NE(full.find(key), std::string::npos) << key << " in " << full;
}

// Follows the size of the book through the calls: a contact without an id is added, a known id
// updates that person, and an unknown id adds a new one.
TEST_F(ContactsActionsTest, SaveAddsOrUpdates) {
  ABRecordID ann = seed(R"({"name": {"givenName": "Ann"}})");
  std::string added = answerTo("save", {parseJson(R"({"name": {"givenName": "New"}, "emails": [{"value": "n@x"}]})")});
  EXPECT_NE(added.find("\"givenName\":\"New\""), std::string::npos) << added;
  // The email was given as a value alone; the answer fills in the rest, with id 0, pref false and
  // a null type.
  EXPECT_NE(added.find("\"emails\":[{\"id\":0,\"pref\":false,\"type\":null,\"value\":\"n@x\"}]"), std::string::npos) << added;
  EXPECT_EQ(bookSize(), 2u);

  std::string updated = answerTo("save", {parseJson(R"({"id": )" + std::to_string(ann) + R"(, "nickname": "Annie"})")});
  EXPECT_NE(updated.find("\"id\":" + std::to_string(ann)), std::string::npos) << updated;
  // The update carried a nickname but no name, so finding Ann here shows that fields absent from
  // the call keep their stored values.
  EXPECT_NE(updated.find("\"givenName\":\"Ann\""), std::string::npos) << updated;
  EXPECT_NE(updated.find("\"nickname\":\"Annie\""), std::string::npos) << updated;
  EXPECT_EQ(bookSize(), 2u);

  std::string stale = answerTo("save", {parseJson(R"({"id": 9999, "nickname": "Ghost"})")});
  // The unknown 9999 is not adopted as the new person's id. The count goes from 2 to 3, so the
  // contact was stored under another number.
  EXPECT_EQ(stale.find("\"id\":9999"), std::string::npos) << stale;
  EXPECT_EQ(bookSize(), 3u);

  EXPECT_EQ(answerTo("save", {parseJson(R"("not a contact")")}), callbackFor("Contacts4", ERROR, "4"));

  // A book that refuses the write answers 4 and keeps what it had.
  sqlite3* db = nullptr;
  sqlite3_open(ABAddressBook::defaultPath().c_str(), &db);
  // A trigger is part of the database file, so it also stops inserts made later over the plugin's
  // own connection, after this one is closed. The save below then fails inside SQLite.
  sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON people BEGIN SELECT RAISE(ABORT, 'refused'); END;", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(answerTo("save", {parseJson(R"({"nickname": "Nope"})")}), callbackFor("Contacts5", ERROR, "4"));
  EXPECT_EQ(bookSize(), 3u);
}

TEST_F(ContactsActionsTest, RemoveAnswers) {
  ABRecordID ann = seed(R"({"nickname": "Ann"})");
  // Rows run in order against one book, and the last two depend on it: the id given as text
  // removes Ann, so the same id afterwards is unknown. A missing id, null and -1 answer 1, while a
  // usable number that finds nobody answers 0. 1e40 falls in the second group instead of being
  // narrowed to some other person's id.
  struct Row {
    const char* name;
    Array arguments;
    int status;
    const char* message;
  } rows[] = {
      {"no id", {}, ERROR, "1"},
      {"null id", {Value()}, ERROR, "1"},
      {"-1", {Value(-1)}, ERROR, "1"},
      {"-1 as text", {Value("-1")}, ERROR, "1"},
      {"unknown id", {Value(ann + 100)}, ERROR, "0"},
      {"an id beyond the range", {Value(1e40)}, ERROR, "0"},
      {"a known id as text", {Value(std::to_string(ann))}, OK, "null"},
      {"the same again", {Value(ann)}, ERROR, "0"},
  };
  for (auto& row : rows) EXPECT_EQ(answerTo("remove", row.arguments), expect(row.status, row.message)) << row.name;
  EXPECT_EQ(bookSize(), 0u);
}

TEST_F(ContactsActionsTest, ArgumentsOfTheWrongKindAreAnsweredAsErrorsAndTheBookStays) {
  ABRecordID ann = seed(R"({"nickname": "Ann"})");
  const std::string annText = std::to_string(ann);
  // Each row gives a label, the action, its arguments and the expected message, where "0[1]" is
  // the second element of the first argument. Several rows hide Ann's real id in a wrong form,
  // such as her number followed by "abc", so a lenient parse would reach her and show up in the
  // checks below. NaN and infinity are built as values because JSON cannot write them.
  expectWrongKindsAnswered({
      {"search: a text for the field names", "search", {Value("name"), parseJson(R"({"filter": ""})")},
       "argument 0 must be an array"},
      {"search: a number among the field names", "search", {parseJson(R"(["name", 7])"), parseJson(R"({"filter": ""})")},
       "argument 0[1] must be a string"},
      {"search: a text for the options", "search", {parseJson(R"(["*"])"), Value("multiple")}, "argument 1 must be an object"},
      {"search: an object for the filter", "search", {parseJson(R"(["*"])"), parseJson(R"({"filter": {"name": "Ann"}})")},
       "argument 1.filter must be a string"},
      {"search: a text for multiple", "search", {parseJson(R"(["*"])"), parseJson(R"({"multiple": "yes"})")},
       "argument 1.multiple must be a number"},
      {"search: an object for the desired fields", "search", {parseJson(R"(["*"])"), parseJson(R"({"desiredFields": {"name": 1}})")},
       "argument 1.desiredFields must be an array"},
      {"save: an id that only starts with the number", "save", {parseJson(R"({"id": ")" + annText + R"(abc", "nickname": "X"})")},
       "argument 0.id must be a number"},
      {"save: an object for the id", "save", {parseJson(R"({"id": {"value": 1}, "nickname": "X"})")},
       "argument 0.id must be a number"},
      {"save: NaN for the id", "save", {Value(Dictionary{{"id", Value(std::nan(""))}, {"nickname", Value("X")}})},
       "argument 0.id must be a number"},
      {"remove: an id that only starts with the number", "remove", {Value(annText + "abc")}, "argument 0 must be a number"},
      {"remove: a word", "remove", {Value("Ann")}, "argument 0 must be a number"},
      {"remove: a list", "remove", {parseJson("[" + annText + "]")}, "argument 0 must be a number"},
      {"remove: infinity", "remove", {Value(HUGE_VAL)}, "argument 0 must be a number"},
      {"displayContact: an id that only starts with the number", "displayContact", {Value(annText + "abc")},
       "argument 0 must be a number"},
      {"displayContact: a text for the options", "displayContact", {Value(ann), Value("edit")},
       "argument 1 must be an object"},
      {"displayContact: an object for allowsEditing", "displayContact", {Value(ann), parseJson(R"({"allowsEditing": {}})")},
       "argument 1.allowsEditing must be a string"},
      {"chooseContact: a text for the options", "chooseContact", {Value("all")}, "argument 0 must be an object"},
      {"chooseContact: a text for allowsEditing", "chooseContact", {parseJson(R"({"allowsEditing": "yes"})")},
       "argument 0.allowsEditing must be a number"},
      {"chooseContact: a text for the fields", "chooseContact", {parseJson(R"({"fields": "name"})")},
       "argument 0.fields must be an array"},
      {"pickContact: a text for the fields", "pickContact", {Value("name")}, "argument 0 must be an array"},
      {"pickContact: an object among the fields", "pickContact", {parseJson(R"([{"name": 1}])")},
       "argument 0[0] must be a string"},
  });
  // The display, choose and pick rows must be refused before any screen is put up.
  EXPECT_TRUE(presenter_->shown().empty());
  auto people = ABAddressBook::create()->copyArrayOfAllPeople();
  // Fatal, because the next line reads the first person.
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]->recordID(), ann);
  EXPECT_EQ(answerTo("search", {parseJson(R"(["*"])"), parseJson(R"({"desiredFields": ["nickname"]})")}),
            expect(OK, R"([{"id": )" + annText + R"(, "nickname": "Ann"}])"))
      << "the contact as it was";
}

TEST_F(ContactsActionsTest, AccessRefusedOrFailed) {
  ABRecordID ann = seed(R"({"nickname": "Ann"})");
  // The denied and restricted rows install a prompt that would grant access, so an answer of 20
  // there shows the status was decisive by itself. search and displayContact wrap the code in an
  // object, while save, remove and pickContact answer the bare number. A failed request gives 0,
  // except for pickContact, which still answers 20.
  struct Row {
    const char* name;
    ABAuthorizationStatus status;
    ABAddressBook::AccessAnswer prompt;
    // search, display and pick are compared with their own actions; other is compared with both
    // save and remove.
    const char* search;
    const char* other;  // save, remove, displayContact, pickContact
    const char* display;
    const char* pick;
  } rows[] = {
      {"denied", ABAuthorizationStatus::Denied, ABAddressBook::AccessAnswer::Granted, R"({"code":20})", "20", R"({"code":20})", "20"},
      {"restricted", ABAuthorizationStatus::Restricted, ABAddressBook::AccessAnswer::Granted, R"({"code":20})", "20",
       R"({"code":20})", "20"},
      {"refused when asked", ABAuthorizationStatus::NotDetermined, ABAddressBook::AccessAnswer::Refused, R"({"code":20})", "20",
       R"({"code":20})", "20"},
      {"the request failed", ABAuthorizationStatus::NotDetermined, ABAddressBook::AccessAnswer::Failed, R"({"code":0})", "0",
       R"({"code":0})", "20"},
  };
  for (const auto& row : rows) {
    // Copied so that the prompt, which stays installed until TearDown, holds its own value and no
    // reference into the table.
    auto prompt = row.prompt;
    ABAddressBook::setAccessPrompt([prompt] { return prompt; });
    // Being asked can change the status, as PickAndChoose shows for a granted request, so it is
    // put back before every call; otherwise a later action in the row would start from another
    // state.
    auto reset = [&] { ABAddressBook::setAuthorizationStatus(row.status); };
    reset();
    EXPECT_EQ(answerTo("search", {parseJson(R"(["*"])"), Value()}), expect(ERROR, row.search)) << row.name;
    reset();
    EXPECT_EQ(answerTo("save", {parseJson(R"({"nickname": "X"})")}), expect(ERROR, row.other)) << row.name;
    reset();
    EXPECT_EQ(answerTo("remove", {Value(ann)}), expect(ERROR, row.other)) << row.name;
    reset();
    EXPECT_EQ(answerTo("displayContact", {Value(ann)}), expect(ERROR, row.display)) << row.name;
    reset();
    EXPECT_EQ(answerTo("pickContact", {}), expect(ERROR, row.pick)) << row.name;
    reset();
    std::size_t before = answerCount();
    // Sent directly because answerTo expects an answer, and this case is about there being none.
    call("ContactsNew", "newContact");
    EXPECT_EQ(answerCount(), before) << row.name << ": a new contact without access answers nothing";
  }
  EXPECT_TRUE(presenter_->shownForms().empty());
  // Still one person: none of the saves added X, and none of the removes took Ann away.
  EXPECT_EQ(bookSize(), 1u);
}

TEST_F(ContactsActionsTest, PickAndChoose) {
  ABRecordID ann = seed(R"({"name": {"givenName": "Ann", "familyName": "Lee"}, "note": "n"})");
  // Picked without fields: every default field.
  presenter_->answerNextForm("Choose", {{"choice", std::to_string(ann)}});
  // The form's answer has to be queued before the call, because the picker is answered while the
  // call is being handled. The "choice" field takes a record id as text.
  std::string picked = answerTo("pickContact", {});
  EXPECT_NE(picked.find("\"formatted\":\"Ann Lee\""), std::string::npos) << picked;
  EXPECT_NE(picked.find("\"note\":\"n\""), std::string::npos) << picked;
  ASSERT_EQ(presenter_->shownForms().size(), 1u);
  EXPECT_EQ(presenter_->shownForms()[0].kind, RVDContacts::kPickerScreen);
  EXPECT_EQ(presenter_->shownForms()[0].fields[0].label, "Ann Lee");

  // Asked for the first time and granted: the picker follows.
  ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus::NotDetermined);
  presenter_->answerNextForm("Choose", {{"choice", std::to_string(ann)}});
  // A desired field the contact has no value for is answered as null, not dropped.
  EXPECT_EQ(answerTo("pickContact", {parseJson(R"(["nickname"])")}), expect(OK, R"({"id": )" + std::to_string(ann) + R"(, "nickname": null})"));
  // No prompt is installed by this test, and the request still ends in Authorized.
  EXPECT_EQ(ABAddressBook::authorizationStatus(), ABAuthorizationStatus::Authorized);

  // Three ways to leave the picker without a contact: closing it, even with a valid choice filled
  // in, choosing an id nobody has, and choosing nothing. All of them answer error 6.
  struct Row {
    const char* name;
    const char* action;
    std::string choice;
  } cancels[] = {{"closed", "Cancel", std::to_string(ann)}, {"no such contact", "Choose", "777"}, {"nothing chosen", "Choose", ""}};
  for (const auto& row : cancels) {
    presenter_->answerNextForm(row.action, {{"choice", row.choice}});
    EXPECT_EQ(answerTo("chooseContact", {parseJson(R"({"fields": ["*"]})")}), expect(ERROR, "6")) << row.name;
  }

  // With editing, the answer is the contact as stored after the viewer.
  presenter_->answerNextForm("Choose", {{"choice", std::to_string(ann)}});
  // Queued answers are used in order, so the picker takes "Choose" and the viewer that follows
  // takes "Done". Swapping them would give each screen the other's button.
  presenter_->answerNextForm("Done", {{"givenName", "Anna"}});
  EXPECT_EQ(answerTo("chooseContact", {parseJson(R"({"fields": ["name.givenName"], "allowsEditing": true})")}),
            expect(OK, R"({"id": )" + std::to_string(ann) + R"(, "name": {"givenName": "Anna"}})"));
  EXPECT_EQ(presenter_->shownForms().back().kind, RVDContacts::kViewerScreen);
  // Both screens must be gone again, or the root would still be covered when the next one is to be
  // shown.
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(ContactsActionsTest, NewContactAndDisplay) {
  // Cancelling is a success with -1 in place of an id, not an error, and the typed name is thrown
  // away.
  presenter_->answerNextForm("Cancel", {{"givenName", "Ignored"}});
  EXPECT_EQ(answerTo("newContact", {}), expect(OK, "-1"));
  EXPECT_EQ(bookSize(), 0u);

  presenter_->answerNextForm("Save", {{"givenName", "Dee"}, {"phoneNumber", "555-9"}});
  std::string made = answerTo("newContact", {});
  auto people = ABAddressBook::create()->copyArrayOfAllPeople();
  ASSERT_EQ(people.size(), 1u);
  // The answer is the bare record id of the stored person, not the contact itself.
  EXPECT_EQ(made, callbackFor("Contacts2", OK, std::to_string(people[0]->recordID())));
  EXPECT_EQ(people[0]->compositeName(), "Dee");
  // The form has a plain phone number field; the number is stored with the mobile label.
  EXPECT_EQ(people[0]->multiValue(kABPersonPhoneProperty)->at(0).label, kABPersonPhoneMobileLabel);

  // The book holds one person, so the next id up is certain to be unknown.
  EXPECT_EQ(answerTo("displayContact", {Value(people[0]->recordID() + 1)}), expect(ERROR, "0"));
  std::size_t before = answerCount();
  call("ContactsShow", "displayContact", {Value(people[0]->recordID()), parseJson(R"({"allowsEditing": "TRUE"})")});
  // Work waiting on the main loop is finished first, so an answer sent late would still be counted
  // by the next check.
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(answerCount(), before) << "showing a contact answers nothing";
  ASSERT_EQ(presenter_->shownForms().back().kind, RVDContacts::kViewerScreen);
  EXPECT_TRUE(presenter_->shownForms().back().fields[0].editable);
  // No answer was queued this time, so the viewer is still open and is answered here directly.
  // Closing it stores the new name, and the last check shows that this sends the page nothing
  // either.
  ASSERT_TRUE(presenter_->answerForm("Done", {{"givenName", "Dora"}}));
  EXPECT_EQ(ABAddressBook::create()->copyArrayOfAllPeople()[0]->compositeName(), "Dora");
  EXPECT_EQ(answerCount(), before);
}

}  // namespace
