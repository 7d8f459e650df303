/*
 * Turns raw event parameters into validated, typed ones and renders them as text for the log.
 * Normalisation checks each key, converts and checks its value, descends into arrays of items,
 * then merges in the error parameters and trims the result to the configured limits. Problems are
 * mostly recorded as the parameters "_err" (code), "_ev" (offending value) and "_el" (its length),
 * where the first error recorded wins. Error events go to a replaceable logger shared by the
 * process and guarded by a mutex. Readable names appear only in debug mode; otherwise the
 * formatting functions return the raw names and plain descriptions.
 */
#include "measurement/storage/VAZParameterUtil.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

namespace measurement {
namespace {

using platform::Value;

// The class name the server sees for a value that is not a string.
std::string classNameOf(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "NSNull";
    case Value::Type::String: return "NSString";
    case Value::Type::Data: return "NSData";
    case Value::Type::Date: return "NSDate";
    case Value::Type::Array: return "NSArray";
    case Value::Type::Dictionary: return "NSDictionary";
    default: return "NSNumber";
  }
}

// An empty key isn't public, so it is neither counted against a limit nor removed by trimming.
bool isPublicKey(std::string_view key) { return !key.empty() && key.front() != '_'; }

// Accepts both spellings of an internal event: "screen_view" is found among the table's public
// names, and "_vs" passes by its underscore. Without an event name the answer is false, which
// turns off the internal value check during normalisation.
bool isInternalEvent(const std::optional<std::string>& eventName) {
  if (!eventName) return false;
  const auto& names = VAZInternalEventNames();
  return names.find(*eventName) != names.end() || (!eventName->empty() && eventName->front() == '_');
}

std::mutex& loggerMutex() {
  static std::mutex m;
  return m;
}

// Hold loggerMutex() while touching the returned reference. The function-local static also makes
// the logger usable from other static initialisers.
VAZInternalEventLogger& internalEventLogger() {
  static VAZInternalEventLogger logger;
  return logger;
}

}  // namespace

VAZRawParameters VAZRawParametersFromDictionary(const platform::Dictionary& dictionary) {
  VAZRawParameters out;
  for (const auto& [key, value] : dictionary) out.emplace(key, value);
  return out;
}

// The values go in as VAZValue rather than Value, so normalisation skips conversion and the array
// step for them.
VAZRawParameters VAZRawParametersFromParameters(const VAZParameters& parameters) {
  VAZRawParameters out;
  for (const auto& [key, value] : parameters) out.emplace(key, value);
  return out;
}

// ---- predicates --------------------------------------------------------------

bool VAZEventUtilIsPublicName(const VAZAnyObject& name) {
  // Only a plain Value holding a string can pass; any other alternative of the variant ends in the
  // "not a string" message.
  const auto* plain = std::get_if<Value>(&name);
  const std::string* text = plain ? plain->asString() : nullptr;
  if (!text) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 18002, "Cannot check the name. Name is not a string");
    return false;
  }
  if (text->empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 18003, "Cannot check the name. Name is empty");
    return false;
  }
  return text->front() != '_';
}

bool VAZEventAllowsDefaultEventParameters(std::string_view eventName) { return eventName != "_err"; }

// Looks for the internal keys only, so parameters still under public names such as "ga_screen"
// don't count.
bool VAZHasScreenParameters(const VAZRawParameters& parameters) {
  return parameters.count("_si") || parameters.count("_sc") || parameters.count("_sn");
}

VAZRawParameters VAZExtractScreenParameters(const VAZRawParameters& parameters) {
  VAZRawParameters out;
  for (const char* key : {"_si", "_sc", "_sn"}) {
    if (auto it = parameters.find(key); it != parameters.end()) out.emplace(key, it->second);
  }
  return out;
}

// Sees only arrays held as plain Values; one already converted to VAZValue isn't reported.
bool VAZHasArrayParameters(const VAZRawParameters& parameters) {
  return std::any_of(parameters.begin(), parameters.end(), [](const auto& entry) {
    const auto* plain = std::get_if<Value>(&entry.second);
    return plain && plain->isArray();
  });
}

