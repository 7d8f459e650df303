/*
 * Builds the answer of a plugin action as a status with an optional message, and turns that
 * message into JSON or JavaScript text. The factory functions convert their argument to a platform
 * Value; binary data becomes a tagged dictionary with base64 text, since JSON has no type for
 * bytes. argumentsAsJSON() writes the message, with the members of one chosen dictionary in a
 * requested order if there is one, and argumentsAsJavaScript() builds on its text. Both give
 * nullopt when the message cannot be written. The verbose flag is shared by the whole process
 * rather than kept per result.
 */
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"

#include <atomic>
#include <set>
#include <string_view>

#include "RuvadoLib/Classes/Private/RVDJSON_private.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {
// Atomic, so that it can be set and read from different threads without a lock.
std::atomic<bool> gVerbose{false};
}

RVDPluginResult::RVDPluginResult() = default;

RVDPluginResult::RVDPluginResult(RVDCommandStatus status, std::optional<Value> message)
    : status_(status), message_(std::move(message)) {}

// Leaves the message unset, which differs from a message holding an empty value: key ordering, for
// one, is skipped without a message.
RVDPluginResult RVDPluginResult::resultWithStatus(RVDCommandStatus status) {
  return RVDPluginResult(status, std::nullopt);
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus status,
                                                                 std::string message) {
  return RVDPluginResult(status, Value(std::move(message)));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus status, Array message) {
  return RVDPluginResult(status, Value(std::move(message)));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus status,
                                                              std::int32_t message) {
  return RVDPluginResult(status, Value(static_cast<long long>(message)));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsNSInteger(RVDCommandStatus status,
                                                                    std::int64_t message) {
  return RVDPluginResult(status, Value(static_cast<long long>(message)));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsNSUInteger(RVDCommandStatus status,
                                                                     std::uint64_t message) {
  // Kept unsigned, because a value above 9223372036854775807 would turn negative as a signed
  // 64-bit number.
  return RVDPluginResult(status, Value(static_cast<unsigned long long>(message)));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus status, double message) {
  return RVDPluginResult(status, Value(message));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus status, bool message) {
  return RVDPluginResult(status, Value(message));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus status,
                                                                     Dictionary message) {
  return RVDPluginResult(status, Value(std::move(message)));
}

// The "RVDType" member tells the receiver that "data" is encoded bytes and not ordinary text. The
// bytes 1, 2, 3 become {"RVDType":"ArrayBuffer","data":"AQID"}, in whatever member order the
// writer uses.
Value RVDPluginResult::arrayBufferDictionary(const platform::Data& bytes) {
  Dictionary d;
  d.emplace("RVDType", Value("ArrayBuffer"));
  d.emplace("data", Value(platform::base64Encode(bytes)));
  return Value(std::move(d));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsArrayBuffer(RVDCommandStatus status,
                                                                      const platform::Data& message) {
  return RVDPluginResult(status, arrayBufferDictionary(message));
}

RVDPluginResult RVDPluginResult::resultWithStatusMessageAsMultipart(RVDCommandStatus status,
                                                                    const Array& messages) {
  Array parts;
  parts.reserve(messages.size());
  // Only direct elements are converted. Bytes nested deeper, in an array or dictionary inside a
  // part, are passed on unchanged.
  for (const Value& part : messages) {
    if (const platform::Data* bytes = part.asData()) {
      parts.push_back(arrayBufferDictionary(*bytes));
    } else {
      parts.push_back(part);
    }
  }
  Dictionary d;
  d.emplace("RVDType", Value("MultiPart"));
  d.emplace("messages", Value(std::move(parts)));
  return RVDPluginResult(status, Value(std::move(d)));
}

// The code is wrapped in a dictionary, so error code 3 arrives as {"code":3} and not as the bare
// number that resultWithStatusMessageAsInt() would send.
RVDPluginResult RVDPluginResult::resultWithStatusMessageToErrorObject(RVDCommandStatus status,
                                                                      std::int32_t errorCode) {
  Dictionary d;
  d.emplace("code", Value(static_cast<long long>(errorCode)));
  return RVDPluginResult(status, Value(std::move(d)));
}

namespace {

// The JSON text of `value` with the dictionary at `path` (from `depth` on)
// written in `order`; every other value as the writer writes it.
std::string writeInKeyOrder(const Value& value, const std::vector<std::string>& path, std::size_t depth,
                            const std::vector<std::string>& order) {
  const Dictionary* dictionary = value.asDictionary();
  // A path that leads to something other than a dictionary has no members to order, so the value
  // is written as usual. The value() calls in this function rely on argumentsAsJSON() having
  // written the whole message successfully beforehand.
  if (!dictionary) return platform::json::write(value).value();
  std::vector<const std::pair<const std::string, Value>*> members;
  if (depth == path.size()) {
    // The views point at the dictionary's own keys, which outlive this set. A key listed twice in
    // order is placed once, and a key the dictionary lacks is skipped. With members a, b, c and
    // order b, x, b, the result starts with b; a and c follow in the dictionary's own sequence.
    std::set<std::string_view> placed;
    for (const auto& key : order) {
      auto it = dictionary->find(key);
      if (it != dictionary->end() && placed.insert(it->first).second) members.push_back(&*it);
    }
    for (const auto& member : *dictionary)
      if (!placed.count(member.first)) members.push_back(&member);
  } else {
    for (const auto& member : *dictionary) members.push_back(&member);
  }
  std::string out = "{";
  for (const auto* member : members) {
    // A length above 1 means that a member already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ',';
    out += platform::json::quote(member->first).value();
    out += ':';
    // Only the member named by the current path step is descended into. For path {"info"}, depth 0
    // writes the outer members as they come and "info" is entered at depth 1, where the ordering
    // applies. The depth test must come first, because path[depth] is out of range at the end of
    // the path.
    out += depth < path.size() && member->first == path[depth]
               ? writeInKeyOrder(member->second, path, depth + 1, order)
               : platform::json::write(member->second).value();
  }
  return out + "}";
}

}  // namespace

std::optional<std::string> RVDPluginResult::argumentsAsJSON() const {
  // Wrapping in an array lets the writer take any message (a bare string or
  // number included); the brackets are cut off again.
  Array wrapper;
  wrapper.push_back(message_ ? *message_ : Value());
  std::optional<std::string> text = rvd_JSONString(wrapper);
  // The text must at least hold the two brackets; anything shorter would make the size calculation
  // below wrap around.
  if (!text || text->size() < 2) return std::nullopt;
  // Written once as a whole first: what cannot be written fails the same way.
  if (!keyOrder_.empty() && message_) return writeInKeyOrder(*message_, keyOrderPath_, 0, keyOrder_);
  // "[5]" has length 3, so one character is taken from position 1, leaving "5".
  return text->substr(1, text->size() - 2);
}

std::optional<std::string> RVDPluginResult::argumentsAsJavaScript() const {
  std::optional<std::string> json = argumentsAsJSON();
  if (!json) return std::nullopt;
  // Gets the message along with its finished text, so a requested key order carries over into the
  // JavaScript form.
  return rvd_JSONScriptLiteral(message_ ? *message_ : Value(), std::move(*json));
}

const std::array<std::string_view, 10>& RVDPluginResult::statusMessages() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference and the views.
  static const std::array<std::string_view, 10> texts = {
      "No result",      "OK",       "Class not found", "Illegal access", "Instantiation error",
      "Malformed url",  "IO error", "Invalid action",  "JSON error",     "Error",
  };
  return texts;
}

// Affects every result in the process, including those made earlier.
void RVDPluginResult::setVerbose(bool verbose) { gVerbose.store(verbose); }
bool RVDPluginResult::isVerbose() { return gVerbose.load(); }
