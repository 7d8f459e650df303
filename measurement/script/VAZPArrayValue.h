#pragma once
// An array value: elements (a hole is an entry that holds nothing) and named
// properties that are not indices.

#include <optional>

#include "measurement/script/VAZPPropertyMap.h"

namespace measurement {

class VAZPScope;

// Arrays longer than this are refused (error 11).
inline constexpr std::size_t VAZPMaxArrayLength = 1000000;

class VAZPArrayValue final : public VAZPObject {
 public:
  explicit VAZPArrayValue(VAZPHeap& heap, VAZPValues elements = {})
      : VAZPObject(heap, VAZPKind::Array), elements_(std::move(elements)) {}

  std::size_t count() const { return elements_.size(); }
  const VAZPValues& elements() const { return elements_; }
  VAZPValues& mutableElements() { return elements_; }
  // The elements with holes read as undefined.
  VAZPValues allElements() const;
  // The entry at i read as a program reads it (a hole is undefined).
  VAZPValue elementAt(std::size_t i) const;

  // The index a property addresses, or nullopt for a named property.
  static std::optional<std::size_t> indexForProperty(VAZPContext& cx, const VAZPValue& key);

  VAZPValue valueForProperty(VAZPContext& cx, const VAZPValue& key) const;
  // Sets "length", an element or a named property; false on error.
  bool setValueForProperty(VAZPContext& cx, const VAZPValue& value, const VAZPValue& key);
  void removeValueForProperty(VAZPContext& cx, const VAZPValue& key);
  bool hasProperty(VAZPContext& cx, const VAZPValue& key) const;
  // Named properties first (in their order), then the indices of present
  // elements, ascending.
  std::vector<std::u16string> allPropertyNames() const;
  VAZPPropertyMap& propertyMap() { return properties_; }

  // Grows with holes or shrinks; false (error 11) past the size limit.
  bool setLength(VAZPContext& cx, std::size_t length);
  // The elements joined with the separator (holes, undefined, null as "").
  std::u16string stringValueWithSeparator(VAZPContext& cx, std::u16string_view separator) const;

  VAZPValue applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments, VAZPScope* scope);

  void traverse(Visitor visit, void* state) const override;
  void clearReferences() override;

 private:
  VAZPValues elements_;
  VAZPPropertyMap properties_;
};

// The array methods (concat ... unshift) by name.
VAZPValue VAZPArrayMethod(VAZPContext& cx, VAZPArrayValue& array, const VAZPValue& self, std::u16string_view name,
                          VAZPArgs arguments, VAZPScope* scope);

}  // namespace measurement
