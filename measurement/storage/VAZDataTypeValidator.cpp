/*
 * Checks names, values, origins and array parameters before they are accepted, logging most
 * rejections and reporting a code through an optional out parameter. The checks are layered:
 * isValidString tests presence, class and length, isValidInternalName adds the character set,
 * isValidPublicName adds the leading letter, and the public event, parameter and user property
 * checks add reserved names or prefixes. Typed values take another path, where isValidValue first
 * requires a VAZValue and then applies the length limits to strings alone. A layer runs only after
 * the one below it has passed, so later steps can dereference the text without testing it again.
 * The type code passed down selects the wording and, in isValidString, the log level.
 */
#include "measurement/storage/VAZDataTypeValidator.h"

#include <unicode/uchar.h>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZNameTables.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

namespace measurement {
namespace {

using Failure = VAZDataTypeValidator::Failure;

// Returns false so that a check can record the code and leave in one statement. A null failure
// pointer means the caller wants only the yes or no.
bool fail(Failure* failure, Failure code) {
  if (failure) *failure = code;
  return false;
}

// Success is written too, which overwrites any older code in the caller's variable. When checks
// are chained, the last one to run decides the value.
bool pass(Failure* failure) {
  if (failure) *failure = VAZValidationValid;
  return true;
}

// The text of a string object (plain or typed), or null.
const std::string* textOf(const VAZAnyObject& object) {
  if (auto* v = std::get_if<platform::Value>(&object)) return v->asString();
  return nullptr;
}

// Both an empty variant and a platform::Value holding null count as nil, so they are reported as
// missing rather than as the wrong class.
bool isNil(const VAZAnyObject& object) {
  if (std::holds_alternative<std::monostate>(object)) return true;
  auto* v = std::get_if<platform::Value>(&object);
  return v && v->isNull();
}

VAZLogContext contextOf(const VAZAnyObject& object) {
  if (auto* v = std::get_if<platform::Value>(&object)) return VAZLogContext(*v);
  if (auto* t = std::get_if<VAZValue>(&object)) return VAZLogContext(t->object());
  return VAZLogContext();
}

// Bad event parameter values and user property values are logged as warnings; other types,
// including conditional user property values, are logged as errors.
VAZMonitorLevel levelFor(std::int64_t type) {
  return type == VAZDataTypeEventParameterValue || type == VAZDataTypeUserPropertyValue ? VAZMonitorLevel::Warning
                                                                                      : VAZMonitorLevel::Error;
}

// Decodes UTF-8 into code points; false for malformed text.
bool codePoints(std::string_view text, std::u32string& out) {
  out.clear();
  // The loop has no step of its own: nextCodePoint moves i past the character it decodes. When it
  // fails, out still holds the characters decoded so far, so callers must not use it after false.
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<char32_t> cp = platform::nextCodePoint(text, i);
    if (!cp) return false;
    out.push_back(*cp);
  }
  return true;
}

// Letters are the Unicode letters (never combining marks); name characters
// add the decimal digits and "_".
bool isLetter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) != 0; }
bool isNameCharacter(char32_t cp) {
  // Decimal digits of any script pass, but other numeric characters such as superscript two or
  // Roman numeral signs do not. Spaces and hyphens fail as well.
  return cp == U'_' || isLetter(cp) || u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

}  // namespace

// The text opens the log messages of the checks, so a type code without a case here is reported as
// "Object".
std::string VAZDataTypeValidator::typeName(std::int64_t type) {
  switch (type) {
    case 0: return "Event name";
    case 1: return "Event origin";
    case 2: return "Event parameter name";
    case 3: return "Event parameter value";
    case 4: return "User property name";
    case 5: return "User property value";
    case 6: return "Screen parameter value";
    case 7: return "Conditional user property origin";
    case 8: return "Conditional user property name";
    case 9: return "Conditional user property value";
    default: return "Object";
  }
}

