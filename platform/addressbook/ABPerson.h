#pragma once
// A person record: single values (strings, a date), multi-values and an
// image. A record that is not yet in a book has the identifier
// kABRecordInvalidID; the book gives it one when it is saved.

#include <map>
#include <optional>
#include <string>

#include "platform/addressbook/ABMultiValue.h"
#include "platform/addressbook/ABTypes.h"
#include "platform/foundation/Value.h"

namespace platform::addressbook {

class ABPerson {
 public:
  ABRecordID recordID() const { return recordID_; }
  ABRecordType recordType() const { return ABRecordType::Person; }

  // The property's value: a string, a Date or an ABMultiValue's storage
  // form are not mixed: value() answers string and date properties,
  // multiValue() the multi-valued ones.
  std::optional<Value> value(ABPropertyID property) const;
  const ABMultiValue* multiValue(ABPropertyID property) const;

  // Sets a property; false (with `error` filled) when the value is not of
  // the property's kind. A null value removes the property.
  bool setValue(ABPropertyID property, const Value& value, std::string* error = nullptr);
  bool setMultiValue(ABPropertyID property, const ABMultiValue& multi, std::string* error = nullptr);
  bool removeValue(ABPropertyID property, std::string* error = nullptr);

  // Prefix, given, middle, family name and suffix joined by spaces; the
  // organization when the person has no name; none when neither is set.
  std::optional<std::string> compositeName() const;

  bool hasImageData() const { return image_.has_value(); }
  std::optional<Data> imageData() const { return image_; }
  // Empty data is refused.
  bool setImageData(Data data, std::string* error = nullptr);
  bool removeImageData(std::string* error = nullptr);

  // Whether the record changed since it was read or saved.
  bool hasChanges() const { return changed_; }

  // The stored form of the properties (the image is kept apart).
  Value toStorage() const;
  static std::optional<ABPerson> fromStorage(ABRecordID id, const Value& stored, std::optional<Data> image);

 private:
  friend class ABAddressBook;
  ABRecordID recordID_ = kABRecordInvalidID;
  std::map<ABPropertyID, Value> values_;
  std::map<ABPropertyID, ABMultiValue> multiValues_;
  std::optional<Data> image_;
  bool changed_ = false;
};

}  // namespace platform::addressbook
