#pragma once
// An ordered list of labelled values (phone numbers, addresses...). Every
// entry gets an identifier when it is added; the identifier stays with the
// entry while the list is edited and is never given to another entry of
// the same list, even after the entry is removed.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/addressbook/ABTypes.h"
#include "platform/foundation/Value.h"

namespace platform::addressbook {

class ABMultiValue {
 public:
  struct Entry {
    ABMultiValueIdentifier identifier = kABMultiValueInvalidIdentifier;
    std::optional<std::string> label;
    Value value;
  };

  // Kind MultiString holds strings, MultiDictionary dictionaries.
  explicit ABMultiValue(ABPropertyType kind = ABPropertyType::MultiString) : kind_(kind) {}

  ABPropertyType kind() const { return kind_; }
  std::size_t count() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& at(std::size_t index) const { return entries_.at(index); }
  std::optional<std::size_t> indexForIdentifier(ABMultiValueIdentifier identifier) const;
  Array allValues() const;

  // Appends; the new entry's identifier, or none when the value is not of
  // the list's kind or the identifiers are used up.
  std::optional<ABMultiValueIdentifier> addValueAndLabel(Value value, std::optional<std::string> label);
  bool replaceValueAtIndex(Value value, std::size_t index);
  bool replaceLabelAtIndex(std::optional<std::string> label, std::size_t index);
  bool removeValueAndLabelAtIndex(std::size_t index);

  // The stored form (a dictionary) and back; fromStorage answers none for
  // a malformed one.
  Value toStorage() const;
  static std::optional<ABMultiValue> fromStorage(const Value& stored);

 private:
  bool accepts(const Value& value) const;
  ABPropertyType kind_;
  std::vector<Entry> entries_;
  ABMultiValueIdentifier nextIdentifier_ = 0;
};

}  // namespace platform::addressbook
