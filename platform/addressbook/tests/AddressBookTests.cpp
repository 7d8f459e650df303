/*
 * Checks the address book against a real file in a temporary sandbox, and the text folding on its
 * own. The book tests change records in one book object, save, and then read through a newly
 * created one, so what they see has come from storage and not from objects still in memory. A
 * failing save is provoked with a trigger put into the same database from outside. Access requests
 * are answered by a scripted prompt, which is shared by the whole process and has to be cleared
 * after each test.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/addressbook/ABAddressBook.h"
#include "platform/addressbook/ABTextFolding.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

using namespace platform::addressbook;
using platform::Value;

namespace {

// Points the environment at a temporary sandbox before each test, so the book's default path leads
// there. The sandbox is declared before the environment and so outlives it when the fixture is
// destroyed.
class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.setSandbox(data_.sandbox()); }
  // The prompt is set through a static function and would outlast the test. The access test's
  // prompt also captures a loop variable by reference, which is gone by now.
  void TearDown() override { ABAddressBook::setAccessPrompt(nullptr); }
  // Runs SQL on the book's file from outside, as another process would.
  void sql(const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ABAddressBook::defaultPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // The person belongs to no book until a test adds it.
  static std::shared_ptr<ABPerson> person(const char* first, const char* last) {
    auto p = std::make_shared<ABPerson>();
    p->setValue(kABPersonFirstNameProperty, Value(first));
    p->setValue(kABPersonLastNameProperty, Value(last));
    return p;
  }

  platform::testing::TempSandbox data_;
  platform::testing::ScopedEnvironment env_;
};

TEST_F(AddressBookTest, ASavedPersonIsThereAfterARestart) {
  ABRecordID id;
  {
    auto book = ABAddressBook::create();
    ASSERT_TRUE(book);
    auto p = person("Zoë", "Ångström");
    p->setValue(kABPersonBirthdayProperty, Value(platform::Date{86400}));
    ABMultiValue phones(ABPropertyType::MultiString);
    phones.addValueAndLabel(Value("555-1"), std::string(kABPersonPhoneMobileLabel));
    // An entry without a label must come back without one, not with an empty one.
    phones.addValueAndLabel(Value("555-2"), std::nullopt);
    ASSERT_TRUE(p->setMultiValue(kABPersonPhoneProperty, phones));
    ABMultiValue addresses(ABPropertyType::MultiDictionary);
    addresses.addValueAndLabel(Value(platform::Dictionary{{kABPersonAddressCityKey, Value("Köln")}}), std::string(kABHomeLabel));
    ASSERT_TRUE(p->setMultiValue(kABPersonAddressProperty, addresses));
    ASSERT_TRUE(p->setImageData({1, 2, 3}));
    ASSERT_TRUE(book->addRecord(p));
    // Adding assigns no identifier; the save below does, and it is above zero.
    EXPECT_EQ(p->recordID(), kABRecordInvalidID);
    ASSERT_TRUE(book->save());
    id = p->recordID();
    EXPECT_GT(id, 0);
  }
  // The first book went out of scope with the block above, so this one has to load everything from
  // the file.
  auto book = ABAddressBook::create();
  auto p = book->personWithRecordID(id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value(kABPersonFirstNameProperty), Value("Zoë"));
  EXPECT_EQ(p->compositeName(), "Zoë Ångström");
  EXPECT_EQ(p->value(kABPersonBirthdayProperty), Value(platform::Date{86400}));
  ASSERT_TRUE(p->multiValue(kABPersonPhoneProperty));
  const auto& entries = p->multiValue(kABPersonPhoneProperty)->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, kABPersonPhoneMobileLabel);
  EXPECT_EQ(entries[1].value, Value("555-2"));
  EXPECT_FALSE(entries[1].label);
  EXPECT_EQ(p->multiValue(kABPersonAddressProperty)->at(0).value.find(kABPersonAddressCityKey)->stringValue(), "Köln");
  EXPECT_EQ(p->imageData(), (platform::Data{1, 2, 3}));
  // The last name "Ångström" folds to "angstrom", the same as the search text.
  EXPECT_EQ(book->recordIDsWhoseTextContains("angstrom"), std::vector<ABRecordID>{id});
  // This match lies in the city of the address entry: "Köln" and "KOLN" both fold to "koln".
  EXPECT_EQ(book->recordIDsWhoseTextContains("KOLN"), std::vector<ABRecordID>{id});
  // Neither number contains this text on its own, yet the person is found through the two
  // together.
  EXPECT_EQ(book->recordIDsWhoseTextContains("555-1 555"), std::vector<ABRecordID>{id});
  EXPECT_TRUE(book->recordIDsWhoseTextContains("Berlin").empty());
  EXPECT_TRUE(book->recordIDsWhoseTextContains("K*n").empty()) << "wildcards are plain characters";
  EXPECT_TRUE(book->recordIDsWhoseTextContains("Z?e").empty());
  ASSERT_TRUE(book->removeRecord(p));
  ASSERT_TRUE(book->save());
  EXPECT_TRUE(ABAddressBook::create()->recordIDsWhoseTextContains("angstrom").empty());
}

// The session holds a change to a stored person and a new person, and its save must write both or
// neither. The trigger refuses inserts into the people table, so the save fails while Bob is still
// to be stored.
TEST_F(AddressBookTest, AFailedSaveLeavesTheBookAsItWas) {
  auto book = ABAddressBook::create();
  auto ann = person("Ann", "Lee");
  ASSERT_TRUE(book->addRecord(ann));
  ASSERT_TRUE(book->save());
  // Another writer makes every further insert fail.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON people BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  auto session = ABAddressBook::create();
  auto stored = session->personWithRecordID(ann->recordID());
  stored->setValue(kABPersonFirstNameProperty, Value("Anna"));
  auto bob = person("Bob", "Ray");
  ASSERT_TRUE(session->addRecord(bob));
  std::string error;
  EXPECT_FALSE(session->save(&error));
  // The trigger's own message must reach the caller through the error text.
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  // Bob was not stored, so he must not carry an identifier that no row has.
  EXPECT_EQ(bob->recordID(), kABRecordInvalidID);

  auto fresh = ABAddressBook::create();
  auto people = fresh->copyArrayOfAllPeople();
  ASSERT_EQ(people.size(), 1u);
  // The file still says "Ann", so the pending change to "Anna" was not kept either.
  EXPECT_EQ(people[0]->value(kABPersonFirstNameProperty), Value("Ann"));

  // Once the cause is gone the same session saves everything at once.
  sql("DROP TRIGGER refuse;");
  // A failed save must leave the changes pending: nothing is set or added again before this second
  // attempt.
  ASSERT_TRUE(session->save());
  auto after = ABAddressBook::create()->copyArrayOfAllPeople();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->value(kABPersonFirstNameProperty), Value("Anna"));
  EXPECT_EQ(after[1]->recordID(), bob->recordID());
}

TEST_F(AddressBookTest, RemovedRecordsAndEntriesLeaveTheirIdentifiersUnused) {
  auto book = ABAddressBook::create();
  auto a = person("A", "A"), b = person("B", "B");
  book->addRecord(a);
  book->addRecord(b);
  ASSERT_TRUE(book->save());
  // Kept now, because the record is about to be removed.
  ABRecordID bId = b->recordID();
  ASSERT_TRUE(book->removeRecord(b));
  ASSERT_TRUE(book->save());
  EXPECT_FALSE(ABAddressBook::create()->personWithRecordID(bId));
  auto c = person("C", "C");
  book->addRecord(c);
  ASSERT_TRUE(book->save());
  // Greater, not just different: a freed identifier must not come back even when it was the
  // highest. If b had 2, c must get 3 or more.
  EXPECT_GT(c->recordID(), bId);

  ABMultiValue emails(ABPropertyType::MultiString);
  auto first = emails.addValueAndLabel(Value("a@x"), std::nullopt);
  auto second = emails.addValueAndLabel(Value("b@x"), std::nullopt);
  ASSERT_TRUE(first && second);
  // Identifiers are not positions, so the entry's index is looked up from its identifier first.
  emails.removeValueAndLabelAtIndex(*emails.indexForIdentifier(*second));
  a->setMultiValue(kABPersonEmailProperty, emails);
  ASSERT_TRUE(book->save());
  auto reread = ABAddressBook::create()->personWithRecordID(a->recordID());
  ABMultiValue copy = *reread->multiValue(kABPersonEmailProperty);
  auto third = copy.addValueAndLabel(Value("c@x"), std::nullopt);
  ASSERT_TRUE(third);
  // The removed entry's identifier must stay used across a save and a reload. Only the first entry
  // is left in the list, so numbering on from the remaining entries could hand out the second
  // one's identifier again.
  EXPECT_NE(*third, *second);
  EXPECT_NE(*third, *first);
  EXPECT_FALSE(copy.addValueAndLabel(Value(42), std::nullopt)) << "a number is no string entry";
}

TEST_F(AddressBookTest, AccessStatusIsStoredAndAnswersRequests) {
  // Each row gives the stored status, the prompt's answer, what the request must report and the
  // status afterwards. For the three decided statuses the prompt would answer the opposite of the
  // expected result, so a request that let the prompt decide would fail its row. With
  // NotDetermined the prompt's answer counts and is stored, except that a failed prompt gives an
  // error and leaves the status undetermined.
  struct Row {
    ABAuthorizationStatus stored;
    ABAddressBook::AccessAnswer prompt;
    bool granted;
    bool failed;
    ABAuthorizationStatus after;
  } rows[] = {
      {ABAuthorizationStatus::Authorized, ABAddressBook::AccessAnswer::Refused, true, false, ABAuthorizationStatus::Authorized},
      {ABAuthorizationStatus::Denied, ABAddressBook::AccessAnswer::Granted, false, false, ABAuthorizationStatus::Denied},
      {ABAuthorizationStatus::Restricted, ABAddressBook::AccessAnswer::Granted, false, false, ABAuthorizationStatus::Restricted},
      {ABAuthorizationStatus::NotDetermined, ABAddressBook::AccessAnswer::Granted, true, false, ABAuthorizationStatus::Authorized},
      {ABAuthorizationStatus::NotDetermined, ABAddressBook::AccessAnswer::Refused, false, false, ABAuthorizationStatus::Denied},
      {ABAuthorizationStatus::NotDetermined, ABAddressBook::AccessAnswer::Failed, false, true, ABAuthorizationStatus::NotDetermined},
  };
  for (const auto& row : rows) {
    ABAddressBook::setAuthorizationStatus(row.stored);
    ABAddressBook::setAccessPrompt([&] { return row.prompt; });
    int calls = 0;
    ABAddressBook::requestAccess([&](bool granted, std::optional<std::string> error) {
      ++calls;
      EXPECT_EQ(granted, row.granted);
      EXPECT_EQ(error.has_value(), row.failed);
    });
    // The callback must have run exactly once by the time requestAccess returns; it counts in a
    // local of this iteration.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ABAddressBook::authorizationStatus(), row.after);
  }
}

TEST(TextFoldingTest, IgnoresCaseAndDiacritics) {
  // The two flags are the expected results of the two searches, with and without ignoring
  // diacritics. "Ångström" and "angstrom" tell them apart: only the first search matches. "Straße"
  // matches "STRASSE" in both, because full case folding turns "ß" into "ss". An empty needle is
  // found, but an empty text contains no "a".
  struct Row {
    const char* text;
    const char* needle;
    bool diacritics;
    bool caseOnly;
  } rows[] = {
      {"Ångström", "angstrom", true, false},
      {"Ångström", "ÅNGSTRÖM", true, true},
      {"José Núñez", "jose nunez", true, false},
      {"Straße", "STRASSE", true, true},
      {"Smith", "mit", true, true},
      {"Smith", "smyth", false, false},
      {"", "a", false, false},
      {"abc", "", true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(containsIgnoringCaseAndDiacritics(row.text, row.needle), row.diacritics) << row.text << " / " << row.needle;
    EXPECT_EQ(containsIgnoringCase(row.text, row.needle), row.caseOnly) << row.text << " / " << row.needle;
  }
  EXPECT_NE(longDateDescription(0).find("1970"), std::string::npos) << longDateDescription(0);
}

}  // namespace