// The first failing test decides the code, in the order nil, class or encoding, empty, too long,
// too short. Both limits are inclusive and count Unicode code points, not bytes, so an emoji of
// four UTF-8 bytes has length 1.
bool VAZDataTypeValidator::isValidString(const VAZAnyObject& value, std::int64_t minLength, std::int64_t maxLength,
                                         std::int64_t type, Failure* failure) {
  const VAZMonitorLevel level = levelFor(type);
  const std::string name = typeName(type);
  if (isNil(value)) {
    monitor().logWithLevel(level, 13001, name + " is required and can't be nil");
    return fail(failure, VAZValidationMissing);
  }
  const std::string* text = textOf(value);
  // Malformed UTF-8 is treated like a non-string. This must come before the length count, and it
  // lets isValidInternalName decode the text without checking for errors.
  if (!text || !platform::isValidUtf8(*text)) {
    monitor().logWithLevel(level, 13000, name + " must be of type NSString", contextOf(value));
    return fail(failure, VAZValidationWrongClass);
  }
  if (text->empty() && minLength >= 1) {
    // For event parameter values and user property values an empty string is rejected without a
    // log entry; the caller learns of it only through the result and the code.
    if (type != VAZDataTypeEventParameterValue && type != VAZDataTypeUserPropertyValue) {
      monitor().logWithLevel(level, 13001, name + " is required and can't be empty");
    }
    return fail(failure, VAZValidationMissing);
  }
  const auto length = static_cast<std::int64_t>(platform::codePointLength(*text));
  if (length > maxLength) {
    monitor().logWithLevel(level, 13000,
                           name + platform::format(" is too long. The maximum supported length is %d",
                                                   static_cast<int>(maxLength)),
                           contextOf(value));
    return fail(failure, VAZValidationTooLong);
  }
  // With a minimum of 0 or 1 the tests above have already settled the matter, so this one matters
  // from a minimum of 2 upwards.
  if (length < minLength) {
    monitor().logWithLevel(level, 13000,
                           name + platform::format(" is too short. The minimum supported length is %d",
                                                   static_cast<int>(minLength)),
                           contextOf(value));
    return fail(failure, VAZValidationTooShort);
  }
  return pass(failure);
}

// The minimum of 1 makes an empty name fail as missing. A leading underscore or digit is accepted,
// so "_ab" passes here but not in isValidPublicName.
bool VAZDataTypeValidator::isValidInternalName(const VAZAnyObject& name, std::int64_t maxLength, std::int64_t type,
                                               Failure* failure) {
  if (!isValidString(name, 1, maxLength, type, failure)) return false;
  std::u32string points;
  // The result can be ignored because isValidString has already refused malformed text.
  codePoints(*textOf(name), points);
  for (char32_t cp : points) {
    if (!isNameCharacter(cp)) {
      monitor().logWithLevel(VAZMonitorLevel::Error, 13002,
                             typeName(type) + " must contain only letters, numbers, or underscores",
                             contextOf(name));
      return fail(failure, VAZValidationBadCharacter);
    }
  }
  return pass(failure);
}

bool VAZDataTypeValidator::isValidPublicName(const VAZAnyObject& name, std::int64_t maxLength, std::int64_t type,
                                             Failure* failure) {
  if (!isValidInternalName(name, maxLength, type, failure)) return false;
  std::u32string points;
  codePoints(*textOf(name), points);
  // The first character has to be a letter, so "1st_open" and "_open" both fail with the bad
  // character code. The empty test guards front().
  if (points.empty() || !isLetter(points.front())) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13003, typeName(type) + " must start with a letter", contextOf(name));
    return fail(failure, VAZValidationBadCharacter);
  }
  return pass(failure);
}

// Shared entry check for typed values. It logs at warning level whatever the type, unlike
// isValidString, and a caller may use std::get<VAZValue> only after it returns true.
bool VAZIsNonNilVAZValue(const VAZAnyObject& value, std::int64_t type, Failure* failure) {
  const std::string name = VAZDataTypeValidator::typeName(type);
  if (isNil(value)) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 13004, name + " cannot be nil");
    return fail(failure, VAZValidationMissing);
  }
  if (!std::holds_alternative<VAZValue>(value)) {
    const auto* plain = std::get_if<platform::Value>(&value);
    // Only a class name is logged, not the rejected value.
    monitor().logWithLevel(VAZMonitorLevel::Warning, 13005, name + " must be a VAZValue instance. value",
                           VAZLogContext(std::string(plain && plain->isString() ? "NSString" : "NSObject")));
    return fail(failure, VAZValidationWrongClass);
  }
  return pass(failure);
}

