/*
 * Wraps a jump in a heap value, so that it travels up through nested statement evaluation as an
 * ordinary result until a caller acts on its type.
 */
#pragma once
// The signal a break, continue or return statement produces; a return
// carries the returned value.

#include "measurement/script/VAZPValue.h"

namespace measurement {

inline constexpr const char* VAZPControlTypeBreak = "break";
inline constexpr const char* VAZPControlTypeContinue = "continue";
inline constexpr const char* VAZPControlTypeReturn = "return";

class VAZPControlValue final : public VAZPObject {
 public:
  enum class Type { Break, Continue, Return };
  VAZPControlValue(VAZPHeap& heap, Type type, VAZPValue data = VAZPValue())
      : VAZPObject(heap, VAZPKind::Control), type_(type), data_(std::move(data)) {}

  Type type() const { return type_; }
  const char* typeName() const {
    return type_ == Type::Break ? VAZPControlTypeBreak
                                : type_ == Type::Continue ? VAZPControlTypeContinue : VAZPControlTypeReturn;
  }
  const VAZPValue& data() const { return data_; }

  // The visitor takes objects, so a payload of another kind, such as the default undefined one, is
  // skipped.
  void traverse(Visitor visit, void* state) const override {
    if (data_.isObject()) visit(data_.objectValue(), state);
  }
  // Letting go of the payload breaks a reference cycle that runs through it.
  void clearReferences() override { data_ = VAZPValue(); }

 private:
  Type type_;
  VAZPValue data_;
};

}  // namespace measurement
