#pragma once
// A function value: a name, parameter names, the body statements and the
// scope it was made in (closures). Natives and modules derive from it and
// replace invokeWithArguments.

#include "measurement/script/VAZPPropertyMap.h"
#include "measurement/script/VAZPScope.h"

namespace measurement {

class VAZPFunctionValue : public VAZPObject {
 public:
  VAZPFunctionValue(VAZPHeap& heap, std::u16string name, std::vector<std::u16string> parameters,
                    VAZPValues statements, VAZPScope* definingScope);
  // A native: no parameters, no body, a root scope of its own.
  VAZPFunctionValue(VAZPHeap& heap, std::u16string name);

  const std::u16string& functionName() const { return name_; }

  // Evaluates the argument statements in the caller's scope, then calls.
  virtual VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope);
  // Runs the body in a new child of the defining scope.
  VAZPValue invokeWithEvaluatedArguments(VAZPContext& cx, VAZPArgs values);
  virtual VAZPValue applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments, VAZPScope* scope);

  bool hasProperty(std::u16string_view name) const { return properties_.hasName(name); }
  void setValue(const VAZPValue& value, std::u16string_view name) { properties_.setValue(value, name); }
  VAZPValue valueForProperty(std::u16string_view name) const { return properties_.valueForName(name); }
  std::vector<std::u16string> allPropertyNames() const { return properties_.allNames(); }
  VAZPPropertyMap& propertyMap() { return properties_; }
  const VAZPPropertyMap& propertyMap() const { return properties_; }

  void traverse(Visitor visit, void* state) const override;
  void clearReferences() override;

 private:
  std::u16string name_;
  std::vector<std::u16string> parameters_;
  VAZPValues statements_;
  VAZPRef<VAZPScope> definingScope_;
  VAZPPropertyMap properties_;
};

}  // namespace measurement