bool VAZDataTypeValidator::isValidValue(const VAZAnyObject& value, std::int64_t minLength, std::int64_t maxLength,
                                        std::int64_t type, Failure* failure) {
  if (!VAZIsNonNilVAZValue(value, type, failure)) return false;
  const VAZValue& typed = std::get<VAZValue>(value);
  if (typed.isString()) {
    // isValidString reads text only from a platform::Value, so the typed string is wrapped in one.
    // Without that it would be refused as the wrong class.
    return isValidString(platform::Value(*typed.stringValue()), minLength, maxLength, type, failure);
  }
  // Numbers and other non-string values have no length to check and pass as they are.
  return pass(failure);
}

bool VAZDataTypeValidator::hasReservedPrefixes(std::string_view name) {
  for (std::string_view prefix : {"zidediri_", "vevuzo_", "ga_"}) {
    // For a name shorter than the prefix, substr returns the whole name, so "ga" is compared
    // safely and does not match. The comparison is case-sensitive: "ga_x" is reserved and "GA_x"
    // is not.
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool VAZDataTypeValidator::isValidPublicEventName(const VAZAnyObject& name, Failure* failure) {
  if (!isValidPublicName(name, VAZDataTypeEventMaxNameLength, VAZDataTypeEventName, failure)) return false;
  const std::string& text = *textOf(name);
  // This name is accepted before the tables and prefixes are consulted, so their contents cannot
  // block it.
  if (text == "screen_view") return pass(failure);
  const auto& internal = VAZInternalEventNames();
  const auto& allowed = VAZInternalEventNamesByPublicEventNames();
  // An internal name is refused unless it is also a key in the table of public names. A name let
  // through by that table still has to pass the prefix test below.
  if (internal.find(text) != internal.end() && allowed.find(text) == allowed.end()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13006, "Event name is reserved. Ignoring event", VAZLogContext(text));
    return fail(failure, VAZValidationReserved);
  }
  if (hasReservedPrefixes(text)) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13007,
                           "Event name uses reserved prefix. Ignoring event", VAZLogContext(text));
    return fail(failure, VAZValidationReserved);
  }
  return pass(failure);
}

// Internal callers skip the leading letter, reserved name and prefix rules, so names such as "_ab"
// are possible for them.
bool VAZDataTypeValidator::isValidInternalEventName(const VAZAnyObject& name, Failure* failure) {
  return isValidInternalName(name, VAZDataTypeEventMaxNameLength, VAZDataTypeEventName, failure);
}

bool VAZDataTypeValidator::isValidPublicEventParameterName(const VAZAnyObject& name, Failure* failure) {
  if (!isValidPublicName(name, VAZDataTypeEventParameterMaxNameLength, VAZDataTypeEventParameterName, failure)) {
    return false;
  }
  // textOf cannot be null here, because the name check above has already required a string.
  if (hasReservedPrefixes(*textOf(name))) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13008,
                           "Parameter name uses reserved prefix. Ignoring parameter", contextOf(name));
    return fail(failure, VAZValidationReserved);
  }
  return pass(failure);
}

bool VAZDataTypeValidator::isValidInternalEventParameterName(const VAZAnyObject& name, Failure* failure) {
  return isValidInternalName(name, VAZDataTypeEventParameterMaxNameLength, VAZDataTypeEventParameterName, failure);
}

bool VAZDataTypeValidator::isValidPublicEventParameterValue(const VAZAnyObject& value, Failure* failure) {
  // The limit is read from the remote configuration on each call, so it can change between calls,
  // and the configuration must exist before this is used. The minimum of 0 makes an empty string a
  // valid parameter value.
  const std::int64_t max = VAZMeasurementLocator::remoteConfig()->maxPublicEventParameterValueLength();
  return isValidValue(value, 0, max, VAZDataTypeEventParameterValue, failure);
}

bool VAZDataTypeValidator::isValidInternalEventParameterValue(const VAZAnyObject& value, Failure* failure) {
  const std::int64_t max = VAZMeasurementLocator::remoteConfig()->maxInternalEventParameterValueLength();
  return isValidValue(value, 0, max, VAZDataTypeEventParameterValue, failure);
}

bool VAZDataTypeValidator::isValidInternalEventOrigin(const VAZAnyObject& origin, Failure* failure) {
  return isValidInternalName(origin, VAZDataTypeEventMaxOriginLength, VAZDataTypeEventOrigin, failure);
}

