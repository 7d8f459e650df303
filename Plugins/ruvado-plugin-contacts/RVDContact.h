#pragma once
// One person record in the page's form of a contact (the contact
// dictionary) and back, and the matching of a search value against the
// record. The object keeps only its record and the returned fields of its
// last toDictionary(); it neither reads nor saves the address book.
//
// A field set maps a top-level field name to the list of its sub-fields
// (object fields such as "name" or "phoneNumbers") or to null (simple
// fields such as "nickname"); none stands for "no fields at all".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/addressbook/ABPerson.h"
#include "platform/foundation/Value.h"

using RVDFieldSet = std::optional<platform::Dictionary>;

class RVDContact {
 public:
  // A new, empty record that is in no book yet.
  RVDContact();
  explicit RVDContact(std::shared_ptr<platform::addressbook::ABPerson> record);

  const std::shared_ptr<platform::addressbook::ABPerson>& record() const { return record_; }
  void setRecord(std::shared_ptr<platform::addressbook::ABPerson> record) { record_ = std::move(record); }
  const RVDFieldSet& returnFields() const { return returnFields_; }

  // The contact dictionary with the fields of `fields` ("id" always); none
  // without a record. Photos are written to files in the temporary folder.
  std::optional<platform::Value> toDictionary(const RVDFieldSet& fields);
  // Writes a contact dictionary into the record; `update` edits entries in
  // place (matched by their "id"). False when `contact` is no dictionary
  // or setting or removing the image failed; other failures are logged.
  bool setFromContactDict(const platform::Value& contact, bool update);

  // Whether the record matches `search` in the fields of `fields`, or by
  // the search value's leading number being the record's identifier.
  bool foundValue(const platform::Value& search, const RVDFieldSet& fields) const;

  // The field set of a list of field names; ["*"] gives defaultFields().
  static RVDFieldSet calcReturnFields(const platform::Value& names);

  // The tables.
  static const platform::Dictionary& defaultW3CtoAB();
  static const std::vector<std::string>& defaultW3CtoNull();
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& defaultObjectAndProperties();
  static const platform::Dictionary& defaultFields();
  // Type word to label, in the table's order.
  static std::vector<std::pair<std::string, std::string>> getContactLabels();

  // The type words that `pattern` matches ('*' any run, '?' any one
  // character, case ignored).
  static std::vector<std::string> filterLabels(const std::string& pattern);
  static std::optional<std::string> convertContactTypeToPropertyLabel(const platform::Value& type);
  static std::optional<std::string> convertPropertyLabelToContactType(const std::optional<std::string>& label);
  static bool isValidW3ContactType(const platform::Value& type);

  // The largest photo file read from the page's URL.
  static constexpr std::size_t kMaxPhotoBytes = 10 * 1024 * 1024;

 private:
  std::optional<platform::Value> extractName() const;
  std::optional<platform::Value> extractMultiValue(const std::string& field) const;
  std::optional<platform::Value> extractAddresses() const;
  std::optional<platform::Value> extractIms() const;
  std::optional<platform::Value> extractOrganizations() const;
  std::optional<platform::Value> extractPhotos() const;
  const platform::Array* requested(const std::string& field) const;

  bool setValue(const platform::Value* value, platform::addressbook::ABPropertyID property, bool update);
  bool setMultiValueStrings(const platform::Array& entries, platform::addressbook::ABPropertyID property, bool update);
  bool setMultiValueDictionary(const platform::Array& entries, platform::addressbook::ABPropertyID property, bool update);
  bool setPhoto(const platform::Array& photos, bool update);

  bool testStringValue(const std::string& search, const std::string& field) const;
  bool testDateValue(const std::string& search, const std::string& field) const;
  bool searchMultiStrings(const platform::Array& subFields, platform::addressbook::ABPropertyID property,
                          const std::string& search) const;
  bool testMultiValueStrings(const std::string& test, platform::addressbook::ABPropertyID property,
                             const std::string& subField) const;
  bool searchMultiDictionaries(const platform::Array& subFields, platform::addressbook::ABPropertyID property,
                               const std::string& search) const;

  std::shared_ptr<platform::addressbook::ABPerson> record_;
  RVDFieldSet returnFields_;
};
