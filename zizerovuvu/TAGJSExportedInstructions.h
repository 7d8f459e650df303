#pragma once
// The native side of the instructions a container's runtime script calls:
// queueing web requests as hits, logging events back to the measurement
// engine and reading user properties, classic analytics tags, custom
// functions, encoding, hashing and encryption, logging, and device facts.
// Every operation takes the script's arguments as values and answers a
// value or nothing; a refused argument is logged and answered with an empty
// string or nothing, never thrown into the script.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "zizerovuvu/TAGClassicAnalytics.h"
#include "zizerovuvu/TAGCustomFunction.h"
#include "zizerovuvu/TAGEnvironment.h"
#include "zizerovuvu/TAGHitStore.h"
#include "zizerovuvu/TAGPendingEvent.h"

namespace zizerovuvu {

inline constexpr std::int64_t kTAGRuntimeVersion = 105914828;

class TAGJSExportedInstructions {
 public:
  using Value = platform::Value;

  TAGJSExportedInstructions(std::string containerId, std::shared_ptr<TAGHitStore> hitStore,
                            const TAGEnvironment& environment);

  // The event being evaluated; set and cleared by the runtime.
  void setCurrentEvent(std::optional<TAGPendingEvent> event) { currentEvent_ = std::move(event); }
  const std::optional<TAGPendingEvent>& currentEvent() const { return currentEvent_; }

  // The information properties added to the script's instructions object.
  platform::Dictionary informationProperties() const;

  std::string advertiserId() const;
  bool advertiserTrackingEnabled() const;
  std::string adWordsUniqueId() const { return advertiserId(); }
  std::string adwordsClickReferrer(const Value& conversionId, const Value& component) const;
  std::string encode(const Value& value, const Value& inputFormat, const Value& outputFormat, bool noPadding) const;
  std::string encrypt(const Value& plaintext, const Value& key, const Value& iv, const Value& transformation) const;
  std::string hashcode(const Value& value, const Value& algorithm, const Value& inputFormat) const;
  std::string resolution() const;
  std::optional<Value> userProperty(const Value& name, const Value& defaultValue);
  void arbitraryPixel(const Value& url, const Value& parameters, const Value& uniqueId);
  std::optional<Value> customFunctionCall(const Value& className, const Value& parameters);
  void queueRequest(const Value& request);
  void sendMeasurement(const Value& name, const Value& parameters);
  void classicAnalytics(const Value& fields, bool analyticsPassthrough, bool trackTransaction,
                        const Value& transactionMap, const Value& transactionItemMap, bool enhancedEcommerce,
                        bool ecommerceUseEmitData, const Value& ecommerceMacroData, bool collectAdID);
  void log(const Value& level, const Value& message) const;

  static std::string base16EncodeData(const platform::Data& data);
  static std::optional<platform::Data> base16DecodeString(const std::string& text);
  static platform::Data base64DecodeString(const std::string& text);
  static std::string base64EncodeData(const platform::Data& data, const std::string& inputFormat, bool stripPadding);
  static std::string base64UrlEncodeData(const platform::Data& data, const std::string& inputFormat,
                                         bool stripPadding);
  static std::string base64ToBase64Url(std::string text);
  static std::string base64UrlToBase64(std::string text);

  // How long "userProperty" waits for the engine (5 s).
  void setUserPropertyTimeout(double seconds) { userPropertyTimeout_ = seconds; }
  const std::string& containerId() const { return containerId_; }

 private:
  std::string containerId_;
  std::shared_ptr<TAGHitStore> hitStore_;
  TAGEnvironment environment_;
  std::optional<TAGPendingEvent> currentEvent_;
  std::unique_ptr<TAGClassicAnalytics> classicAnalytics_;
  std::map<std::string, std::shared_ptr<TAGCustomFunction>> customFunctions_;
  double userPropertyTimeout_ = 5;
};

}  // namespace zizerovuvu
