/*
 * Stores properties in a vector that fixes their order and, from 12 entries on, finds them through
 * a hash index of positions. The index keys are views into the names held by the vector, so a
 * change that moves or shifts entries has to rebuild it before the next lookup. Below that size
 * the index stays empty and a scan does the work.
 */
#include "measurement/script/VAZPPropertyMap.h"

namespace measurement {

namespace {
constexpr std::size_t kIndexFrom = 12;
}

long VAZPPropertyMap::find(std::u16string_view name) const {
  if (entries_.size() >= kIndexFrom) {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : static_cast<long>(it->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return static_cast<long>(i);
  }
  return -1;
}

void VAZPPropertyMap::reindex() {
  index_.clear();
  if (entries_.size() < kIndexFrom) return;
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
}

void VAZPPropertyMap::store(const VAZPValue& value, std::u16string_view name, bool constant) {
  if (immutable_) return;
  long i = find(name);
  if (i >= 0) {
    Entry& e = entries_[static_cast<std::size_t>(i)];
    // This also stops setImmutableValue, so the first constant value stays.
    if (e.constant) return;
    e.value = value;
    e.constant = constant;
    return;
  }
  // Growing the vector moves the names the index points into.
  bool moves = entries_.size() == entries_.capacity();
  entries_.push_back(Entry{std::u16string(name), value, constant});
  // The 12th entry builds the index for all twelve; a later one adds only itself, unless the
  // vector reallocated.
  if (moves || entries_.size() == kIndexFrom) {
    reindex();
  } else if (entries_.size() > kIndexFrom) {
    index_.emplace(entries_.back().name, entries_.size() - 1);
  }
}

void VAZPPropertyMap::removeValueForName(std::u16string_view name) {
  if (immutable_) return;
  long i = find(name);
  if (i < 0 || entries_[static_cast<std::size_t>(i)].constant) return;
  entries_.erase(entries_.begin() + i);
  // Later entries have moved down one place, so their views and positions are stale. Going from 12
  // to 11 leaves the index empty.
  reindex();
}

std::vector<std::u16string> VAZPPropertyMap::allNames() const {
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

void VAZPPropertyMap::traverse(VAZPObject::Visitor visit, void* state) const {
  for (const Entry& e : entries_) {
    if (e.value.isObject()) visit(e.value.objectValue(), state);
  }
}

void VAZPPropertyMap::clear() {
  // Move out first: releasing values may run destructors that look here.
  std::vector<Entry> old;
  old.swap(entries_);
  index_.clear();
}

}  // namespace measurement