// With `ignore` set, the standard ecommerce item fields are left out. For "item_id", "color" and
// "_o" the count is then 1, and without it 2. Trimming must skip exactly the same keys, or its
// running count would go wrong.
std::int64_t VAZEventPublicParameterCountIgnoringAllowlistedParams(const VAZParameters& parameters, bool ignore) {
  std::int64_t count = 0;
  for (const auto& [key, value] : parameters) {
    if (!isPublicKey(key)) continue;
    if (ignore && VAZEventUtilIsPredefinedEcommerceItemsParam(key)) continue;
    ++count;
  }
  return count;
}

// ---- error parameters ----------------------------------------------------------

void VAZAddErrorValueAndLengthParameters(VAZParameters& parameters, const std::optional<Value>& value,
                                         std::int64_t maxLength, const std::optional<Value>& lengthSource) {
  // Either key being present blocks both, so a value is never paired with the length of a
  // different error.
  if (parameters.count("_ev") || parameters.count("_el")) return;
  std::string text;
  if (!value || value->isNull()) {
    text = "(nil)";
  } else if (const std::string* s = value->asString()) {
    text = *s;
    if (static_cast<std::int64_t>(platform::codePointLength(text)) > maxLength) {
      // The suffix comes on top of the limit: 300 code points with a limit of 256 give 259. The
      // "_ev" check in normalisation recognises that length. A negative limit is clamped to 0 and
      // leaves just the dots.
      text = platform::truncateCodePoints(text, static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 0))) + "...";
    }
  } else {
    text = classNameOf(*value);
  }
  parameters.insert_or_assign("_ev", VAZValue(text));
  if (lengthSource) {
    // Strings are measured in code points and arrays in elements; any other type reports 0.
    std::int64_t length = 0;
    if (const std::string* s = lengthSource->asString()) length = static_cast<std::int64_t>(platform::codePointLength(*s));
    else if (lengthSource->isArray()) length = static_cast<std::int64_t>(lengthSource->size());
    parameters.insert_or_assign("_el", VAZValue(length));
  }
}

void VAZAddErrorParameter(VAZParameters& parameters, std::int64_t code) {
  if (!parameters.count("_err")) parameters.insert_or_assign("_err", VAZValue(code));
}

void VAZAddErrorParameters(VAZParameters& parameters, std::int64_t code, const std::optional<Value>& value,
                           std::int64_t maxLength, const std::optional<Value>& lengthSource) {
  // Checks all three keys before writing, so code, value and length either describe one error
  // together or aren't added at all.
  if (parameters.count("_ev") || parameters.count("_el") || parameters.count("_err")) return;
  parameters.insert_or_assign("_err", VAZValue(code));
  VAZAddErrorValueAndLengthParameters(parameters, value, maxLength, lengthSource);
}

void VAZAddErrorParametersForEcommerceValidationFailureCode(VAZParameters& parameters, std::int64_t failure,
                                                            const std::string& parameterName,
                                                            const std::optional<std::string>& eventName) {
  // Maps an array validation failure to an error code. Code 21 reports the event name, or "(nil)"
  // when there is none, and the others report the parameter name. Failures not listed add nothing.
  switch (failure) {
    case VAZValidationArrayNotEcommerce:
      VAZAddErrorParameters(parameters, 21, eventName ? std::optional<Value>(Value(*eventName)) : std::nullopt, 40,
                            std::nullopt);
      break;
    case VAZValidationArrayNotItems:
      VAZAddErrorParameters(parameters, 20, Value(parameterName), 40, std::nullopt);
      break;
    case VAZValidationTooManyItems:
      VAZAddErrorParameters(parameters, 17, Value(parameterName), 40, std::nullopt);
      break;
    case VAZValidationNestedArray:
      VAZAddErrorParameters(parameters, 22, Value(parameterName), 40, std::nullopt);
      break;
    default:
      break;
  }
}

void VAZSetInternalEventLogger(VAZInternalEventLogger logger) {
  std::lock_guard lock(loggerMutex());
  internalEventLogger() = std::move(logger);
}

void VAZLogErrorEventWithCode(std::int64_t code) {
  if (code == 0) return;
  VAZInternalEventLogger logger;
  {
    // The logger is copied under the lock and called after its release, so it may itself log an
    // error or install another logger without deadlocking. With no logger set, the error is
    // dropped.
    std::lock_guard lock(loggerMutex());
    logger = internalEventLogger();
  }
  if (logger) logger("auto", "_err", VAZParameters{{"_err", VAZValue(code)}});
}

