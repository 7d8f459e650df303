/*
 * Carries out the calls a container's script makes into the application: device facts, text
 * encoding, hashing, encryption, queued requests, analytics and logging. Script arguments arrive
 * as loosely typed values, and small helpers turn them into text or dictionaries before any work
 * is done; bad input is logged and answered with an empty result. The encoding methods build on
 * one another, and hashes and ciphertext leave as base16 text. Requests end in the hit store,
 * while sendMeasurement and classicAnalytics need currentEvent_ to be set before they are called.
 * The custom function objects and the classic analytics object are made on first use and kept
 * without a lock, so calls must not overlap.
 */
#include "zizerovuvu/TAGJSExportedInstructions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <future>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Url.h"
#include "platform/security/Digest.h"
#include "platform/uikit/Device.h"
#include "tracker/TRKDeviceInfo.h"
#include "zizerovuvu/TAGCipher.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

using platform::Value;

// Only null counts as absent. An empty string is a supplied value, so a format of "" does not
// select the default but is refused as unsupported.
bool absent(const Value& value) { return value.isNull(); }

// A string argument as the script meant it: text as it is, a number as it
// prints, nothing as "".
std::string stringArgument(const Value& value) {
  // Values that are neither text nor numbers, such as arrays and dictionaries, also come out as
  // "", so callers that must tell null from "" test absent() first.
  if (value.isString()) return *value.asString();
  if (value.isNumber()) return value.stringValue();
  return {};
}

// Keeps "no dictionary" apart from an empty one. The analytics calls pass that difference on;
// customFunctionCall replaces the missing one with an empty dictionary.
std::optional<platform::Dictionary> dictionaryArgument(const Value& value) {
  if (value.isDictionary()) return *value.asDictionary();
  return std::nullopt;
}

// Copies byte for byte without checking the encoding, so zero bytes and invalid UTF-8 survive the
// trip in both directions.
std::string utf8Bytes(const platform::Data& data) { return std::string(data.begin(), data.end()); }
platform::Data dataOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

}  // namespace

// The hit store may be null: the request methods test it last, after their checks and logging, and
// then queue nothing.
TAGJSExportedInstructions::TAGJSExportedInstructions(std::string containerId, std::shared_ptr<TAGHitStore> hitStore,
                                                     const TAGEnvironment& environment)
    : containerId_(std::move(containerId)), hitStore_(std::move(hitStore)), environment_(environment) {}

// Every key is present whatever could be read: a missing device, country code or vendor identifier
// gives an empty string, so the script need not test for keys.
platform::Dictionary TAGJSExportedInstructions::informationProperties() const {
  const platform::Bundle& bundle = environment_.bundle;
  // A missing bundle entry and one that is not text both read as "".
  auto info = [&](const char* key) {
    const Value* value = bundle.objectForInfoDictionaryKey(key);
    return value && value->isString() ? *value->asString() : std::string();
  };
  auto device = tracker::TRKDeviceInfo::current();
  std::string language;
  if (device && !device->preferredLanguages.empty()) {
    // Only the first preferred language is reported, in lower case: "en-US" becomes "en-us".
    language = platform::asciiLowercase(device->preferredLanguages.front());
  }
  const std::string systemVersion = device ? device->systemVersion : std::string();
  platform::Dictionary properties{
      {"applicationId", Value(bundle.bundleIdentifier())},
      {"applicationName", Value(info("CFBundleName"))},
      {"applicationVersion", Value(info("CFBundleShortVersionString"))},
      {"applicationVersionName", Value(info("CFBundleShortVersionString"))},
      {"deviceName", Value(device ? device->model : std::string())},
      {"osVersion", Value(systemVersion)},
      {"sdkVersion", Value(systemVersion)},
      {"vendorIdentifier", Value(platform::uikit::Device::currentDevice().identifierForVendor().value_or(""))},
      {"language", Value(language)},
      {"locale", Value(device && device->countryCode ? *device->countryCode : std::string())},
      {"runtimeVersion", Value(static_cast<long long>(kTAGRuntimeVersion))},
      {"containerId", Value(containerId_)},
  };
  // The desktop has no cellular provider, so "carrier" is never set.
  return properties;
}

