/*
 * Keeps labelled values in order and numbers them from a counter that only moves forward. Edits
 * address entries by index, which shifts on removal, so indexForIdentifier() turns a lasting
 * identifier into the current index. Values pass accepts() on the way in, both from callers and
 * from fromStorage(), which keeps the list to one kind.
 */
#include "platform/addressbook/ABMultiValue.h"

#include <limits>

namespace platform::addressbook {

std::optional<std::size_t> ABMultiValue::indexForIdentifier(ABMultiValueIdentifier identifier) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].identifier == identifier) return i;
  return std::nullopt;
}

Array ABMultiValue::allValues() const {
  Array values;
  for (const auto& entry : entries_) values.push_back(entry.value);
  return values;
}

bool ABMultiValue::accepts(const Value& value) const {
  return kind_ == ABPropertyType::MultiDictionary ? value.isDictionary() : value.isString();
}

// The largest identifier is never handed out: reaching it marks the counter as used up, which also
// keeps the increment from overflowing.
std::optional<ABMultiValueIdentifier> ABMultiValue::addValueAndLabel(Value value, std::optional<std::string> label) {
  if (!accepts(value) || nextIdentifier_ == std::numeric_limits<ABMultiValueIdentifier>::max()) return std::nullopt;
  ABMultiValueIdentifier identifier = nextIdentifier_++;
  entries_.push_back(Entry{identifier, std::move(label), std::move(value)});
  return identifier;
}

// The entry keeps its identifier and label; a value of the wrong kind leaves it untouched.
bool ABMultiValue::replaceValueAtIndex(Value value, std::size_t index) {
  if (index >= entries_.size() || !accepts(value)) return false;
  entries_[index].value = std::move(value);
  return true;
}

bool ABMultiValue::replaceLabelAtIndex(std::optional<std::string> label, std::size_t index) {
  if (index >= entries_.size()) return false;
  entries_[index].label = std::move(label);
  return true;
}

// Later entries move down by one index, and nextIdentifier_ stays as it is.
bool ABMultiValue::removeValueAndLabelAtIndex(std::size_t index) {
  if (index >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// The counter is stored too. After adding 0, 1 and 2 and removing 2, "next" is still 3, so a
// reloaded list does not give out 2 again.
Value ABMultiValue::toStorage() const {
  Array entries;
  for (const auto& entry : entries_) {
    Dictionary e{{"id", Value(entry.identifier)}, {"value", entry.value}};
    if (entry.label) e["label"] = Value(*entry.label);
    entries.push_back(Value(std::move(e)));
  }
  return Value(Dictionary{{"kind", Value(static_cast<unsigned>(kind_))},
                          {"next", Value(nextIdentifier_)},
                          {"entries", Value(std::move(entries))}});
}

// One malformed entry rejects the whole list.
std::optional<ABMultiValue> ABMultiValue::fromStorage(const Value& stored) {
  const Value* kind = stored.find("kind");
  const Value* next = stored.find("next");
  const Value* entries = stored.find("entries");
  if (!kind || !next || !entries || !entries->isArray()) return std::nullopt;
  auto k = static_cast<ABPropertyType>(kind->intValue());
  if (k != ABPropertyType::MultiString && k != ABPropertyType::MultiDictionary) return std::nullopt;
  ABMultiValue multi(k);
  multi.nextIdentifier_ = next->intValue();
  for (const auto& e : *entries->asArray()) {
    const Value* id = e.find("id");
    const Value* value = e.find("value");
    if (!id || !value || !multi.accepts(*value)) return std::nullopt;
    Entry entry{id->intValue(), std::nullopt, *value};
    if (const Value* label = e.find("label"); label && label->isString()) entry.label = *label->asString();
    // Lifts the counter above the identifiers read: with "next" 2 and an entry 5 it becomes 6. At
    // the maximum it stays there, and addValueAndLabel() then refuses.
    if (entry.identifier >= multi.nextIdentifier_)
      multi.nextIdentifier_ = entry.identifier == std::numeric_limits<ABMultiValueIdentifier>::max()
                                  ? entry.identifier
                                  : entry.identifier + 1;
    multi.entries_.push_back(std::move(entry));
  }
  return multi;
}

}  // namespace platform::addressbook