void VAZLogErrorEventWithParameters(std::int64_t code, const std::optional<Value>& value, std::int64_t maxLength,
                                    const std::optional<Value>& lengthSource) {
  if (code == 0) return;
  // "_err" is set directly and only value and length are added afterwards, because
  // VAZAddErrorParameters would refuse a map that already holds "_err".
  VAZParameters parameters{{"_err", VAZValue(code)}};
  std::optional<Value> source;
  if (lengthSource) {
    std::int64_t length = 0;
    if (const std::string* s = lengthSource->asString()) length = static_cast<std::int64_t>(platform::codePointLength(*s));
    // The length is reported only when it explains the error: the string is over the limit, or the
    // code is 4 or 7. With code 2 and a limit of 40, a name of 45 gives "_el" 45 and one of 12
    // gives none. An array counts as 0 here, so it gets through only by its code, given a limit of
    // 0 or more.
    if (length > maxLength || code == 4 || code == 7) source = lengthSource;
  }
  VAZAddErrorValueAndLengthParameters(parameters, value, maxLength, source);
  VAZInternalEventLogger logger;
  {
    std::lock_guard lock(loggerMutex());
    logger = internalEventLogger();
  }
  if (logger) logger("auto", "_err", parameters);
}

// ---- keys, trimming, conversion ------------------------------------------------

bool VAZEventUtilIsValidParameterKey(const std::string& key, bool isPublic, VAZParameters& errors) {
  VAZDataTypeValidator::Failure failure = 0;
  // A public key must pass both checks, the public one first; `failure` comes from the check that
  // rejected it.
  bool valid = isPublic ? VAZDataTypeValidator::isValidPublicEventParameterName(Value(key), &failure) &&
                              VAZDataTypeValidator::isValidInternalEventParameterName(Value(key), &failure)
                        : VAZDataTypeValidator::isValidInternalEventParameterName(Value(key), &failure);
  if (valid) return true;
  if (!errors.count("_err")) {
    // 41 is the first length over the limit of 40. Such a key is cut in "_ev", and "_el" keeps its
    // full length; for shorter keys the length would add nothing.
    const bool long41 = platform::codePointLength(key) >= 41;
    VAZAddErrorParameters(errors, failure == VAZValidationReserved ? 14 : 3, Value(key), 40,
                          long41 ? std::optional<Value>(Value(key)) : std::nullopt);
  }
  return false;
}

// Removes public keys from the end of the sorted order until the count fits, so the result doesn't
// depend on how the map orders its entries. With "_o", "apple", "pear" and "zoo" and a maximum of
// 2, the count is 3 and "zoo" goes. Keys that weren't counted are never removed, even if the map
// stays larger than the maximum.
void VAZEventTrimEventParametersIgnoringAllowlistedParams(VAZParameters& parameters, std::int64_t max, bool ignore) {
  std::int64_t count = VAZEventPublicParameterCountIgnoringAllowlistedParams(parameters, ignore);
  if (count <= max) return;
  std::vector<std::string> keys;
  // The keys are copied first because the loop below erases from the map.
  for (const auto& [key, value] : parameters) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (auto it = keys.rbegin(); it != keys.rend() && count > max; ++it) {
    if (!isPublicKey(*it)) continue;
    if (ignore && VAZEventUtilIsPredefinedEcommerceItemsParam(*it)) continue;
    parameters.erase(*it);
    --count;
  }
}

void VAZEventTrimEventParameters(VAZParameters& parameters, std::int64_t max) {
  VAZEventTrimEventParametersIgnoringAllowlistedParams(parameters, max, false);
}

// Returns false exactly when "value" had to be removed. A map without "value" passes, whatever its
// currency. The error is written into the same map, unless it already carries error parameters.
bool VAZValidateConversionEventParameters(VAZParameters& parameters) {
  auto value = parameters.find("value");
  if (value == parameters.end()) return true;
  const bool numeric = VAZDataTypeValidator::isValidNumericValue(value->second, nullptr);
  if (numeric) {
    auto currency = parameters.find("currency");
    if (currency != parameters.end() && VAZDataTypeValidator::isValidCurrencyCode(currency->second, nullptr)) return true;
    monitor().logWithLevel(VAZMonitorLevel::Warning, 18014,
                           "Value parameter discarded. You must also supply a 3-letter ISO_4217 currency code in the "
                           "currency parameter.");
    parameters.erase("value");
    // The amount itself was fine here, so "_ev" names "currency" as the culprit; a non-numeric
    // amount gets code 18 and names "value".
    VAZAddErrorParameters(parameters, 19, Value("currency"), 256, std::nullopt);
    return false;
  }
  parameters.erase("value");
  VAZAddErrorParameters(parameters, 18, Value("value"), 256, std::nullopt);
  return false;
}

