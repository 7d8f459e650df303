#pragma once
// A scope: the bindings of one level of a program (root, global, a run, a
// call, a block or a loop iteration) and its enclosing scope.

#include <string_view>

#include "measurement/script/VAZPPropertyMap.h"

namespace measurement {

class VAZPScope final : public VAZPObject {
 public:
  VAZPScope(VAZPHeap& heap, VAZPScope* parent = nullptr);

  VAZPScope* parentScope() const { return parent_.get(); }
  VAZPRef<VAZPScope> createChildScope();

  // True when this scope or an ancestor binds the name.
  bool hasName(std::u16string_view name) const;
  // Binds in this scope (constants keep their value; nothing when immutable).
  void addValue(const VAZPValue& value, std::u16string_view name) { contents_.setValue(value, name); }
  void addImmutableValue(const VAZPValue& value, std::u16string_view name) {
    contents_.setImmutableValue(value, name);
  }
  // Updates the nearest scope that binds the name, else binds it here.
  void setValue(const VAZPValue& value, std::u16string_view name);
  // The nearest binding; undefined when none.
  VAZPValue valueForName(std::u16string_view name) const;
  const VAZPValue* lookup(std::u16string_view name) const;
  void makeImmutable() { contents_.makeImmutable(); }
  const VAZPPropertyMap& contents() const { return contents_; }

  void traverse(Visitor visit, void* state) const override;
  void clearReferences() override;

 private:
  VAZPRef<VAZPScope> parent_;
  VAZPPropertyMap contents_;
};

}  // namespace measurement