// The desktop has no advertising identifier: it reads as the zero identifier,
// so tracking counts as off.
std::string TAGJSExportedInstructions::advertiserId() const { return "00000000-0000-0000-0000-000000000000"; }

// Derived from advertiserId() so that the two answers cannot disagree; an empty identifier also
// counts as off.
bool TAGJSExportedInstructions::advertiserTrackingEnabled() const {
  const std::string id = advertiserId();
  return !id.empty() && id != "00000000-0000-0000-0000-000000000000";
}

std::string TAGJSExportedInstructions::adwordsClickReferrer(const Value&, const Value&) const { return {}; }

// Gives width and height as "WxH", or "0x0" when no device or screen is known, so the result has
// the same shape in both cases.
std::string TAGJSExportedInstructions::resolution() const {
  auto device = tracker::TRKDeviceInfo::current();
  if (!device || !device->screen) return "0x0";
  const auto& screen = *device->screen;
  // The desktop's scale is 1: a point is a pixel.
  const double width = screen.boundsWidth;
  const double height = screen.boundsHeight;
  // Fractions round up: 1440.5 by 900 gives "1441x900". Narrowing to float first absorbs tiny
  // excesses, so 1440.00001 becomes 1440 and is not pushed up to 1441.
  return std::to_string(static_cast<long>(std::ceil(static_cast<float>(width)))) + "x" +
         std::to_string(static_cast<long>(std::ceil(static_cast<float>(height))));
}

std::string TAGJSExportedInstructions::base16EncodeData(const platform::Data& data) {
  return platform::hexString(data, platform::HexCase::Upper);
}

// Returns nothing on bad input. encode and hashcode turn that into empty bytes, so after the
// logged error encode returns "" and hashcode returns the digest of no data.
std::optional<platform::Data> TAGJSExportedInstructions::base16DecodeString(const std::string& text) {
  // Two digits make one byte, so "ABC" is refused here with its own message before any digit is
  // looked at.
  if (text.size() % 2 != 0) {
    TAGLogger::error("Invalid base16 encoding. String length must be a multiple of 2.");
    return std::nullopt;
  }
  auto out = platform::dataFromHex(text);
  if (!out) TAGLogger::error("Invalid base16 encoding. String contains invalid characters.");
  return out;
}

// Tolerant decoding: the text is reduced to the base64 alphabet and its padding is rebuilt, so
// line breaks, spaces and missing "=" do no harm. "-" and "_" are dropped too, which is why
// base64url text must pass through base64UrlToBase64 first.
platform::Data TAGJSExportedInstructions::base64DecodeString(const std::string& text) {
  std::string clean;
  for (char c : text) {
    // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') clean.push_back(c);
  }
  // "TWFuT" has five characters, so the last is dropped and "TWFu" decodes to "Man". "TWE" has
  // three and gains one "=", giving "Ma". After this step the remainder is 0, 2 or 3, so at most
  // two "=" are added.
  if (clean.size() % 4 == 1) clean.pop_back();  // a lone trailing character carries no whole byte
  while (clean.size() % 4 != 0) clean.push_back('=');
  return platform::base64Decode(clean).value_or(platform::Data{});
}

