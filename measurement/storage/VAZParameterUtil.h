#pragma once
// Parameter normalisation (plain values from the app become typed values
// that obey the engine's limits), trimming, the error parameters that record
// why something was dropped ("_err", "_ev", "_el"), conversion checks, name
// formatting for log messages and small predicates.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/VAZValue.h"

namespace measurement {

// A parameter as given: a plain value or an already typed one.
using VAZParameterObject = std::variant<platform::Value, VAZValue>;
using VAZRawParameters = std::map<std::string, VAZParameterObject, std::less<>>;
// Normalised parameters: name → typed value.
using VAZParameters = VAZValueItem;

VAZRawParameters VAZRawParametersFromDictionary(const platform::Dictionary& dictionary);
VAZRawParameters VAZRawParametersFromParameters(const VAZParameters& parameters);

// ---- predicates
bool VAZEventUtilIsPublicName(const VAZAnyObject& name);
bool VAZEventAllowsDefaultEventParameters(std::string_view eventName);
bool VAZHasScreenParameters(const VAZRawParameters& parameters);
VAZRawParameters VAZExtractScreenParameters(const VAZRawParameters& parameters);
bool VAZHasArrayParameters(const VAZRawParameters& parameters);
std::int64_t VAZEventPublicParameterCountIgnoringAllowlistedParams(const VAZParameters& parameters, bool ignore);

// ---- normalisation and limits
std::optional<VAZParameters> VAZNormalizedParametersForParametersAndEventName(const VAZRawParameters& parameters,
                                                                             const std::optional<std::string>& eventName,
                                                                             bool isPublic, bool isNested);
std::optional<VAZParameters> VAZNormalizedParametersForParameters(const VAZRawParameters& parameters, bool isPublic);
std::optional<VAZValue> VAZNormalizeArrayParametersValue(const platform::Value& array, const std::string& parameterName,
                                                         const std::optional<std::string>& eventName,
                                                         VAZParameters& errors, bool isNested, bool isPublic,
                                                         std::int64_t* failure);
bool VAZEventUtilIsValidParameterKey(const std::string& key, bool isPublic, VAZParameters& errors);
void VAZEventTrimEventParameters(VAZParameters& parameters, std::int64_t max);
void VAZEventTrimEventParametersIgnoringAllowlistedParams(VAZParameters& parameters, std::int64_t max, bool ignore);
bool VAZValidateConversionEventParameters(VAZParameters& parameters);

// ---- error parameters (only the first error of an event is recorded)
// `value`: nullopt for nil. `lengthSource`: what "_el" measures, if given.
void VAZAddErrorValueAndLengthParameters(VAZParameters& parameters, const std::optional<platform::Value>& value,
                                         std::int64_t maxLength, const std::optional<platform::Value>& lengthSource);
void VAZAddErrorParameter(VAZParameters& parameters, std::int64_t code);
void VAZAddErrorParameters(VAZParameters& parameters, std::int64_t code, const std::optional<platform::Value>& value,
                           std::int64_t maxLength, const std::optional<platform::Value>& lengthSource);
void VAZAddErrorParametersForEcommerceValidationFailureCode(VAZParameters& parameters, std::int64_t failure,
                                                            const std::string& parameterName,
                                                            const std::optional<std::string>& eventName);

// Error events go to the analytics entry, which registers itself here.
using VAZInternalEventLogger =
    std::function<void(const std::string& origin, const std::string& name, const VAZParameters& parameters)>;
void VAZSetInternalEventLogger(VAZInternalEventLogger logger);
void VAZLogErrorEventWithCode(std::int64_t code);
void VAZLogErrorEventWithParameters(std::int64_t code, const std::optional<platform::Value>& value,
                                    std::int64_t maxLength, const std::optional<platform::Value>& lengthSource);

// The valid keys in the order of an en_US locale comparison; nullopt for no
// parameters. A kept key with a value of another kind is logged (18005) and
// recorded as error 4.
std::optional<std::vector<std::string>> VAZSortedParamKeysFromEvent(const VAZRawParameters& parameters, bool isPublic,
                                                                    VAZParameters& errors);

// ---- formatting for log messages (changes output only in debug mode)
std::string VAZFormattedParametersDescription(const VAZParameters& parameters);
std::string VAZFormattedParametersDescriptionWithIndentation(const VAZParameters& parameters,
                                                             const std::string& indentation);
std::string VAZFormattedNestedParametersDescription(const VAZValueArray& items);
std::string VAZFormattedEventName(const std::string& name);
std::string VAZFormattedParameterName(const std::string& name);
std::string VAZFormattedUserPropertyName(const std::string& name);

}  // namespace measurement