// Accepts an origin only when it ends with the forwarding suffix and the rest is a valid internal
// origin. The suffix does not count towards the maximum length.
bool VAZDataTypeValidator::isValidForwardedEventOrigin(const VAZAnyObject& origin, Failure* failure) {
  const std::string* text = textOf(origin);
  // A nil, non-string or empty origin is reported as missing, and nothing is logged for it or for
  // an absent suffix.
  if (!text || text->empty()) return fail(failure, VAZValidationMissing);
  const std::string_view suffix = VAZZizErovuvuOriginSuffix;
  if (text->size() < suffix.size() || text->compare(text->size() - suffix.size(), suffix.size(), suffix) != 0) {
    return fail(failure, VAZValidationNotForwarded);
  }
  // An origin made of the suffix alone leaves an empty string, which isValidInternalName then
  // rejects as missing.
  const std::string bare = text->substr(0, text->size() - suffix.size());
  return isValidInternalName(platform::Value(bare), VAZDataTypeEventMaxOriginLength, VAZDataTypeEventOrigin, failure);
}

bool VAZDataTypeValidator::isValidPublicUserAttributeName(const VAZAnyObject& name, Failure* failure) {
  if (!isValidPublicName(name, VAZDataTypeUserAttributeMaxNameLength, VAZDataTypeUserPropertyName, failure)) {
    return false;
  }
  const std::string& text = *textOf(name);
  const auto& internal = VAZInternalUserPropertyNames();
  // The exact name is tested before the prefix, so a name that matches both is logged as a
  // reserved name. Both cases return the same code.
  if (internal.find(text) != internal.end()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13009,
                           "User property name is reserved. Ignoring user property", VAZLogContext(text));
    return fail(failure, VAZValidationReserved);
  }
  if (hasReservedPrefixes(text)) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13010,
                           "User property name uses reserved prefix. Ignoring user property",
                           VAZLogContext(text));
    return fail(failure, VAZValidationReserved);
  }
  return pass(failure);
}

bool VAZDataTypeValidator::isValidInternalUserAttributeName(const VAZAnyObject& name, Failure* failure) {
  return isValidInternalName(name, VAZDataTypeUserAttributeMaxNameLength, VAZDataTypeUserPropertyName, failure);
}

bool VAZDataTypeValidator::isValidPublicUserAttributeValue(const VAZAnyObject& value, Failure* failure) {
  // The minimum of 1 means an empty string is not a valid user property value, although it is a
  // valid event parameter value.
  return isValidValue(value, 1, VAZDataTypeUserAttributeMaxValueLength, VAZDataTypeUserPropertyValue, failure);
}

bool VAZDataTypeValidator::isValidInternalUserAttributeValue(const VAZAnyObject& value, std::string_view name,
                                                             Failure* failure) {
  // These three names get the separate user ID limit; other names use the ordinary attribute
  // limit.
  const std::int64_t max = (name == "_id" || name == "_gbraid" || name == "_psmvalue")
                               ? VAZDataTypeUserIDMaxValueLength
                               : VAZDataTypeUserAttributeMaxValueLength;
  return isValidValue(value, 1, max, VAZDataTypeUserPropertyValue, failure);
}

bool VAZDataTypeValidator::isValidScreenParameterValue(const VAZAnyObject& value, Failure* failure) {
  // Goes straight to isValidString, so the value must be a plain string: a VAZValue is refused as
  // the wrong class, even one that holds text.
  return isValidString(value, 1, VAZDataTypePublicEventParameterMaxValueLength, VAZDataTypeScreenParameterValue,
                       failure);
}

bool VAZDataTypeValidator::isValidConditionalUserPropertyOrigin(const VAZAnyObject& origin, Failure* failure) {
  return isValidInternalName(origin, VAZDataTypeEventMaxOriginLength, VAZDataTypeConditionalUserPropertyOrigin,
                             failure);
}

bool VAZDataTypeValidator::isValidConditionalUserPropertyName(const VAZAnyObject& name, Failure* failure) {
  return isValidInternalName(name, VAZDataTypeUserAttributeMaxNameLength, VAZDataTypeConditionalUserPropertyName,
                             failure);
}

bool VAZDataTypeValidator::isValidConditionalUserPropertyValue(const VAZAnyObject& value, Failure* failure) {
  // Uses the same limits as a public user property value, but under this type code an empty or
  // overlong string is logged as an error, not passed over or logged as a warning.
  return isValidValue(value, 1, VAZDataTypeUserAttributeMaxValueLength, VAZDataTypeConditionalUserPropertyValue,
                      failure);
}

