/*
 * Sets the limits, subject types and failure codes for checking names, origins and values, and
 * declares the checks themselves. A subject arrives as VAZAnyObject, so nil, a plain value and a
 * typed value can all be handed to the same rule. The general rules take their length limits and
 * subject type from the caller, while the rules named after one subject take neither. The checks
 * are static and the class holds no state, so they can be called in any order without an instance.
 */
#pragma once
// Whether a name, origin or value may enter the engine. Every rule answers a
// bool and, through an optional pointer, a failure code (0 when valid).
// Lengths count Unicode code points.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "measurement/storage/VAZValue.h"
#include "platform/foundation/Value.h"

namespace measurement {

// What the rules are given: nothing (nil), a plain value, or a typed value.
using VAZAnyObject = std::variant<std::monostate, platform::Value, VAZValue>;

// The limits are signed 64-bit or 32-bit integers, and the 32-bit ones widen without loss to the
// std::int64_t length parameters below. As they count code points, a byte count is no substitute:
// a name of 40 code points can take up to 160 bytes in UTF-8.
inline constexpr std::int32_t VAZDataTypeEventMaxNameLength = 40;
inline constexpr std::int32_t VAZDataTypeEventMaxOriginLength = 32;
inline constexpr std::int32_t VAZDataTypeEventParameterMaxNameLength = 40;
inline constexpr std::int32_t VAZDataTypeEventParameterStandardMaxCount = 25;
inline constexpr std::int32_t VAZDataTypeEventParameterArrayItemsMaxSize = 200;
inline constexpr std::int32_t VAZDataTypePublicEventParameterMaxValueLength = 100;
inline constexpr std::int32_t VAZDataTypeInternalEventParameterMaxValueLength = 256;
inline constexpr std::int32_t VAZDataTypeUserAttributeMaxNameLength = 24;
inline constexpr std::int32_t VAZDataTypeUserAttributeMaxValueLength = 36;
inline constexpr std::int32_t VAZDataTypeUserIDMaxValueLength = 256;
inline constexpr std::int32_t VAZDataTypeGBRAIDMaxValueLength = 256;
inline constexpr std::int32_t VAZDataTypePSMValueMaxValueLength = 256;
// Held in 64 bits because products with it soon leave the 32-bit range: 3000 times this factor is
// already 3000000000.
inline constexpr std::int64_t VAZDataTypeMicrosMultiplier = 1000000;

inline constexpr const char* VAZZizErovuvuOriginSuffix = "+tagm";

// Types: the subject of a rule, named in its messages.
enum VAZDataType : std::int64_t {
  // Unscoped with a 64-bit base, so an enumerator passes straight into the std::int64_t type
  // parameter of the rules without a cast.
  VAZDataTypeEventName = 0,
  VAZDataTypeEventOrigin = 1,
  VAZDataTypeEventParameterName = 2,
  VAZDataTypeEventParameterValue = 3,
  VAZDataTypeUserPropertyName = 4,
  VAZDataTypeUserPropertyValue = 5,
  VAZDataTypeScreenParameterValue = 6,
  VAZDataTypeConditionalUserPropertyOrigin = 7,
  VAZDataTypeConditionalUserPropertyName = 8,
  VAZDataTypeConditionalUserPropertyValue = 9,
};

// Failure codes.
enum VAZValidationFailure : std::int64_t {
  // Zero is the one code for success, so a caller may test the stored failure as a plain
  // condition.
  VAZValidationValid = 0,
  VAZValidationMissing = 1,
  VAZValidationTooLong = 2,
  VAZValidationBadCharacter = 3,
  VAZValidationReserved = 4,
  VAZValidationWrongClass = 5,
  VAZValidationNotForwarded = 6,
  VAZValidationTooShort = 7,
  VAZValidationNotNumeric = 8,
  VAZValidationNotCurrency = 9,
  VAZValidationArrayNotEcommerce = 10,
  VAZValidationArrayNotItems = 11,
  VAZValidationTooManyItems = 12,
  VAZValidationNestedArray = 13,
  VAZValidationItemNotDictionary = 14,
};

// Each rule that reports a failure takes the pointer last with a null default, so a caller who
// needs just the answer can leave it out.
class VAZDataTypeValidator {
 public:
  using Failure = std::int64_t;

