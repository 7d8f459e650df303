#pragma once
// The property store of maps, functions and scopes: names to values, kept in
// insertion order, with constant names and a whole-map immutable switch.
// Writes refused by either guard are silently ignored.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "measurement/script/VAZPValue.h"

namespace measurement {

class VAZPPropertyMap {
 public:
  bool hasName(std::u16string_view name) const { return find(name) >= 0; }
  // The stored value, or nullptr when absent.
  const VAZPValue* lookup(std::u16string_view name) const {
    long i = find(name);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
  }
  VAZPValue valueForName(std::u16string_view name) const {
    const VAZPValue* v = lookup(name);
    return v ? *v : VAZPValue();
  }
  void setValue(const VAZPValue& value, std::u16string_view name) { store(value, name, false); }
  void setImmutableValue(const VAZPValue& value, std::u16string_view name) { store(value, name, true); }
  void removeValueForName(std::u16string_view name);
  void makeImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }
  std::vector<std::u16string> allNames() const;
  std::size_t size() const { return entries_.size(); }

  void traverse(VAZPObject::Visitor visit, void* state) const;
  void clear();

 private:
  struct Entry {
    std::u16string name;
    VAZPValue value;
    bool constant = false;
  };
  long find(std::u16string_view name) const;
  void store(const VAZPValue& value, std::u16string_view name, bool constant);
  void reindex();

  std::vector<Entry> entries_;
  std::unordered_map<std::u16string_view, std::size_t> index_;  // beyond a few entries
  bool immutable_ = false;
};

}  // namespace measurement