// ---- normalisation -------------------------------------------------------------

std::optional<VAZValue> VAZNormalizeArrayParametersValue(const Value& array, const std::string& parameterName,
                                                         const std::optional<std::string>& eventName,
                                                         VAZParameters& errors, bool isNested, bool isPublic,
                                                         std::int64_t* failure) {
  const platform::Array* elements = array.asArray();
  if (!elements) return std::nullopt;
  std::int64_t localFailure = 0;
  // The failure must be readable below even if the caller passes no pointer.
  std::int64_t* out = failure ? failure : &localFailure;
  const bool valid = VAZDataTypeValidator::isValidArrayParamForEvent(
      eventName.value_or(""), parameterName, static_cast<std::int64_t>(elements->size()), isNested, out);
  std::size_t count = elements->size();
  if (!valid) {
    // Too many items is the one failure that doesn't reject the array: the surplus is cut off. The
    // failure stays set in `out`, so the caller still records an error while keeping the
    // parameter. The loop relies on the validator giving this failure only when the array is
    // longer than the maximum.
    if (*out != VAZValidationTooManyItems) return std::nullopt;
    count = VAZDataTypeEventParameterArrayItemsMaxSize;
  }
  VAZValueArray items;
  for (std::size_t i = 0; i < count; ++i) {
    const Value& element = (*elements)[i];
    // A bad element is skipped and named by its original position, for example "items[2]", so
    // later items move up in the result. The dereference below relies on this check accepting
    // dictionaries only.
    if (!VAZDataTypeValidator::isValidArrayParamItem(element, nullptr)) {
      VAZAddErrorParameters(errors, 4, Value(platform::format("%s[%lu]", parameterName.c_str(), static_cast<unsigned long>(i))),
                            40, std::nullopt);
      continue;
    }
    // Items recurse with nesting set, which applies the item limits and lets the validator see an
    // array inside an item. An item's own errors stay in that item, and an empty dictionary yields
    // nothing and disappears without an error.
    auto item = VAZNormalizedParametersForParametersAndEventName(VAZRawParametersFromDictionary(*element.asDictionary()),
                                                                  eventName, isPublic, true);
    if (item) items.push_back(std::move(*item));
  }
  return VAZValue(std::move(items));
}