  // Takes a raw integer rather than the enum, so the argument is not bound to the enumerators
  // above.
  static std::string typeName(std::int64_t type);

  // Both lengths and the type are std::int64_t and stand next to each other, so the compiler
  // accepts them in any order. Keep to minimum, maximum, type: a swapped call builds and checks
  // the wrong thing.
  static bool isValidString(const VAZAnyObject& value, std::int64_t minLength, std::int64_t maxLength,
                            std::int64_t type, Failure* failure = nullptr);
  // Unlike the string and value rules, the name rules take no minimum length, so the second
  // argument here is the maximum.
  static bool isValidInternalName(const VAZAnyObject& name, std::int64_t maxLength, std::int64_t type,
                                  Failure* failure = nullptr);
  static bool isValidPublicName(const VAZAnyObject& name, std::int64_t maxLength, std::int64_t type,
                                Failure* failure = nullptr);
  static bool isValidValue(const VAZAnyObject& value, std::int64_t minLength, std::int64_t maxLength,
                           std::int64_t type, Failure* failure = nullptr);
  // Takes a view and has no failure pointer, so nil has to be dealt with before the call and the
  // bool is the whole answer.
  static bool hasReservedPrefixes(std::string_view name);

  static bool isValidPublicEventName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidInternalEventName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidPublicEventParameterName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidInternalEventParameterName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidPublicEventParameterValue(const VAZAnyObject& value, Failure* failure = nullptr);
  static bool isValidInternalEventParameterValue(const VAZAnyObject& value, Failure* failure = nullptr);
  static bool isValidInternalEventOrigin(const VAZAnyObject& origin, Failure* failure = nullptr);
  static bool isValidForwardedEventOrigin(const VAZAnyObject& origin, Failure* failure = nullptr);
  static bool isValidPublicUserAttributeName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidInternalUserAttributeName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidPublicUserAttributeValue(const VAZAnyObject& value, Failure* failure = nullptr);
  // The value rule that also needs the attribute's name, so the caller must have the name at hand
  // when checking the value.
  static bool isValidInternalUserAttributeValue(const VAZAnyObject& value, std::string_view name,
                                                Failure* failure = nullptr);
  static bool isValidScreenParameterValue(const VAZAnyObject& value, Failure* failure = nullptr);
  static bool isValidConditionalUserPropertyOrigin(const VAZAnyObject& origin, Failure* failure = nullptr);
  static bool isValidConditionalUserPropertyName(const VAZAnyObject& name, Failure* failure = nullptr);
  static bool isValidConditionalUserPropertyValue(const VAZAnyObject& value, Failure* failure = nullptr);
  static bool isValidNumericValue(const VAZAnyObject& value, Failure* failure = nullptr);
  static bool isValidCurrencyCode(const VAZAnyObject& value, Failure* failure = nullptr);
  // Works from a count and a nesting flag instead of the array itself, so the caller must have
  // counted the elements and worked out the nesting first.
  static bool isValidArrayParamForEvent(std::string_view eventName, std::string_view paramName,
                                        std::int64_t arrayCount, bool isNestedArrayParam, Failure* failure = nullptr);
  // Takes a plain value, not VAZAnyObject, so an element held as a typed value has to be converted
  // before this call.
  static bool isValidArrayParamItem(const platform::Value& item, Failure* failure = nullptr);
};

// A non-nil typed value; nil fails 1 (13004), a plain value fails 5 (13005).
bool VAZIsNonNilVAZValue(const VAZAnyObject& value, std::int64_t type, VAZDataTypeValidator::Failure* failure);

}  // namespace measurement
