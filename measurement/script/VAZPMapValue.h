#pragma once
// A map value: a plain object of named properties.

#include "measurement/script/VAZPPropertyMap.h"

namespace measurement {

class VAZPScope;

class VAZPMapValue : public VAZPObject {
 public:
  explicit VAZPMapValue(VAZPHeap& heap) : VAZPObject(heap, VAZPKind::Map) {}

  bool hasProperty(std::u16string_view name) const { return properties_.hasName(name); }
  void setValue(const VAZPValue& value, std::u16string_view name) { properties_.setValue(value, name); }
  VAZPValue valueForProperty(std::u16string_view name) const { return properties_.valueForName(name); }
  void removeValueForProperty(std::u16string_view name) { properties_.removeValueForName(name); }
  std::vector<std::u16string> allPropertyNames() const { return properties_.allNames(); }
  VAZPPropertyMap& propertyMap() { return properties_; }
  const VAZPPropertyMap& propertyMap() const { return properties_; }

  // A method call: a function property, hasOwnProperty, toString, else 17.
  virtual VAZPValue applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments,
                                  VAZPScope* scope);

  void traverse(Visitor visit, void* state) const override { properties_.traverse(visit, state); }
  void clearReferences() override { properties_.clear(); }

 private:
  VAZPPropertyMap properties_;
};

// What maps and functions share for a method call by name.
VAZPValue VAZPApplyOnPropertyMap(VAZPContext& cx, const VAZPPropertyMap& properties, const VAZPValue& self,
                                 std::u16string_view name, VAZPArgs arguments, VAZPScope* scope);

}  // namespace measurement
