/*
 * Resolves names along a chain of scopes, innermost first. Reads go through lookup, which returns
 * a pointer into the map that holds the binding, so an inner binding hides an outer one; writes
 * climb the same chain to find their place.
 */
#include "measurement/script/VAZPScope.h"

namespace measurement {

VAZPScope::VAZPScope(VAZPHeap& heap, VAZPScope* parent) : VAZPObject(heap, VAZPKind::Scope), parent_(parent) {}

VAZPRef<VAZPScope> VAZPScope::createChildScope() { return VAZPMake<VAZPScope>(*heap(), this); }

bool VAZPScope::hasName(std::u16string_view name) const { return lookup(name) != nullptr; }

const VAZPValue* VAZPScope::lookup(std::u16string_view name) const {
  for (const VAZPScope* s = this; s; s = s->parent_.get()) {
    if (const VAZPValue* v = s->contents_.lookup(name)) return v;
  }
  return nullptr;
}

VAZPValue VAZPScope::valueForName(std::u16string_view name) const {
  const VAZPValue* v = lookup(name);
  return v ? *v : VAZPValue();
}

void VAZPScope::setValue(const VAZPValue& value, std::u16string_view name) {
  VAZPScope* s = this;
  while (true) {
    // Tested before the parents are searched: a write that reaches an immutable scope is dropped
    // silently, even if an ancestor binds the name.
    if (s->contents_.isImmutable()) return;
    if (!s->contents_.hasName(name) && s->parent_ && s->parent_->hasName(name)) {
      s = s->parent_.get();
      continue;
    }
    s->contents_.setValue(value, name);
    return;
  }
}

void VAZPScope::traverse(Visitor visit, void* state) const {
  if (parent_) visit(parent_.get(), state);
  contents_.traverse(visit, state);
}

void VAZPScope::clearReferences() {
  parent_.reset();
  contents_.clear();
}

}  // namespace measurement
