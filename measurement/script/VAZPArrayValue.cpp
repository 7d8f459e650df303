/*
 * Stores an array as two parts: a vector of elements, in which a hole marks an absent entry, and a
 * property map for the other names. Most calls first ask indexForProperty which part a key belongs
 * to; what is not an index is turned into a string and looked up by name. That conversion can
 * fail, so the context is checked before the name is used. Reads turn holes into undefined, while
 * writes past the end grow the vector through setLength, which holds the size limit.
 */
#include "measurement/script/VAZPArrayValue.h"

#include <cmath>

#include "measurement/script/VAZPContext.h"
#include "measurement/script/VAZPMapValue.h"

namespace measurement {

// The result is a separate vector, so a caller can run program code while looping over it even if
// that code resizes this array.
VAZPValues VAZPArrayValue::allElements() const {
  VAZPValues out;
  out.reserve(elements_.size());
  for (const VAZPValue& e : elements_) out.push_back(e.isHole() ? VAZPValue() : e);
  return out;
}

// A hole and an index past the end give the same undefined; hasProperty tells an absent entry from
// a stored undefined.
VAZPValue VAZPArrayValue::elementAt(std::size_t i) const {
  if (i >= elements_.size() || elements_[i].isHole()) return VAZPValue();
  return elements_[i];
}

std::optional<std::size_t> VAZPArrayValue::indexForProperty(VAZPContext& cx, const VAZPValue& key) {
  if (!VAZPIsZeroOrPositiveInteger(cx, key)) return std::nullopt;
  // The cap keeps the cast below defined, since a double too big for size_t has no valid
  // conversion. Key 1e20 becomes 1e15, which elementAt reads as undefined and setLength refuses.
  double d = key.isNumber() ? key.numberValue() : VAZPStringToNumber(key.stringValue());
  // Anything this large lies beyond every array anyway.
  if (d > 1e15) d = 1e15;
  return static_cast<std::size_t>(d);
}

namespace {
bool isLengthKey(const VAZPValue& key) { return key.isString() && key.stringValue() == VAZPLengthPropertyName; }
}  // namespace

VAZPValue VAZPArrayValue::valueForProperty(VAZPContext& cx, const VAZPValue& key) const {
  if (isLengthKey(key)) return VAZPValue::number(static_cast<double>(elements_.size()));
  if (auto index = indexForProperty(cx, key)) return elementAt(*index);
  std::u16string name = VAZPToString(cx, key);
  if (cx.failed()) return VAZPValue();
  return properties_.valueForName(name);
}

bool VAZPArrayValue::setLength(VAZPContext& cx, std::size_t length) {
  if (length > VAZPMaxArrayLength) {
    cx.fail(VAZPErrorArrayLength);
    return false;
  }
  // New entries are holes rather than undefined, so hasProperty and allPropertyNames pass over
  // them. Growing from 2 to 5 adds holes at 2, 3 and 4.
  elements_.resize(length, VAZPValue::hole());
  return true;
}

bool VAZPArrayValue::setValueForProperty(VAZPContext& cx, const VAZPValue& value, const VAZPValue& key) {
  if (isLengthKey(key)) {
    if (!VAZPIsZeroOrPositiveInteger(cx, value)) {
      cx.fail(VAZPErrorArrayLength);
      return false;
    }
    double d = value.isNumber() ? value.numberValue() : VAZPStringToNumber(value.stringValue());
    // Compared as a double, before the cast, because a huge length might not fit size_t.
    if (d > static_cast<double>(VAZPMaxArrayLength)) {
      cx.fail(VAZPErrorArrayLength);
      return false;
    }
    return setLength(cx, static_cast<std::size_t>(d));
  }
  if (auto index = indexForProperty(cx, key)) {
    // Writing index 5 of a two-element array sets the length to 6, leaves holes at 2 to 4 and then
    // fills 5. The highest index that can be written is 999999.
    if (*index >= elements_.size() && !setLength(cx, *index + 1)) return false;
    elements_[*index] = value;
    return true;
  }
  std::u16string name = VAZPToString(cx, key);
  if (cx.failed()) return false;
  properties_.setValue(value, name);
  return true;
}

void VAZPArrayValue::removeValueForProperty(VAZPContext& cx, const VAZPValue& key) {
  if (auto index = indexForProperty(cx, key)) {
    // The entry becomes a hole instead of being erased, so later elements keep their indices and
    // the length stays the same.
    if (*index < elements_.size()) elements_[*index] = VAZPValue::hole();
    return;
  }
  std::u16string name = VAZPToString(cx, key);
  if (!cx.failed()) properties_.removeValueForName(name);
}

bool VAZPArrayValue::hasProperty(VAZPContext& cx, const VAZPValue& key) const {
  if (auto index = indexForProperty(cx, key)) {
    return *index < elements_.size() && !elements_[*index].isHole();
  }
  std::u16string name = VAZPToString(cx, key);
  return !cx.failed() && properties_.hasName(name);
}

std::vector<std::u16string> VAZPArrayValue::allPropertyNames() const {
  std::vector<std::u16string> names = properties_.allNames();
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (!elements_[i].isHole()) names.push_back(VAZPNumberToString(static_cast<double>(i)));
  }
  return names;
}

std::u16string VAZPArrayValue::stringValueWithSeparator(VAZPContext& cx, std::u16string_view separator) const {
  // An array met again while its own text is being built stands for "".
  if (elements_.empty() || cx.isConverting(this)) return u"";
  // Once this succeeds, leaveConversion must run exactly once, so the loop below leaves by break
  // and not by return.
  if (!cx.enterConversion(this)) return u"";
  std::u16string out;
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) out.append(separator);
    // Skipped elements never reach the check at the end of the loop, so this one bounds text made
    // of separators alone.
    if (out.size() > VAZPMaxStringLength) {
      cx.fail(VAZPErrorArgumentKind);
      break;
    }
    const VAZPValue& e = elements_[i];
    if (e.isHole() || e.isUndefined() || e.isNull()) continue;
    out += VAZPToString(cx, e);
    if (cx.failed()) break;
    if (out.size() > VAZPMaxStringLength) {
      cx.fail(VAZPErrorArgumentKind);
      break;
    }
  }
  cx.leaveConversion();
  return cx.failed() ? u"" : out;
}

VAZPValue VAZPArrayValue::applyWithName(VAZPContext& cx, std::u16string_view name, VAZPArgs arguments,
                                        VAZPScope* scope) {
  VAZPValue self = VAZPValue::object(this);
  // A named property hides the array method of the same name.
  if (properties_.hasName(name)) return VAZPApplyOnPropertyMap(cx, properties_, self, name, arguments, scope);
  return VAZPArrayMethod(cx, *this, self, name, arguments, scope);
}

void VAZPArrayValue::traverse(Visitor visit, void* state) const {
  for (const VAZPValue& e : elements_) {
    if (e.isObject()) visit(e.objectValue(), state);
  }
  properties_.traverse(visit, state);
}

void VAZPArrayValue::clearReferences() {
  VAZPValues old;
  // The old values are destroyed when this local goes out of scope, by which time both stores are
  // already empty.
  old.swap(elements_);
  properties_.clear();
}

}  // namespace measurement
