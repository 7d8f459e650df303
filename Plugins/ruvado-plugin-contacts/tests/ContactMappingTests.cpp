/*
 * Checks how contact dictionaries in JSON become address book records and come back, how requested
 * fields shape the answer, and how searches match. The fixture's two helpers write through one
 * book session and read through another, so expectations see what was saved, not what is still in
 * memory. They share the stored contact's identifier: roundTrip() sets it, while update() and the
 * direct book lookups use it, so roundTrip() has to come first. Larger tests loop over tables of
 * rows. The tests of field names and type words need no book and run without the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Plugins/ruvado-plugin-contacts/RVDContact.h"
#include "platform/addressbook/ABAddressBook.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

using namespace platform::addressbook;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Accepts a fragment, so a bare value such as "*" parses as well as an object or array. Bad JSON
// records a failure that shows the text and yields a null Value, so the remaining rows still run.
Value parse(const std::string& json) {
  auto v = platform::json::parseFragment(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? v.value() : Value();
}

// Comparing text makes a mismatch readable in the test output. Expected literals are parsed and
// written again before the comparison, which drops their line breaks and indentation.
std::string text(const Value& v) { return platform::json::write(v).value(); }

// Members are destroyed in reverse order of declaration, so env_ goes away while the sandbox in
// data_ still exists. Keep data_ declared before env_.
class ContactMappingTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.setSandbox(data_.sandbox()); }

  // A contact written, saved, and read back from a fresh session.
  Value roundTrip(const std::string& json, const RVDFieldSet& fields = RVDContact::defaultFields()) {
    auto book = ABAddressBook::create();
    RVDContact contact;
    // False marks a new contact, and the flag changes results: an empty organizations list stores
    // three empty strings here, but clears the three values when update() passes true.
    EXPECT_TRUE(contact.setFromContactDict(parse(json), false));
    // The default-constructed contact brings its own record, which belongs to no book until it is
    // added; save() has to follow.
    EXPECT_TRUE(book->addRecord(contact.record()));
    EXPECT_TRUE(book->save());
    // Read after save(), then kept so that later steps of the test can find the same person in
    // other sessions.
    id_ = contact.record()->recordID();
    return *RVDContact(ABAddressBook::create()->personWithRecordID(id_)).toDictionary(fields);
  }
  // Updates the stored contact with `json` and reads it back.
  Value update(const std::string& json, const RVDFieldSet& fields = RVDContact::defaultFields()) {
    auto book = ABAddressBook::create();
    // The person comes from this book, so changing it and saving is enough, with no addRecord().
    // It needs an id_ set by an earlier roundTrip() in the same test.
    RVDContact contact(book->personWithRecordID(id_));
    EXPECT_TRUE(contact.setFromContactDict(parse(json), true));
    EXPECT_TRUE(book->save());
    return *RVDContact(ABAddressBook::create()->personWithRecordID(id_)).toDictionary(fields);
  }

  platform::testing::TempSandbox data_;
  platform::testing::ScopedEnvironment env_;
  // GoogleTest builds a new fixture for each test, so this starts out invalid every time and no
  // identifier carries over from another test.
  ABRecordID id_ = kABRecordInvalidID;
};

// Several inputs are meant not to come back as given: "formatted" is rebuilt from the name parts,
// "pref": true returns as false, MOBILE returns in lower case, and the second organization and the
// categories are dropped. A birthday of 0 is a real date and must not turn into null.
TEST_F(ContactMappingTest, EveryFieldIsWrittenAndReadBack) {
  Value out = roundTrip(R"({
    "name": {"givenName": "Zoë", "familyName": "Lee", "middleName": "Q", "honorificPrefix": "Dr", "honorificSuffix": "Jr",
             "formatted": "ignored"},
    "nickname": "Z",
    "phoneNumbers": [{"type": "MOBILE", "value": "555-1", "pref": true}, {"type": "sidekick", "value": "555-2"},
                     {"value": "555-3"}, {"type": "work fax", "value": "555-4"}],
    "emails": [{"type": "home", "value": "z@home"}],
    "urls": [{"type": "profile", "value": "http://z"}],
    "addresses": [{"type": "work", "streetAddress": "1 Main", "locality": "Köln", "region": "NRW", "postalCode": "50667",
                   "country": "DE"}],
    "ims": [{"type": "skype", "value": "zoe.s"}, {"type": "other", "value": "zo"}, {"type": "mastodon", "value": "@z"}],
    "organizations": [{"name": "Acme", "title": "Boss", "department": "R&D"}, {"name": "ignored"}],
    "birthday": 0,
    "note": "likes tea",
    "categories": ["ignored"]
  })");
  // The book assigns the identifier at run time, so it is spliced into the expected JSON.
  std::string id = std::to_string(id_);
  EXPECT_EQ(text(out), text(parse(R"({
    "id": )" + id + R"(,
    "name": {"givenName": "Zoë", "familyName": "Lee", "middleName": "Q", "honorificPrefix": "Dr", "honorificSuffix": "Jr",
             "formatted": "Dr Zoë Q Lee Jr"},
    "nickname": "Z",
    "phoneNumbers": [{"id": 0, "type": "mobile", "value": "555-1", "pref": false},
                     {"id": 1, "type": "sidekick", "value": "555-2", "pref": false},
                     {"id": 2, "type": null, "value": "555-3", "pref": false},
                     {"id": 3, "type": "work fax", "value": "555-4", "pref": false}],
    "emails": [{"id": 0, "type": "home", "value": "z@home", "pref": false}],
    "urls": [{"id": 0, "type": "profile", "value": "http://z", "pref": false}],
    "addresses": [{"id": 0, "type": "work", "pref": "false", "streetAddress": "1 Main", "locality": "Köln",
                   "region": "NRW", "postalCode": "50667", "country": "DE"}],
    "ims": [{"id": 0, "type": "skype", "value": "zoe.s"}, {"id": 1, "type": "", "value": "zo"},
            {"id": 2, "type": "mastodon", "value": "@z"}],
    "organizations": [{"name": "Acme", "title": "Boss", "department": "R&D", "pref": "false", "type": null}],
    "birthday": 0,
    "note": "likes tea",
    "photos": null
  })")));
  // What the book holds: the labels and services of the table, custom labels unchanged.
  auto person = ABAddressBook::create()->personWithRecordID(id_);
  const auto& phones = person->multiValue(kABPersonPhoneProperty)->entries();
  EXPECT_EQ(phones[0].label, kABPersonPhoneMobileLabel);
  EXPECT_EQ(phones[1].label, "sidekick");
  EXPECT_EQ(phones[3].label, kABPersonPhoneWorkFAXLabel);
  const auto& ims = person->multiValue(kABPersonInstantMessageProperty)->entries();
  EXPECT_EQ(ims[0].value.find(kABPersonInstantMessageServiceKey)->stringValue(), kABPersonInstantMessageServiceSkype);
  EXPECT_EQ(ims[1].value.find(kABPersonInstantMessageServiceKey)->stringValue(), "");
  // The word "other" becomes the entry's label and leaves the service empty, which is why this
  // entry's type reads back as "" above.
  EXPECT_EQ(ims[1].label, kABOtherLabel);
  EXPECT_EQ(person->multiValue(kABPersonAddressProperty)->at(0).label, kABWorkLabel);
}

// Pins the difference between a key that is absent and one that is null: missing emails give null,
// while an unreadable birthday leaves its key out. A display name is kept as the nickname when the
// input has a null nickname, and is lost when that key is missing. Asking for "displayName" gives
// the name beside "name.givenName", but null beside the whole "name".
TEST_F(ContactMappingTest, ReturnedFieldsShapeTheDictionary) {
  struct Row {
    const char* contact;
    const char* fields;  // null: no field set
    const char* expected;  // "ID" stands for the identifier
  } rows[] = {
      {R"({"nickname": "N"})", nullptr, R"({"id": ID})"},
      {R"({"name": {"givenName": "Al"}})", R"(["displayName"])", R"({"id": ID, "displayName": "Al"})"},
      {R"({"nickname": null, "displayName": "Shown"})", R"(["displayName", "nickname"])",
       R"({"id": ID, "displayName": "Shown", "nickname": "Shown"})"},
      {R"({"displayName": "Lost"})", R"(["nickname"])", R"({"id": ID, "nickname": null})"},
      {R"({"name": {"givenName": "Al"}})", R"(["name.givenName", "displayName"])",
       R"({"id": ID, "name": {"givenName": "Al"}, "displayName": "Al"})"},
      {R"({"name": {"givenName": "Al"}})", R"(["name", "displayName"])",
       R"({"id": ID, "name": {"givenName": "Al", "familyName": null, "middleName": null, "honorificPrefix": null,
           "honorificSuffix": null, "formatted": "Al"}, "displayName": null})"},
      {R"({"phoneNumbers": [{"type": "home", "value": "1"}]})", R"(["phoneNumbers.value"])",
       R"({"id": ID, "phoneNumbers": [{"id": 0, "value": "1"}]})"},
      {R"({"addresses": [{"locality": "X"}]})", R"(["addresses.locality"])",
       R"({"id": ID, "addresses": [{"id": 0, "type": "other", "pref": "false", "locality": "X"}]})"},
      {R"({"organizations": [{"title": "T"}]})", R"(["organizations.name"])", R"({"id": ID, "organizations": null})"},
      {R"({"organizations": []})", R"(["organizations"])",
       R"({"id": ID, "organizations": [{"name": "", "title": "", "department": "", "pref": "false", "type": null}]})"},
      {R"({"birthday": "yesterday", "note": ""})", R"(["birthday", "note", "emails"])", R"({"id": ID, "note": "", "emails": null})"},
  };
  for (const auto& row : rows) {
    // A null pointer must not reach parse(), which builds a std::string from it; such rows pass an
    // empty field set instead.
    RVDFieldSet fields = row.fields ? RVDContact::calcReturnFields(parse(row.fields)) : std::nullopt;
    Value out = roundTrip(row.contact, fields);
    std::string expected = row.expected;
    // Has to follow roundTrip(), which stores a new contact for the row and sets id_. The search
    // is case-sensitive, so it skips the "id" key: with identifier 7, {"id": ID} becomes {"id":
    // 7}. A row without "ID" would make replace() throw.
    expected.replace(expected.find("ID"), 2, std::to_string(id_));
    EXPECT_EQ(text(out), text(parse(expected))) << row.contact << " " << (row.fields ? row.fields : "none");
  }
}

// Entry identifiers count from 0 and outlive the removal of a neighbour: after entry 0 is removed,
// the other one still has id 1. Identifiers that match no entry append, so 1e30 and -5 become
// entries 2 and 3. For single values, "" clears the property while null leaves it alone, as the
// last row shows with note and nickname.
TEST_F(ContactMappingTest, UpdatesMatchEntriesByTheirIdentifiers) {
  const char* stored = R"({"phoneNumbers": [{"type": "home", "value": "1"}, {"type": "work", "value": "2"}],
    "addresses": [{"type": "home", "streetAddress": "S", "locality": "L", "region": "R", "postalCode": "P", "country": "C"}],
    "organizations": [{"name": "O", "title": "T", "department": "D"}], "nickname": "N", "note": "Old"})";
  struct Row {
    const char* name;
    const char* update;
    const char* fields;
    const char* expected;
  } rows[] = {
      {"an empty value removes the entry", R"({"phoneNumbers": [{"id": 0, "value": ""}]})", R"(["phoneNumbers.value"])",
       R"({"phoneNumbers": [{"id": 1, "value": "2"}]})"},
      {"a value without type changes it and clears the label", R"({"phoneNumbers": [{"id": 1, "value": "22"}]})",
       R"(["phoneNumbers.value", "phoneNumbers.type"])",
       R"({"phoneNumbers": [{"id": 0, "type": "home", "value": "1"}, {"id": 1, "type": null, "value": "22"}]})"},
      {"no id appends", R"({"phoneNumbers": [{"type": "pager", "value": "3"}]})", R"(["phoneNumbers.type"])",
       R"({"phoneNumbers": [{"id": 0, "type": "home"}, {"id": 1, "type": "work"}, {"id": 2, "type": "pager"}]})"},
      {"an id beyond the range saturates and appends", R"({"phoneNumbers": [{"id": 1e30, "value": "9"}, {"id": -5, "value": "8"}]})",
       R"(["phoneNumbers.value"])",
       R"({"phoneNumbers": [{"id": 0, "value": "1"}, {"id": 1, "value": "2"}, {"id": 2, "value": "9"}, {"id": 3, "value": "8"}]})"},
      {"an empty list removes the property", R"({"phoneNumbers": []})", R"(["phoneNumbers"])", R"({"phoneNumbers": null})"},
      {"one address field keeps the others", R"({"addresses": [{"id": 0, "locality": "New"}]})", R"(["addresses"])",
       R"({"addresses": [{"id": 0, "type": "home", "pref": "false", "streetAddress": "S", "locality": "New", "region": "R",
           "postalCode": "P", "country": "C"}]})"},
      {"an empty address field clears only it", R"({"addresses": [{"id": 0, "locality": ""}]})", R"(["addresses"])",
       R"({"addresses": [{"id": 0, "type": "home", "pref": "false", "streetAddress": "S", "locality": null, "region": "R",
           "postalCode": "P", "country": "C"}]})"},
      {"an empty organization list clears all three", R"({"organizations": []})", R"(["organizations"])",
       R"({"organizations": null})"},
      {"an empty string clears a single value", R"({"note": "", "nickname": null})", R"(["note", "nickname"])",
       R"({"note": null, "nickname": "N"})"},
  };
  for (const auto& row : rows) {
    // Stores a fresh contact for each row, so one row's update cannot affect the next.
    roundTrip(stored);
    Value out = update(row.update, RVDContact::calcReturnFields(parse(row.fields)));
    Value expected = parse(row.expected);
    // Added here because the identifier differs from row to row and the table cannot know it.
    expected["id"] = Value(id_);
    EXPECT_EQ(text(out), text(expected)) << row.name;
  }
}

// A refused photo does not fail the contact: roundTrip() still expects the write and the save to
// succeed, and "photos" then reads back as null. The row with m%65.png covers percent-decoding, as
// %65 is "e" and the path becomes me.png.
TEST_F(ContactMappingTest, PhotosAreReadOnlyFromTheApplicationsOwnSmallFiles) {
  auto inside = data_.sandbox().documents() / "me.png";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a row
  // reads them.
  std::ofstream(inside) << "PNGDATA";
  auto big = data_.sandbox().documents() / "big.png";
  // The comma expression creates the file first, since resize_file() fails on a missing path, and
  // then yields that path. The result is one byte over the limit.
  std::filesystem::resize_file((std::ofstream(big) << "x", big), RVDContact::kMaxPhotoBytes + 1);
  // The process id keeps test runs going on at the same time from sharing this file.
  auto outside = std::filesystem::temp_directory_path() / ("contacts-outside-" + std::to_string(::getpid()));
  std::ofstream(outside) << "SECRET";
  struct Row {
    std::string url;
    bool stored;
    const char* log;
  } rows[] = {
      {"file://" + inside.string(), true, nullptr},
      {"file://" + data_.sandbox().documents().string() + "/m%65.png", true, nullptr},
      {"file://" + outside.string(), false, "outside the application's folders"},
      {"file://" + data_.sandbox().documents().string() + "/../../../../../.." + outside.string(), false,
       "outside the application's folders"},
      {"http://127.0.0.1:9/photo.png", false, "only file URLs"},
      {"file://" + big.string(), false, "no file of at most"},
  };
  for (const auto& row : rows) {
    // Created anew for each row, so a message logged by an earlier row cannot satisfy this one.
    platform::testing::LogCapture log;
    Value out = roundTrip(R"({"photos": [{"value": )" + platform::json::quote(row.url).value() + "}]}");
    EXPECT_EQ(out.find("photos")->isArray(), row.stored) << row.url;
    if (row.log) {
      EXPECT_TRUE(log.contains(row.log)) << row.url;
    }
    if (row.stored) {
      std::string path = out.find("photos")->at(0)->find("value")->stringValue();
      // Reading a stored image hands the page a path in the sandbox's tmp folder, named after the
      // contact's identifier, not the path it was loaded from.
      EXPECT_EQ(path, (data_.sandbox().tmp() / ("contact_photo_" + std::to_string(id_))).lexically_normal().string());
      EXPECT_EQ(platform::readFile(path).value(), "PNGDATA");
    }
  }
  // This file lies outside the sandbox folders, so the test deletes it itself.
  std::filesystem::remove(outside);
  // Updating with an empty list, or an empty first value, removes the image.
  for (const char* removal : {R"({"photos": []})", R"({"photos": [{"value": ""}]})"}) {
    // Stores the image again for each form of removal, as the previous pass has just removed it.
    roundTrip(R"({"photos": [{"value": )" + platform::json::quote("file://" + inside.string()).value() + "}]}");
    EXPECT_TRUE(update(removal).find("photos")->isNull()) << removal;
  }
}

// "*" counts when it stands alone; beside other names it is skipped. Repeated sub-fields stay
// repeated, and a whole field replaces a partial list collected before it. A sub-field of a plain
// field is dropped and the field kept, so "birthday.year" gives birthday. Input that is not an
// array, or leaves no known field, gives no set.
TEST(ContactFieldsTest, CalcReturnFields) {
  platform::testing::LogCapture log;
  struct Row {
    const char* names;
    const char* expected;  // null: no field set
  } rows[] = {
      {R"(["*", "name"])", R"({"name": ["givenName", "familyName", "middleName", "honorificPrefix", "honorificSuffix", "formatted"]})"},
      {R"(["addresses.locality", "name", "phoneNumbers.value"])",
       R"({"addresses": ["locality"], "name": ["givenName", "familyName", "middleName", "honorificPrefix", "honorificSuffix",
           "formatted"], "phoneNumbers": ["value"]})"},
      {R"(["name.nosuch", "nosuch", "birthday.year", null, {}, 7])", R"({"birthday": null})"},
      {R"(["emails.value", "emails.value", "emails.streetAddress"])", R"({"emails": ["value", "value", "streetAddress"]})"},
      {R"(["phoneNumbers.type", "phoneNumbers"])", R"({"phoneNumbers": ["type", "value", "pref"]})"},
      {R"(["displayName", "categories", "note.x.y"])", R"({"displayName": null, "categories": null, "note": null})"},
      {R"(["nosuch"])", nullptr},
      {R"("*")", nullptr},
      {R"([])", nullptr},
  };
  for (const auto& row : rows) {
    RVDFieldSet set = RVDContact::calcReturnFields(parse(row.names));
    if (!row.expected) {
      EXPECT_FALSE(set) << row.names;
      // Rows without an expected set stop here, since parse() cannot take their null pointer.
      continue;
    }
    // ASSERT leaves the test at once, because the next line dereferences the set.
    ASSERT_TRUE(set) << row.names;
    EXPECT_EQ(text(Value(*set)), text(parse(row.expected))) << row.names;
  }
  EXPECT_TRUE(log.contains("Contacts.find -- request for invalid property ignored: name.nosuch"));
  // The capture spans the whole table, so this also proves that unknown top-level names and
  // entries that are not strings are skipped without this message.
  EXPECT_EQ(log.count("invalid property ignored"), 1u);
  EXPECT_EQ(*RVDContact::calcReturnFields(parse(R"(["*"])")), RVDContact::defaultFields());
}

// Type words may hold wildcards: "w*" gives the work label and "?ome" the home label. An unknown
// word such as "sidekick" becomes its own label yet does not count as valid, and a value that is
// not a string has no label at all.
TEST(ContactFieldsTest, TypeWordsAndLabels) {
  struct Row {
    Value type;
    std::optional<std::string> label;
    bool valid;
  } rows[] = {
      {Value("MOBILE"), kABPersonPhoneMobileLabel, true},
      {Value("work fax"), kABPersonPhoneWorkFAXLabel, true},
      {Value("w*"), kABWorkLabel, true},
      {Value("?ome"), kABHomeLabel, true},
      {Value("sidekick"), "sidekick", false},
      {Value(3), std::nullopt, false},
      {Value(), std::nullopt, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RVDContact::convertContactTypeToPropertyLabel(row.type), row.label) << row.type.description();
    EXPECT_EQ(RVDContact::isValidW3ContactType(row.type), row.valid) << row.type.description();
  }
  EXPECT_EQ(RVDContact::convertPropertyLabelToContactType(std::string(kABPersonHomePageLabel)), "profile");
  EXPECT_EQ(RVDContact::convertPropertyLabelToContactType(std::string("custom")), "custom");
  EXPECT_EQ(RVDContact::convertPropertyLabelToContactType(std::nullopt), std::nullopt);
}

// Entries of a list are joined before matching, so "0100 777" is found across "555-0100 777-0200".
// Case and accents are ignored in single fields, while the formatted name keeps its accents. The
// birthday, 946684800000 milliseconds, is 1 January 2000 in UTC, hence the search for "2000".
TEST_F(ContactMappingTest, MatchingByFieldFamily) {
  roundTrip(R"({"name": {"givenName": "José", "familyName": "Núñez"}, "nickname": "Pepe",
    "phoneNumbers": [{"type": "mobile", "value": "555-0100"}, {"type": "home", "value": "777-0200"}],
    "emails": [{"value": "jose@example.org"}], "urls": [{"value": "http://jose.example"}],
    "addresses": [{"type": "work", "locality": "Zürich", "country": "CH"}],
    "ims": [{"type": "skype", "value": "pepe.n"}],
    "organizations": [{"name": "Acmé", "title": "Chef"}], "note": "Plays Ukulele", "birthday": 946684800000})");
  auto person = ABAddressBook::create()->personWithRecordID(id_);
  RVDContact contact(person);
  struct Row {
    const char* search;
    const char* fields;
    bool found;
  } rows[] = {
      {"jose", R"(["name"])", true},
      {"NUNEZ", R"(["name.familyName"])", true},
      {"josé nú", R"(["name.formatted"])", true},
      {"jose nu", R"(["name.formatted"])", false},  // the composite name keeps its diacritics
      {"jose", R"(["nickname"])", false},
      {"pep", R"(["nickname"])", true},
      {"0100 777", R"(["phoneNumbers"])", true},  // entries joined with spaces
      {"mobile", R"(["phoneNumbers.type"])", true},
      {"pager", R"(["phoneNumbers.type"])", false},
      {"555", R"(["phoneNumbers.type"])", false},
      {"EXAMPLE.ORG", R"(["emails"])", true},
      {"jose.example", R"(["urls"])", true},
      {"zurich", R"(["addresses"])", true},
      {"zurich", R"(["addresses.country"])", false},
      {"work", R"(["addresses.type"])", false},
      {"skype", R"(["ims.type"])", true},
      {"pepe.n", R"(["ims.value"])", true},
      {"acme", R"(["organizations"])", true},
      {"acme", R"(["organizations.name"])", true},
      {"chef", R"(["organizations.name"])", false},
      {"ukulele", R"(["note"])", true},
      {"2000", R"(["birthday"])", true},
      {"ukulele", R"(["displayName", "photos", "categories"])", false},
      {"", R"(["name"])", false},
      {"jose", nullptr, false},
  };
  for (const auto& row : rows) {
    RVDFieldSet fields = row.fields ? RVDContact::calcReturnFields(parse(row.fields)) : std::nullopt;
    EXPECT_EQ(contact.foundValue(Value(row.search), fields), row.found) << row.search << " in " << (row.fields ? row.fields : "none");
  }
  std::string id = std::to_string(id_);
  EXPECT_TRUE(contact.foundValue(Value(id), std::nullopt));
  // A search that starts with the contact's identifier matches whatever the fields are, even with
  // other characters after the digits: for identifier 7, "7xyz" matches and "8" does not.
  EXPECT_TRUE(contact.foundValue(Value(id + "xyz"), RVDContact::calcReturnFields(parse(R"(["note"])"))));
  EXPECT_FALSE(contact.foundValue(Value(std::to_string(id_ + 1)), RVDContact::calcReturnFields(parse(R"(["note"])"))));
  // The search value has to be a string; a number finds nothing.
  EXPECT_FALSE(contact.foundValue(Value(42), RVDContact::defaultFields()));

  // A person with no properties set must give a plain false for the default fields.
  RVDContact empty(std::make_shared<ABPerson>());
  EXPECT_FALSE(empty.foundValue(Value("555"), RVDContact::defaultFields()));
}

}  // namespace