// Answers nullopt only for empty input. If every parameter is dropped, the answer is the collected
// errors, which may be an empty map, since an unsupported value type is logged but adds no error
// parameter.
std::optional<VAZParameters> VAZNormalizedParametersForParametersAndEventName(const VAZRawParameters& parameters,
                                                                             const std::optional<std::string>& eventName,
                                                                             bool isPublic, bool isNested) {
  if (parameters.empty()) return std::nullopt;
  const bool internal = isInternalEvent(eventName);
  VAZParameters errors;
  VAZParameters kept;
  std::size_t dropped = 0;
  for (const auto& [key, object] : parameters) {
    std::int64_t failure = 0;
    if (!VAZEventUtilIsValidParameterKey(key, isPublic, errors)) {
      ++dropped;
      continue;
    }
    const Value* plain = std::get_if<Value>(&object);
    std::optional<VAZValue> value;
    if (plain) {
      // For an array this conversion is provisional: the array step below replaces it with the
      // normalised items.
      value = VAZValue::valueFromObject(*plain, true);
      if (!value) {
        monitor().logWithLevel(VAZMonitorLevel::Warning, 18015,
                               "Event parameter value must be of type NSString, NSNumber or NSArray. Type",
                               VAZLogContext(classNameOf(*plain)));
        ++dropped;
        continue;
      }
    } else {
      value = std::get<VAZValue>(object);
    }
    bool keep = true;
    if (isPublic && !VAZDataTypeValidator::isValidPublicEventParameterValue(*value, &failure)) keep = false;
    if (keep && key == "_ev") {
      if (const std::string* text = value->stringValue()) {
        const std::size_t length = platform::codePointLength(*text);
        // Recognises text that VAZAddErrorValueAndLengthParameters already cut: 256 code points
        // plus "..." make 259. Without this test it would be cut a second time and "_el" would
        // report 259 instead of the original length.
        const bool alreadyCut = length == 259 && text->size() >= 3 && text->compare(text->size() - 3, 3, "...") == 0;
        if (length > 256 && !alreadyCut) {
          VAZAddErrorValueAndLengthParameters(errors, Value(*text), 256, Value(*text));
        }
      }
    } else if (keep && internal && !VAZDataTypeValidator::isValidInternalEventParameterValue(*value, &failure)) {
      keep = false;
    }
    if (keep && plain && plain->isArray()) {
      value = VAZNormalizeArrayParametersValue(*plain, key, eventName, errors, isNested, isPublic, &failure);
      if (!value) keep = false;
    }
    // `value` hasn't been moved yet, so its text can still supply "_el". "_ev" carries the key,
    // not the overlong text.
    if (!keep && failure == VAZValidationTooLong && !errors.count("_err")) {
      const std::string* text = value ? value->stringValue() : nullptr;
      VAZAddErrorParameters(errors, 4, Value(key), 40, text ? std::optional<Value>(Value(*text)) : std::nullopt);
    }
    // Runs for kept arrays too, because an array cut for having too many items still carries its
    // failure.
    if (plain && plain->isArray() && failure != 0) {
      VAZAddErrorParametersForEcommerceValidationFailureCode(errors, failure, key, eventName);
    }
    if (!keep) {
      ++dropped;
      continue;
    }
    kept.insert_or_assign(key, std::move(*value));
  }
  if (dropped == parameters.size()) return errors;
  VAZParameters result = std::move(kept);
  // Errors are merged last and replace parameters of the same name; this is how a shortened "_ev"
  // takes the place of the long one. Merging before the limit check also lets the tests for "_err"
  // below see earlier errors.
  for (auto& [key, value] : errors) result.insert_or_assign(key, value);

  const auto config = VAZMeasurementLocator::remoteConfig();
  if (isNested) {
    // With the feature off the limit is 0: an item with "item_id" and "color" loses "color" and
    // gets code 23. A nonzero limit that is exceeded gives 28. Standard item fields don't count in
    // either case.
    const std::int64_t limit = config->itemScopedCustomParameterEnabled() ? config->maxItemScopedCustomParameters() : 0;
    if (VAZEventPublicParameterCountIgnoringAllowlistedParams(result, true) > limit) {
      VAZEventTrimEventParametersIgnoringAllowlistedParams(result, limit, true);
      if (!result.count("_err")) result.insert_or_assign("_err", VAZValue(std::int64_t{limit != 0 ? 28 : 23}));
      monitor().logWithLevel(VAZMonitorLevel::Error, 18016, "Item cannot contain custom parameters");
    }
  } else {
    const std::int64_t limit = config->maxPublicEventParams();
    // At the top level each public key counts, standard item fields included. With a limit of 25
    // and 27 public keys, the last two in sorted order are removed.
    if (VAZEventPublicParameterCountIgnoringAllowlistedParams(result, false) > limit) {
      VAZEventTrimEventParameters(result, limit);
      if (!result.count("_err")) result.insert_or_assign("_err", VAZValue(std::int64_t{5}));
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 18017,
                             platform::format("Event cannot contain more than %d parameters", static_cast<int>(limit)));
    }
  }
  return result;
}

std::optional<VAZParameters> VAZNormalizedParametersForParameters(const VAZRawParameters& parameters, bool isPublic) {
  return VAZNormalizedParametersForParametersAndEventName(parameters, std::nullopt, isPublic, false);
}

// ---- formatting ----------------------------------------------------------------

