// Arithmetic, comparison, logical and bitwise operators.

#include <cmath>
#include <cstdint>

#include "measurement/script/VAZPCommands.h"
#include "measurement/script/VAZPEvaluator.h"

namespace measurement {

namespace {

// Converts left to right and stops at the first failure, so op runs only on two converted
// operands.
template <class Op>
VAZPValue binaryNumber(VAZPContext& cx, VAZPArgs args, Op op) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 2)) return VAZPValue();
  double a = VAZPToNumber(cx, args[0]);
  if (cx.failed()) return VAZPValue();
  double b = VAZPToNumber(cx, args[1]);
  if (cx.failed()) return VAZPValue();
  return VAZPValue::number(op(a, b));
}

// Both operands as numbers; false after a conversion error.
bool numbers(VAZPContext& cx, VAZPArgs args, std::size_t n, double* out) {
  // out must have room for n doubles; on failure it may be partly filled.
  if (!VAZPHasExpectedArgumentLength(cx, args, n)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = VAZPToNumber(cx, args[i]);
    if (cx.failed()) return false;
  }
  return true;
}

// Orders the kinds so that looseEquals can choose the comparison from the lower-ranked operand.
// The default covers maps, arrays and the remaining kinds.
int typeRank(const VAZPValue& v) {
  switch (v.kind()) {
    case VAZPKind::Undefined:
    case VAZPKind::Null:
      return 0;
    case VAZPKind::Number:
    case VAZPKind::Boolean:
      return 1;
    case VAZPKind::String:
      return 2;
    default:
      return 3;
  }
}

// The lower rank decides. Number 1 against string "1" has ranks 1 and 2, so they are compared as
// numbers; a string against an array has ranks 2 and 3, so they are compared as strings. Two
// values of rank 3 are equal only when they are the same object.
bool looseEquals(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b) {
  const VAZPValue* x = &a;
  const VAZPValue* y = &b;
  if (typeRank(b) < typeRank(a)) std::swap(x, y);
  switch (typeRank(*x)) {
    case 2:
      return VAZPStringEquals(cx, *x, *y);
    case 1:
      return VAZPNumberEquals(cx, *x, *y);
    case 0:
      // Null and undefined equal each other and nothing else, so null against 0 is false.
      return typeRank(*y) == 0;
    default:
      return x->isSameObject(*y);
  }
}

// -1, 0 or 1; 1 after a conversion error or with a NaN.
int compare(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b) {
  // Text order needs a string or object on both sides. "10" and "9" are compared as text, while
  // "10" against the number 9 is compared as numbers and gives 1.
  if (VAZPIsNonNullObjectOrString(a) && VAZPIsNonNullObjectOrString(b)) {
    std::u16string sa = VAZPToString(cx, a);
    if (cx.failed()) return 1;
    std::u16string sb = VAZPToString(cx, b);
    if (cx.failed()) return 1;
    return VAZPCompareStrings(sa, sb);
  }
  double da = VAZPToNumber(cx, a);
  if (cx.failed()) return 1;
  double db = VAZPToNumber(cx, b);
  if (cx.failed()) return 1;
  if (da < db) return -1;
  if (da == db) return 0;
  return 1;
}

VAZPValue relation(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b, bool orEqual) {
  int c = compare(cx, a, b);
  // compare also returns 1 on failure, so the context must be asked before the result is used.
  if (cx.failed()) return VAZPValue();
  return VAZPValue::boolean(c == -1 || (orEqual && c == 0));
}

}  // namespace

// One string or non-null object is enough to make this a concatenation: 1 and "2" give "12".
// Numbers, booleans, null and undefined among themselves are added as numbers.
VAZPValue VAZPCommandAdd(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 2)) return VAZPValue();
  if (VAZPIsNonNullObjectOrString(args[0]) || VAZPIsNonNullObjectOrString(args[1])) {
    std::u16string text = VAZPToString(cx, args[0]);
    if (cx.failed()) return VAZPValue();
    std::u16string second = VAZPToString(cx, args[1]);
    if (cx.failed()) return VAZPValue();
    // Tested before appending; a result of exactly VAZPMaxStringLength is allowed.
    if (text.size() + second.size() > VAZPMaxStringLength) return cx.fail(VAZPErrorArgumentKind);
    text += second;
    return VAZPValue::string(std::move(text));
  }
  return binaryNumber(cx, args, [](double a, double b) { return a + b; });
}

VAZPValue VAZPCommandSubtract(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return binaryNumber(cx, args, [](double a, double b) { return a - b; });
}
VAZPValue VAZPCommandMultiply(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return binaryNumber(cx, args, [](double a, double b) { return a * b; });
}
// This is floating-point division, so a zero divisor raises no error: 1 by 0 gives infinity, 0 by
// 0 gives NaN.
VAZPValue VAZPCommandDivide(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return binaryNumber(cx, args, [](double a, double b) { return a / b; });
}
// fmod keeps the sign of the dividend, so -5 and 3 give -2; a zero divisor gives NaN.
VAZPValue VAZPCommandModulus(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return binaryNumber(cx, args, [](double a, double b) { return std::fmod(a, b); });
}

VAZPValue VAZPCommandNegate(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  double a;
  if (!numbers(cx, args, 1, &a)) return VAZPValue();
  return VAZPValue::number(-a);
}

// Increments and decrements change nothing: the program does the change in
// its argument statements; the operator picks the value the expression has.
VAZPValue VAZPCommandPreChange(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 1)) return VAZPValue();
  return args[0];
}
// The count demands a second argument, but its value is ignored.
VAZPValue VAZPCommandPostChange(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 2)) return VAZPValue();
  return args[0];
}

