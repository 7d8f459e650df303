#pragma once
// One answer of a plugin to a page call: a status, an optional message and
// the keep-callback flag. The command delegate turns it into the callback
// script that runs in the page.

#include <any>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "platform/foundation/Value.h"

enum RVDCommandStatus : unsigned {
  RVDCommandStatus_NO_RESULT = 0,
  RVDCommandStatus_OK = 1,
  RVDCommandStatus_CLASS_NOT_FOUND_EXCEPTION = 2,
  RVDCommandStatus_ILLEGAL_ACCESS_EXCEPTION = 3,
  RVDCommandStatus_INSTANTIATION_EXCEPTION = 4,
  RVDCommandStatus_MALFORMED_URL_EXCEPTION = 5,
  RVDCommandStatus_IO_EXCEPTION = 6,
  RVDCommandStatus_INVALID_ACTION = 7,
  RVDCommandStatus_JSON_EXCEPTION = 8,
  RVDCommandStatus_ERROR = 9,
};

// The same values under the names other language bindings use.
inline constexpr unsigned SWIFT_RVDCommandStatus_NO_RESULT = RVDCommandStatus_NO_RESULT;
inline constexpr unsigned SWIFT_RVDCommandStatus_OK = RVDCommandStatus_OK;
inline constexpr unsigned SWIFT_RVDCommandStatus_CLASS_NOT_FOUND_EXCEPTION = RVDCommandStatus_CLASS_NOT_FOUND_EXCEPTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_ILLEGAL_ACCESS_EXCEPTION = RVDCommandStatus_ILLEGAL_ACCESS_EXCEPTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_INSTANTIATION_EXCEPTION = RVDCommandStatus_INSTANTIATION_EXCEPTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_MALFORMED_URL_EXCEPTION = RVDCommandStatus_MALFORMED_URL_EXCEPTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_IO_EXCEPTION = RVDCommandStatus_IO_EXCEPTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_INVALID_ACTION = RVDCommandStatus_INVALID_ACTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_JSON_EXCEPTION = RVDCommandStatus_JSON_EXCEPTION;
inline constexpr unsigned SWIFT_RVDCommandStatus_ERROR = RVDCommandStatus_ERROR;

class RVDPluginResult {
 public:
  // NO_RESULT without a message.
  RVDPluginResult();
  // The message must hold JSON-representable values only; byte data enters
  // through the ArrayBuffer and multi-part constructors.
  RVDPluginResult(RVDCommandStatus status, std::optional<platform::Value> message);

  static RVDPluginResult resultWithStatus(RVDCommandStatus status);
  static RVDPluginResult resultWithStatusMessageAsString(RVDCommandStatus status, std::string message);
  static RVDPluginResult resultWithStatusMessageAsArray(RVDCommandStatus status, platform::Array message);
  static RVDPluginResult resultWithStatusMessageAsInt(RVDCommandStatus status, std::int32_t message);
  static RVDPluginResult resultWithStatusMessageAsNSInteger(RVDCommandStatus status, std::int64_t message);
  static RVDPluginResult resultWithStatusMessageAsNSUInteger(RVDCommandStatus status, std::uint64_t message);
  static RVDPluginResult resultWithStatusMessageAsDouble(RVDCommandStatus status, double message);
  static RVDPluginResult resultWithStatusMessageAsBool(RVDCommandStatus status, bool message);
  static RVDPluginResult resultWithStatusMessageAsDictionary(RVDCommandStatus status,
                                                             platform::Dictionary message);
  // {"RVDType": "ArrayBuffer", "data": <Base64>}
  static RVDPluginResult resultWithStatusMessageAsArrayBuffer(RVDCommandStatus status,
                                                              const platform::Data& message);
  // {"RVDType": "MultiPart", "messages": [...]}, each Data part as ArrayBuffer.
  static RVDPluginResult resultWithStatusMessageAsMultipart(RVDCommandStatus status,
                                                            const platform::Array& messages);
  // {"code": errorCode}
  static RVDPluginResult resultWithStatusMessageToErrorObject(RVDCommandStatus status,
                                                              std::int32_t errorCode);

  RVDCommandStatus status() const { return status_; }
  const std::optional<platform::Value>& message() const { return message_; }

  bool keepCallback() const { return keepCallback_; }
  void setKeepCallback(bool keep) { keepCallback_ = keep; }
  void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }

  // Free for the plugin's own use; the bridge never reads it.
  const std::any& associatedObject() const { return associatedObject_; }
  void setAssociatedObject(std::any object) { associatedObject_ = std::move(object); }

  // The page receives the dictionary found at `path` (keys from the message
  // down; empty: the message itself) with its keys in `order` rather than
  // sorted, since the page's objects keep the order their keys came in; keys
  // not in `order` follow, sorted. What the message holds is unchanged.
  void setKeyOrder(std::vector<std::string> path, std::vector<std::string> order) {
    keyOrderPath_ = std::move(path);
    keyOrder_ = std::move(order);
  }

  // The message's own JSON text ("null" for no message); nullopt, after a
  // log line, when the message cannot be written as JSON.
  std::optional<std::string> argumentsAsJSON() const;
  // The same text as a script expression for the page's callback: it
  // evaluates to exactly the data of argumentsAsJSON, a "__proto__" key
  // included (see rvd_JSONScriptLiteral).
  std::optional<std::string> argumentsAsJavaScript() const;

  // The human texts of the statuses, indexed by status.
  static const std::array<std::string_view, 10>& statusMessages();

  static void setVerbose(bool verbose);
  static bool isVerbose();

  // The byte-data dictionary both directions of the bridge use.
  static platform::Value arrayBufferDictionary(const platform::Data& bytes);

 private:
  RVDCommandStatus status_ = RVDCommandStatus_NO_RESULT;
  std::optional<platform::Value> message_;
  bool keepCallback_ = false;
  std::any associatedObject_;
  std::vector<std::string> keyOrderPath_;
  std::vector<std::string> keyOrder_;
};