bool VAZDataTypeValidator::isValidNumericValue(const VAZAnyObject& value, Failure* failure) {
  if (!VAZIsNonNilVAZValue(value, VAZDataTypeEventParameterValue, failure)) return false;
  const VAZValue& typed = std::get<VAZValue>(value);
  // The stored type decides, not the content, so a VAZValue holding the string "12" is refused.
  if (typed.isInt64() || typed.isDouble()) return pass(failure);
  monitor().logWithLevel(VAZMonitorLevel::Warning, 13011,
                         "Event parameter value must be specified with a numeric type. value",
                         typed.isString() ? VAZLogContext(*typed.stringValue()) : VAZLogContext());
  return fail(failure, VAZValidationNotNumeric);
}

// Tests the form of the code only: three Unicode letters in either case. "USD" and "usd" pass,
// "US1" and "EURO" fail, and no list of currencies is consulted.
bool VAZDataTypeValidator::isValidCurrencyCode(const VAZAnyObject& value, Failure* failure) {
  if (!VAZIsNonNilVAZValue(value, VAZDataTypeEventParameterValue, failure)) return false;
  const VAZValue& typed = std::get<VAZValue>(value);
  bool valid = false;
  if (const std::string* text = typed.stringValue(); text && platform::utf16Length(*text) == 3) {
    std::u32string points;
    // Three UTF-16 units can also be a surrogate pair plus one character, which is two code
    // points, so the count is tested again after decoding. Decoding can fail here, since this text
    // has not been through isValidString.
    valid = codePoints(*text, points) && points.size() == 3;
    for (char32_t cp : points) valid = valid && isLetter(cp);
  }
  if (valid) return pass(failure);
  monitor().logWithLevel(VAZMonitorLevel::Warning, 13012,
                         std::string("Event parameter value") +
                             platform::format(" must contain a %d-letter ISO_4217 currency code. value", 3),
                         VAZLogContext(typed.object()));
  return fail(failure, VAZValidationNotCurrency);
}

// The tests run from nesting to event name, parameter name and size, and the first failure decides
// the code. All four share one log number, so the failure code is what tells callers which rule
// was broken.
bool VAZDataTypeValidator::isValidArrayParamForEvent(std::string_view eventName, std::string_view paramName,
                                                     std::int64_t arrayCount, bool isNestedArrayParam,
                                                     Failure* failure) {
  if (isNestedArrayParam) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13013, "Nested array parameters are not allowed. Name",
                           VAZLogContext(std::string(paramName)));
    return fail(failure, VAZValidationNestedArray);
  }
  if (!VAZEventUtilIsValidEcommerceEventName(eventName)) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13013,
                           "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name",
                           VAZLogContext(std::string(eventName)));
    return fail(failure, VAZValidationArrayNotEcommerce);
  }
  if (paramName != "items") {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13013,
                           "Event parameter name is an invalid ecommerce items. The name of array parameters for "
                           "ecommerce should be \"items\". Invalid parameter name",
                           VAZLogContext(std::string(paramName)));
    return fail(failure, VAZValidationArrayNotItems);
  }
  // The maximum itself is allowed; only a larger count fails. The items are not looked at here, as
  // isValidArrayParamItem takes them one at a time.
  if (arrayCount > VAZDataTypeEventParameterArrayItemsMaxSize) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 13013,
                           platform::format("Array parameter has too many items. The maximum number of supported "
                                            "items is %d. Invalid array size",
                                            VAZDataTypeEventParameterArrayItemsMaxSize),
                           VAZLogContext(static_cast<long long>(arrayCount)));
    return fail(failure, VAZValidationTooManyItems);
  }
  return pass(failure);
}

// Only the kind of the item is checked. The keys and values inside the dictionary are not
// examined, so an empty dictionary passes.
bool VAZDataTypeValidator::isValidArrayParamItem(const platform::Value& item, Failure* failure) {
  if (item.isDictionary()) return pass(failure);
  monitor().logWithLevel(VAZMonitorLevel::Error, 13014,
                         "Array param must be a dictionary. Parameters", VAZLogContext(item));
  return fail(failure, VAZValidationItemNotDictionary);
}

}  // namespace measurement