// Swaps only the two characters that differ between the alphabets; length and any "=" padding stay
// as they are.
std::string TAGJSExportedInstructions::base64ToBase64Url(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

// The inverse of base64ToBase64Url. Missing padding is not restored here; base64DecodeString does
// that.
std::string TAGJSExportedInstructions::base64UrlToBase64(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  return text;
}

// For the input format "base64url" the data holds encoded text that is still to be decoded; for
// every other format it holds the final bytes.
std::string TAGJSExportedInstructions::base64EncodeData(const platform::Data& data, const std::string& inputFormat,
                                                        bool stripPadding) {
  // With base64url input "_w" the text becomes "/w", is padded to "/w==" and decodes to the single
  // byte FF, which encodes again as "/w==" or, without padding, as "/w".
  platform::Data bytes = inputFormat == "base64url" ? base64DecodeString(base64UrlToBase64(utf8Bytes(data))) : data;
  std::string out = platform::base64Encode(bytes);
  // "=" occurs in base64 only as padding, so removing every one cannot touch the data.
  if (stripPadding) out.erase(std::remove(out.begin(), out.end(), '='), out.end());
  return out;
}

std::string TAGJSExportedInstructions::base64UrlEncodeData(const platform::Data& data, const std::string& inputFormat,
                                                           bool stripPadding) {
  // Translating the finished base64 leaves input decoding and padding to one method: the byte FF
  // gives "/w==" there and "_w==" here.
  return base64ToBase64Url(base64EncodeData(data, inputFormat, stripPadding));
}

// With the formats left out, text goes in and base16 comes out: "Hi" gives "4869". noPadding
// matters only for the two base64 outputs.
std::string TAGJSExportedInstructions::encode(const Value& value, const Value& inputFormatValue,
                                              const Value& outputFormatValue, bool noPadding) const {
  if (absent(value)) return {};
  const std::string inputFormat = absent(inputFormatValue) ? "text" : stringArgument(inputFormatValue);
  const std::string outputFormat = absent(outputFormatValue) ? "base16" : stringArgument(outputFormatValue);
  const std::string text = stringArgument(value);
  platform::Data bytes;
  // base64url text is passed on undecoded because base64EncodeData decodes it when it sees that
  // format; decoding it here as well would decode it twice for those outputs.
  if (inputFormat == "text" || inputFormat == "base64url") {
    bytes = dataOf(text);
  } else if (inputFormat == "base16") {
    bytes = base16DecodeString(text).value_or(platform::Data{});
  } else if (inputFormat == "base64") {
    bytes = base64DecodeString(text);
  } else {
    TAGLogger::error("Unsupported encode string input format: %s", inputFormat.c_str());
    return {};
  }
  if (outputFormat == "base16") return base16EncodeData(bytes);
  if (outputFormat == "base64") return base64EncodeData(bytes, inputFormat, noPadding);
  if (outputFormat == "base64url") return base64UrlEncodeData(bytes, inputFormat, noPadding);
  TAGLogger::error("Unsupported encode string output format: %s", outputFormat.c_str());
  return {};
}

// Defaults to MD5 over the text's bytes. The digest is returned as upper-case base16, two
// characters a byte: 32 for MD5, 64 for SHA-256.
std::string TAGJSExportedInstructions::hashcode(const Value& value, const Value& algorithmValue,
                                                const Value& inputFormatValue) const {
  if (absent(value)) return {};
  const std::string algorithm = absent(algorithmValue) ? "MD5" : stringArgument(algorithmValue);
  const std::string inputFormat = absent(inputFormatValue) ? "text" : stringArgument(inputFormatValue);
  platform::Data bytes;
  if (inputFormat == "text") {
    bytes = dataOf(stringArgument(value));
  } else if (inputFormat == "base16") {
    bytes = base16DecodeString(stringArgument(value)).value_or(platform::Data{});
  } else {
    TAGLogger::error("Invalid hashcode input type: %s", inputFormat.c_str());
    return {};
  }
  using platform::security::DigestAlgorithm;
  // Stays empty unless a name matches exactly, so "sha-256" and "SHA256" are both refused below.
  std::optional<DigestAlgorithm> digest;
  if (algorithm == "MD5") digest = DigestAlgorithm::MD5;
  if (algorithm == "SHA-1") digest = DigestAlgorithm::SHA1;
  if (algorithm == "SHA-256") digest = DigestAlgorithm::SHA256;
  if (algorithm == "SHA-384") digest = DigestAlgorithm::SHA384;
  if (algorithm == "SHA-512") digest = DigestAlgorithm::SHA512;
  if (!digest) {
    TAGLogger::error("Invalid hashcode algorithm: %s", algorithm.c_str());
    return {};
  }
  return base16EncodeData(platform::security::digest(*digest, bytes));
}

// The transformation has the form algorithm/mode/rest. Parts left out keep the defaults AES and
// CBC, and anything after a second slash is ignored.
std::string TAGJSExportedInstructions::encrypt(const Value& plaintext, const Value& key, const Value& iv,
                                               const Value& transformation) const {
  std::string algorithm = "AES";
  std::string mode = "CBC";
  if (!absent(transformation)) {
    const std::string text = stringArgument(transformation);
    const std::size_t slash = text.find('/');
    // Without a slash, find returns npos and substr takes the whole text, so "DES" sets the
    // algorithm and leaves the mode at CBC.
    algorithm = text.substr(0, slash);
    if (slash != std::string::npos) {
      const std::size_t next = text.find('/', slash + 1);
      // For "AES/ECB/x" the slashes are at 3 and 7, so the mode is the 7 - 3 - 1 = 3 characters
      // from position 4: "ECB". An empty mode, as in "AES/", fails the check below.
      mode = text.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    }
  }
  static const char* const kAlgorithms[] = {"AES", "DES", "DESede", "RC4", "RC2", "Blowfish"};
  static const char* const kModes[] = {"CBC", "ECB", "CFB", "CTR", "OFB", "RC4", "CFB8"};
  // Names must match exactly, including case. Checking both lists before the cipher runs gives the
  // script author a message with the bad name instead of a status number.
  if (std::none_of(std::begin(kAlgorithms), std::end(kAlgorithms), [&](const char* a) { return algorithm == a; })) {
    TAGLogger::error("Unsupported encryption algorithm: %s", algorithm.c_str());
    return {};
  }
  if (std::none_of(std::begin(kModes), std::end(kModes), [&](const char* m) { return mode == m; })) {
    TAGLogger::error("Unsupported cipher mode: %s", mode.c_str());
    return {};
  }
  // A null vector stays unset, so TAGCipher can tell "none given" from an empty one.
  std::optional<std::string> vector;
  if (!absent(iv)) vector = stringArgument(iv);
  auto encrypted = TAGCipher::encrypt(algorithm, mode, stringArgument(key), vector, stringArgument(plaintext));
  if (!encrypted) {
    const platform::Error& error = encrypted.error();
    // The error domain tells a failure while setting up the cipher from one while encrypting; the
    // script gets "" for both.
    if (error.domain == kTAGCipherSetupErrorDomain) {
      TAGLogger::error("Setting up encryption failed with status: %d", static_cast<int>(error.code));
    } else {
      TAGLogger::error("Encryption failed with status: %d", static_cast<int>(error.code));
    }
    return {};
  }
  return base16EncodeData(*encrypted);
}

// Makes an asynchronous lookup synchronous: the calling thread blocks until the callback answers
// or userPropertyTimeout_ seconds pass. The callback must therefore not depend on this thread to
// run. The default answers for a missing attribute only; a timeout returns nothing.
std::optional<platform::Value> TAGJSExportedInstructions::userProperty(const Value& nameValue,
                                                                       const Value& defaultValue) {
  const std::string name = stringArgument(nameValue);
  if (name.empty() || !environment_.analytics) return std::nullopt;
  // The promise and the flag are shared with the callback because it may run after a timeout has
  // ended this call; locals captured by reference would be gone by then.
  auto promise = std::make_shared<std::promise<std::optional<Value>>>();
  auto once = std::make_shared<std::once_flag>();
  auto future = promise->get_future();
  std::optional<Value> fallback;
  // The default is handed back as text, so a number given as default returns as a string, while a
  // stored number returns as a number.
  if (!absent(defaultValue)) fallback = Value(stringArgument(defaultValue));
  environment_.analytics->userAttributeWithName(
      name, [promise, once, fallback](std::optional<measurement::VAZValue> value) {
        // Remains empty when the value is of none of the types tested below.
        std::optional<Value> answer;
        if (!value) {
          answer = fallback;
        } else if (value->isDouble()) {
          answer = Value(value->doubleValue());
        } else if (value->isInt64()) {
          answer = Value(static_cast<long long>(value->int64Value()));
        } else if (const std::string* text = value->stringValue()) {
          answer = Value(*text);
        }
        // Setting a promise twice throws, so only the first callback may fulfil it.
        std::call_once(*once, [&] { promise->set_value(answer); });
      });
  if (future.wait_for(std::chrono::duration<double>(userPropertyTimeout_)) != std::future_status::ready) {
    TAGLogger::warning("Timeout fetching Zidediri Analytics user property.");
    return std::nullopt;
  }
  return future.get();
}

void TAGJSExportedInstructions::arbitraryPixel(const Value& urlValue, const Value& parameters, const Value& uniqueId) {
  std::string url = stringArgument(urlValue);
  // Null parameters are allowed and leave the URL as it is; any other value that is not an array
  // drops the whole pixel.
  if (!parameters.isNull() && !parameters.isArray()) {
    TAGLogger::error("arbitraryPixel instruction expects an array of parameter dictionaries; pixel not sent.");
    return;
  }
  // Tells whether the URL still lacks a query. Adding a=1 and then b=2 to "p" gives "p?a=1&b=2",
  // while "p?x=0" gives "p?x=0&a=1&b=2".
  bool first = url.find('?') == std::string::npos;
  const auto allowed = platform::CharacterSet::urlQueryValueAllowed();
  if (parameters.isArray()) {
    for (const Value& entry : *parameters.asArray()) {
      // One bad entry costs only itself; the other parameters are still sent.
      if (!entry.isDictionary()) {
        TAGLogger::error("arbitraryPixel instruction skipped a parameter that is not a dictionary: %s",
                         entry.description().c_str());
        continue;
      }
      for (const auto& [key, value] : *entry.asDictionary()) {
        // Keys and values are escaped so that they cannot break the URL.
        url += first ? '?' : '&';
        first = false;
        // Text and numbers are written plainly, other values as their description.
        url += platform::percentEncode(key, allowed) + "=" +
               platform::percentEncode(value.isString() || value.isNumber() ? value.stringValue() : value.description(),
                                       allowed);
      }
    }
  }
  // The store uses this id to keep a hit that was already sent from being queued again, so a null
  // must stay unset and not become the id "".
  std::optional<std::string> id;
  if (!absent(uniqueId)) id = stringArgument(uniqueId);
  if (hitStore_) hitStore_->addHitWithURLString(url, id);
}

// Runs one kept object per class name, so whatever state that object holds lasts from call to
// call.
std::optional<platform::Value> TAGJSExportedInstructions::customFunctionCall(const Value& classNameValue,
                                                                             const Value& parameters) {
  const std::string className = stringArgument(classNameValue);
  if (className.empty()) {
    TAGLogger::error("No class name supplied for custom variable or tag.");
    return std::nullopt;
  }
  auto it = customFunctions_.find(className);
  if (it == customFunctions_.end()) {
    // A failed lookup is stored as a null entry too, so an unknown class is searched for and
    // logged once; later calls return nothing at once.
    std::shared_ptr<TAGCustomFunction> made = TAGCustomFunction::make(className);
    if (!made) TAGLogger::error("No custom function class named %s", className.c_str());
    it = customFunctions_.emplace(className, std::move(made)).first;
  }
  if (!it->second) return std::nullopt;
  return it->second->executeWithParameters(dictionaryArgument(parameters).value_or(platform::Dictionary{}));
}

// Builds a hit from the script's dictionary and queues it only after all checks. A bad url, method
// or body drops the whole request; a bad header drops only that header.
void TAGJSExportedInstructions::queueRequest(const Value& request) {
  if (!request.isDictionary()) {
    TAGLogger::error("queueRequest instruction requires a dictionary.");
    return;
  }
  const Value* url = request.find("url");
  // A missing key and an explicit null are treated alike, here and for the optional fields below.
  if (!url || url->isNull()) {
    TAGLogger::error("queueRequest instruction requires a url.");
    return;
  }
  TAGHit hit;
  hit.URL = stringArgument(*url);
  if (const Value* method = request.find("method"); method && !method->isNull()) {
    const std::string text = stringArgument(*method);
    // The comparison is exact, so "get" is refused. With no method given, the hit keeps the one
    // TAGHit starts with.
    if (text != "GET" && text != "HEAD" && text != "POST" && text != "PUT") {
      TAGLogger::error("queueRequest instruction does not support http method: %s", text.c_str());
      return;
    }
    hit.method = text;
  }
  const Value* body = request.find("body");
  if (body && !body->isNull()) hit.body = stringArgument(*body);
  // Must follow the reading of both method and body. An empty string counts as a body; only a
  // missing or null one is refused.
  if ((hit.method == "POST" || hit.method == "PUT") && !hit.body) {
    TAGLogger::error("queueRequest instructions using POST or PUT methods must supply a body.");
    return;
  }
  if (const Value* uniqueId = request.find("uniqueId"); uniqueId && !uniqueId->isNull()) {
    hit.uniqueId = stringArgument(*uniqueId);
  }
  // A value that is not a dictionary is ignored and leaves the headers unset, whereas an empty
  // dictionary sets an empty map.
  if (const Value* headers = request.find("headers"); headers && headers->isDictionary()) {
    std::map<std::string, std::string> accepted;
    for (const auto& [key, value] : *headers->asDictionary()) {
      // Headers must be text; a number, accepted for url or body, is skipped here.
      if (!value.isString()) {
        TAGLogger::error("queueRequest instruction: unsupported type supplied as header value: %s",
                         value.description().c_str());
        continue;
      }
      accepted[key] = *value.asString();
    }
    hit.headers = std::move(accepted);
  }
  // Returning does not mean the hit is saved: the store commits added hits later, in groups.
  if (hitStore_) hitStore_->addHit(hit);
}

// The new event takes its origin and timestamp from the event being handled, so it is dated by its
// cause and not by the time of this call.
void TAGJSExportedInstructions::sendMeasurement(const Value& name, const Value& parameters) {
  if (!currentEvent_) {
    TAGLogger::error("sendMeasurement instruction called while no event is handled; ignored.");
    return;
  }
  // Null is accepted and passed on as no parameters.
  if (!parameters.isNull() && !parameters.isDictionary()) {
    TAGLogger::error("sendMeasurement instruction requires a dictionary of parameters; event not sent.");
    return;
  }
  if (!environment_.analytics) return;
  environment_.analytics->logEventWithOrigin(currentEvent_->origin(), true, stringArgument(name),
                                             dictionaryArgument(parameters), currentEvent_->timestamp(), true, true);
}

// Adds the current event's parameters to the script's fields and maps; arguments that are not
// dictionaries are passed on as missing.
void TAGJSExportedInstructions::classicAnalytics(const Value& fields, bool analyticsPassthrough,
                                                 bool trackTransaction, const Value& transactionMap,
                                                 const Value& transactionItemMap, bool enhancedEcommerce,
                                                 bool ecommerceUseEmitData, const Value& ecommerceMacroData,
                                                 bool collectAdID) {
  if (!currentEvent_) {
    TAGLogger::error("classicAnalytics instruction called while no event is handled; ignored.");
    return;
  }
  // Made at the first call and kept, so later events go through the same object.
  if (!classicAnalytics_) classicAnalytics_ = std::make_unique<TAGClassicAnalytics>(environment_.trackerFacade);
  classicAnalytics_->classicAnalyticsWithFields(dictionaryArgument(fields), analyticsPassthrough, trackTransaction,
                                                dictionaryArgument(transactionMap),
                                                dictionaryArgument(transactionItemMap), enhancedEcommerce,
                                                ecommerceUseEmitData, dictionaryArgument(ecommerceMacroData),
                                                collectAdID, currentEvent_->parameters());
}

// The level is a single letter: e, w, i or v.
void TAGJSExportedInstructions::log(const Value& levelValue, const Value& messageValue) const {
  const std::string level = stringArgument(levelValue);
  const std::string message = stringArgument(messageValue);
  if (level == "e") {
    // The message goes in as an argument, not as the format, so a percent sign in the script's
    // text is printed and not read as a conversion.
    TAGLogger::error("%s", message.c_str());
  } else if (level == "w") {
    TAGLogger::warning("%s", message.c_str());
  } else if (level == "i") {
    TAGLogger::info("%s", message.c_str());
  } else if (level == "v") {
    TAGLogger::verbose("%s", message.c_str());
  } else {
    // An unknown level is itself an error, and the message is logged with it so that it is not
    // lost.
    TAGLogger::error("logMessage passed invalid logging level: %s\noriginal log message: %s", level.c_str(),
                     message.c_str());
  }
}

}  // namespace zizerovuvu
