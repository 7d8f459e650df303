/*
 * Holds one person's properties in two maps, single values and multi-values, and converts them to
 * and from a storable dictionary. ABPersonGetTypeOfProperty() decides which map a property belongs
 * to and what it accepts; the setters and fromStorage() both rely on it. Successful edits raise
 * changed_, which the address book reads to pick the records to write and clears after a save.
 */
#include "platform/addressbook/ABPerson.h"

namespace platform::addressbook {

// A new property must be listed here, or the setters refuse it and fromStorage() rejects any
// record that contains it.
ABPropertyType ABPersonGetTypeOfProperty(ABPropertyID property) {
  switch (property) {
    case kABPersonFirstNameProperty:
    case kABPersonLastNameProperty:
    case kABPersonMiddleNameProperty:
    case kABPersonPrefixProperty:
    case kABPersonSuffixProperty:
    case kABPersonNicknameProperty:
    case kABPersonOrganizationProperty:
    case kABPersonJobTitleProperty:
    case kABPersonDepartmentProperty:
    case kABPersonNoteProperty:
      return ABPropertyType::String;
    case kABPersonBirthdayProperty:
      return ABPropertyType::Date;
    case kABPersonPhoneProperty:
    case kABPersonEmailProperty:
    case kABPersonURLProperty:
      return ABPropertyType::MultiString;
    case kABPersonAddressProperty:
    case kABPersonInstantMessageProperty:
      return ABPropertyType::MultiDictionary;
    default:
      return ABPropertyType::Invalid;
  }
}

namespace {
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}
}  // namespace

std::optional<Value> ABPerson::value(ABPropertyID property) const {
  auto it = values_.find(property);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the map, so it is good only while the property and the person exist.
const ABMultiValue* ABPerson::multiValue(ABPropertyID property) const {
  auto it = multiValues_.find(property);
  return it == multiValues_.end() ? nullptr : &it->second;
}

// Multi-valued and unknown properties are refused here, except that a null value goes to
// removeValue(), which takes any known property. Setting an equal value still counts as a change.
bool ABPerson::setValue(ABPropertyID property, const Value& value, std::string* error) {
  if (value.isNull()) return removeValue(property, error);
  ABPropertyType kind = ABPersonGetTypeOfProperty(property);
  if ((kind == ABPropertyType::String && !value.isString()) || (kind == ABPropertyType::Date && !value.isDate()) ||
      (kind != ABPropertyType::String && kind != ABPropertyType::Date))
    return fail(error, "The value " + value.description() + " does not fit property " + std::to_string(property));
  values_[property] = value;
  changed_ = true;
  return true;
}

bool ABPerson::setMultiValue(ABPropertyID property, const ABMultiValue& multi, std::string* error) {
  if (ABPersonGetTypeOfProperty(property) != multi.kind())
    return fail(error, "The multi-value does not fit property " + std::to_string(property));
  // Stores a copy: later edits to the caller's list need another call to take effect.
  multiValues_[property] = multi;
  changed_ = true;
  return true;
}

bool ABPerson::removeValue(ABPropertyID property, std::string* error) {
  if (ABPersonGetTypeOfProperty(property) == ABPropertyType::Invalid)
    return fail(error, "No such property " + std::to_string(property));
  // The type allows a property in only one map, so erasing from both covers either case. Removing
  // something absent succeeds and does not raise changed_, but an earlier change stays recorded.
  changed_ = values_.erase(property) + multiValues_.erase(property) > 0 || changed_;
  return true;
}

std::optional<std::string> ABPerson::compositeName() const {
  std::string name;
  for (ABPropertyID part : {kABPersonPrefixProperty, kABPersonFirstNameProperty, kABPersonMiddleNameProperty,
                            kABPersonLastNameProperty, kABPersonSuffixProperty}) {
    auto v = value(part);
    // Empty parts are skipped so that no double spaces arise: "Ann", an empty middle name and
    // "Lee" give "Ann Lee".
    if (!v || v->stringValue().empty()) continue;
    if (!name.empty()) name += ' ';
    name += v->stringValue();
  }
  if (name.empty())
    if (auto org = value(kABPersonOrganizationProperty)) name = org->stringValue();
  if (name.empty()) return std::nullopt;
  return name;
}

bool ABPerson::setImageData(Data data, std::string* error) {
  if (data.empty()) return fail(error, "The image data is empty");
  image_ = std::move(data);
  changed_ = true;
  return true;
}

bool ABPerson::removeImageData(std::string*) {
  if (image_) changed_ = true;
  image_.reset();
  return true;
}

// Keys are property numbers in decimal. A date is wrapped as {"date": seconds}, since JSON has no
// date type.
Value ABPerson::toStorage() const {
  Dictionary values;
  for (const auto& [property, value] : values_) {
    if (const Date* date = value.asDate())
      values[std::to_string(property)] = Value(Dictionary{{"date", Value(date->secondsSince1970)}});
    else
      values[std::to_string(property)] = value;
  }
  for (const auto& [property, multi] : multiValues_) values[std::to_string(property)] = multi.toStorage();
  return Value(std::move(values));
}

// Fills the maps directly rather than through the setters, so a record just read has no changes.
// One unknown property or misfitting value rejects the whole record, which the book then logs and
// skips.
std::optional<ABPerson> ABPerson::fromStorage(ABRecordID id, const Value& stored, std::optional<Data> image) {
  const Dictionary* values = stored.asDictionary();
  if (!values) return std::nullopt;
  ABPerson person;
  person.recordID_ = id;
  person.image_ = std::move(image);
  for (const auto& [key, value] : *values) {
    ABPropertyID property = reading::intValue(key);
    switch (ABPersonGetTypeOfProperty(property)) {
      case ABPropertyType::String:
        if (!value.isString()) return std::nullopt;
        person.values_[property] = value;
        break;
      case ABPropertyType::Date: {
        const Value* seconds = value.find("date");
        if (!seconds) return std::nullopt;
        person.values_[property] = Value(Date{seconds->doubleValue()});
        break;
      }
      case ABPropertyType::MultiString:
      case ABPropertyType::MultiDictionary: {
        auto multi = ABMultiValue::fromStorage(value);
        // The list's stored kind must agree with the property, so a list of strings under the
        // address property is refused.
        if (!multi || multi->kind() != ABPersonGetTypeOfProperty(property)) return std::nullopt;
        person.multiValues_.emplace(property, std::move(*multi));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return person;
}

}  // namespace platform::addressbook