VAZPValue VAZPCommandEquals(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  bool equal = looseEquals(cx, args[0], args[1]);
  // A conversion inside the comparison can fail, and the bool then means nothing.
  return cx.failed() ? VAZPValue() : VAZPValue::boolean(equal);
}
VAZPValue VAZPCommandNotEquals(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  bool equal = looseEquals(cx, args[0], args[1]);
  return cx.failed() ? VAZPValue() : VAZPValue::boolean(!equal);
}
VAZPValue VAZPCommandIdentityEquals(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  bool equal = VAZPStrictEqualityCompare(cx, args[0], args[1]);
  return cx.failed() ? VAZPValue() : VAZPValue::boolean(equal);
}
VAZPValue VAZPCommandIdentityNotEquals(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  bool equal = VAZPStrictEqualityCompare(cx, args[0], args[1]);
  return cx.failed() ? VAZPValue() : VAZPValue::boolean(!equal);
}
VAZPValue VAZPCommandLessThan(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return relation(cx, args[0], args[1], false);
}
VAZPValue VAZPCommandLessThanEquals(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return relation(cx, args[0], args[1], true);
}
// a > b is computed as b < a. Negating a <= b instead would make a NaN operand yield true. The
// swap also means that the right operand is converted first.
VAZPValue VAZPCommandGreaterThan(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return relation(cx, args[1], args[0], false);
}
VAZPValue VAZPCommandGreaterThanEquals(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return relation(cx, args[1], args[0], true);
}

namespace {
// The arguments are still unevaluated statements, which is what allows the second to be skipped.
// The result is an operand's own value, not a boolean.
VAZPValue logical(VAZPContext& cx, VAZPArgs args, VAZPScope* scope, bool isAnd) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 2)) return VAZPValue();
  VAZPValue first = VAZPEvaluateStatement(cx, args[0], scope);
  if (cx.failed()) return VAZPValue();
  bool truthy = VAZPToBoolean(cx, first);
  if (cx.failed()) return VAZPValue();
  // For "and" a falsy first operand decides, for "or" a truthy one: 0 and x gives 0 without
  // running x, since false differs from isAnd.
  if (truthy != isAnd) return first;
  return VAZPEvaluateStatement(cx, args[1], scope);
}
}  // namespace

VAZPValue VAZPCommandAnd(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) { return logical(cx, args, scope, true); }
VAZPValue VAZPCommandOr(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) { return logical(cx, args, scope, false); }

// Evaluates its own operand as the logical pair does, but returns a real boolean.
VAZPValue VAZPCommandNot(VAZPContext& cx, VAZPArgs args, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, args, 1)) return VAZPValue();
  VAZPValue value = VAZPEvaluateStatement(cx, args[0], scope);
  if (cx.failed()) return VAZPValue();
  bool truthy = VAZPToBoolean(cx, value);
  return cx.failed() ? VAZPValue() : VAZPValue::boolean(!truthy);
}

namespace {
template <class Op>
VAZPValue bitwise(VAZPContext& cx, VAZPArgs args, Op op) {
  double n[2];
  if (!numbers(cx, args, 2, n)) return VAZPValue();
  return VAZPValue::number(op(n[0], n[1]));
}
// Keeps the count within 0 to 31, because C++ leaves shifting a 32-bit value by 32 or more
// undefined. A count of 33 shifts by 1.
std::uint32_t shiftCount(double b) { return VAZPToUInt32(b) & 31u; }
}  // namespace

VAZPValue VAZPCommandBitwiseAnd(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return bitwise(cx, args, [](double a, double b) { return static_cast<double>(VAZPToInt32(a) & VAZPToInt32(b)); });
}
VAZPValue VAZPCommandBitwiseOr(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return bitwise(cx, args, [](double a, double b) { return static_cast<double>(VAZPToInt32(a) | VAZPToInt32(b)); });
}
VAZPValue VAZPCommandBitwiseXor(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return bitwise(cx, args, [](double a, double b) { return static_cast<double>(VAZPToInt32(a) ^ VAZPToInt32(b)); });
}
// Flips all 32 bits, so 5 gives -6.
VAZPValue VAZPCommandBitwiseNot(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  double a;
  if (!numbers(cx, args, 1, &a)) return VAZPValue();
  return VAZPValue::number(static_cast<double>(~VAZPToInt32(a)));
}
VAZPValue VAZPCommandBitwiseLeftShift(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return bitwise(cx, args, [](double a, double b) {
    // Shifts as unsigned, then reads the bits as signed: 1 shifted by 31 gives -2147483648.
    return static_cast<double>(static_cast<std::int32_t>(VAZPToUInt32(a) << shiftCount(b)));
  });
}
// The signed operand keeps its sign: -8 shifted by 1 gives -4.
VAZPValue VAZPCommandBitwiseRightShift(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return bitwise(cx, args, [](double a, double b) { return static_cast<double>(VAZPToInt32(a) >> shiftCount(b)); });
}
// Zeros come in from the left and the result stays unsigned, so it can exceed the int32 range: 32
// set bits shifted by 0 give 4294967295.
VAZPValue VAZPCommandBitwiseUnsignedRightShift(VAZPContext& cx, VAZPArgs args, VAZPScope*) {
  return bitwise(cx, args, [](double a, double b) { return static_cast<double>(VAZPToUInt32(a) >> shiftCount(b)); });
}

}  // namespace measurement