namespace {

bool formattingOn() {
  return VAZMeasurementLocator::monitor()->isDebugModeEnabled() && VAZRuntimeClasses::isPresent("VOVAnalytics");
}

std::string formattedName(const std::string& name, const VAZNameMap& table) {
  if (name.empty() || table.empty() || name.front() != '_' || !formattingOn()) return name;
  std::optional<std::string> match;
  for (const auto& [publicName, internalName] : table) {
    if (internalName != name) continue;
    // Where names share a short form, one without the "zidediri_" prefix wins in any table order.
    // "_err" therefore shows as "ga_error (_err)", and the event "_cmp" as "ga_campaign (_cmp)",
    // unlike the answer of VAZExternalEventNames.
    if (!match || (match->rfind("zidediri_", 0) == 0 && publicName.rfind("zidediri_", 0) != 0)) match = publicName;
  }
  return match ? *match + " (" + name + ")" : name;
}


std::string plainDescription(const VAZParameters& parameters) {
  platform::Dictionary plain;
  for (const auto& [key, value] : parameters) plain.emplace(key, value.object());
  return Value(std::move(plain)).description();
}

// Calls back into the parameter formatter for each array item, always at one indentation step,
// whatever the depth of the caller. A known "_err" code reads like "InvalidParameterName (3)", and
// an unnamed one such as 25 stays a bare number.
std::string valueDescription(const std::string& key, const VAZValue& value) {
  if (const VAZValueArray* items = value.arrayValue()) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i > 0) out += ",\n";
      out += VAZFormattedParametersDescriptionWithIndentation((*items)[i], "    ");
    }
    return out + "\n" + "    " + "]";
  }
  if (key == "_err" && value.isInt64()) {
    const auto& names = VAZErrorEventCodeNames();
    auto name = names.find(value.int64Value());
    if (name != names.end()) return name->second + " (" + std::to_string(value.int64Value()) + ")";
    return std::to_string(value.int64Value());
  }
  return value.description();
}

}  // namespace

std::string VAZFormattedParametersDescriptionWithIndentation(const VAZParameters& parameters,
                                                             const std::string& indentation) {
  if (!formattingOn()) return plainDescription(parameters);
  std::vector<std::string> lines;
  for (const auto& [key, value] : parameters) {
    lines.push_back(indentation + "    " + VAZFormattedParameterName(key) + " = " + valueDescription(key, value) + ";\n");
  }
  // Sorting the finished lines orders them by the name shown, not by the raw key: "_sn" is listed
  // under "ga_screen".
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) {
              return platform::asciiLowercase(a) < platform::asciiLowercase(b);
            });
  std::string out = indentation + "{\n";
  for (const std::string& line : lines) out += line;
  return out + indentation + "}";
}

std::string VAZFormattedParametersDescription(const VAZParameters& parameters) {
  return VAZFormattedParametersDescriptionWithIndentation(parameters, "");
}

std::string VAZFormattedNestedParametersDescription(const VAZValueArray& items) {
  if (!formattingOn()) return VAZValue(items).description();
  return valueDescription("", VAZValue(items));
}

std::optional<std::vector<std::string>> VAZSortedParamKeysFromEvent(const VAZRawParameters& parameters, bool isPublic,
                                                                    VAZParameters& errors) {
  if (parameters.empty()) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& [key, value] : parameters) keys.push_back(key);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en", "US"), status));
  // If ICU can't supply the collator, the keys keep the map's own order rather than failing the
  // call. English collation puts "apple" before "Banana", where a byte comparison would do the
  // opposite.
  if (U_SUCCESS(status) && collator) {
    std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
      UErrorCode compareStatus = U_ZERO_ERROR;
      return collator->compareUTF8(a, b, compareStatus) == UCOL_LESS;
    });
  }
  std::vector<std::string> kept;
  for (const std::string& key : keys) {
    if (!VAZEventUtilIsValidParameterKey(key, isPublic, errors)) continue;
    const VAZParameterObject& object = parameters.find(key)->second;
    if (const Value* plain = std::get_if<Value>(&object)) {
      const bool supported = plain->isString() || plain->isArray() || (plain->isNumber());
      if (!supported) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 18005,
                               "Invalid event parameter. Parameter must be a number, string or array. Param key, param value",
                               VAZLogContexts{key, VAZLogContext(*plain)});
        // An unsupported type is recorded, but its key still goes into the list, so a listed key
        // doesn't prove that its value is usable. Only an invalid key is left out.
        VAZAddErrorParameters(errors, 4, Value(key), 40, std::nullopt);
      }
    }
    kept.push_back(key);
  }
  return kept;
}

std::string VAZFormattedEventName(const std::string& name) { return formattedName(name, VAZInternalEventNames()); }

std::string VAZFormattedParameterName(const std::string& name) {
  return formattedName(name, VAZInternalParameterNames());
}

std::string VAZFormattedUserPropertyName(const std::string& name) {
  // These names share a prefix but have open endings, so no table can list them: "_exp_abc" shows
  // as "experiment_id (_exp_abc)".
  if (name.rfind("_exp_", 0) == 0) return formattingOn() ? "experiment_id (" + name + ")" : name;
  return formattedName(name, VAZInternalUserPropertyNames());
}

}  // namespace measurement
