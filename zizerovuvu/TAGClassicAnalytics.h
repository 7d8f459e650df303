#pragma once
// Carries out a container's classic analytics tags: a plain hit whose
// fields the script assembled, a transaction with its items from the
// event's data, or an enhanced-ecommerce hit from an ecommerce dictionary,
// each sent through a tracker that is opened for the tag and closed after it.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "tracker/TRKEcommerceProduct.h"
#include "tracker/TRKEcommerceProductAction.h"
#include "tracker/TRKEcommercePromotion.h"

namespace tracker {
class TRK;
class TRKTracker;
}  // namespace tracker

namespace zizerovuvu {

inline constexpr const char* kTAGClassicAnalyticsErrorDomain = "TAGClassicAnalyticsErrorDomain";
inline constexpr const char* kTAGDefaultTrackerId = "__TAGM_DEFAULT_TRACKER__";

class TAGClassicAnalytics {
 public:
  using Dictionary = platform::Dictionary;
  using OptionalDictionary = std::optional<platform::Dictionary>;

  // The facade the tags send through (asked on every tag); none or a
  // facade that makes no tracker leaves the tag unsent, with a logged error.
  explicit TAGClassicAnalytics(std::function<std::shared_ptr<tracker::TRK>()> facade);

  void classicAnalyticsWithFields(const OptionalDictionary& fields, bool analyticsPassthrough, bool trackTransaction,
                                  const OptionalDictionary& transactionMap, const OptionalDictionary& transactionItemMap,
                                  bool enhancedEcommerce, bool ecommerceUseEmitData,
                                  const OptionalDictionary& ecommerceMacroData, bool collectAdID,
                                  const OptionalDictionary& currentEventData);

  // The fields without "&aip" when its text, lower-cased, is "", "0" or "false".
  Dictionary gaFieldsWithAnalyticsFields(const Dictionary& fields) const;
  // None without error for none; the array when every element is a
  // dictionary; otherwise none with an error.
  static std::optional<platform::Array> getArrayOfDictionariesFromObject(const platform::Value* object,
                                                                        platform::Error* error);
  tracker::TRKEcommerceProduct productFromDataLayerDictionary(const Dictionary& dictionary) const;
  static tracker::TRKEcommercePromotion promotionFromDataLayerDictionary(const Dictionary& dictionary);
  tracker::TRKEcommerceProductAction actionDataFromDataLayerDictionary(const Dictionary& dictionary) const;
  // A number as it is; a text that reads wholly as a number; else none.
  static std::optional<platform::Value> NSNumberFromObject(const platform::Value* object);

 private:
  std::shared_ptr<tracker::TRKTracker> openTracker(bool collectAdID);
  void closeTracker(const std::shared_ptr<tracker::TRKTracker>& tracker);
  void sendTransactionHitToTracker(tracker::TRKTracker& tracker, const Dictionary& fields,
                                   const OptionalDictionary& eventData, const OptionalDictionary& transactionMap,
                                   const OptionalDictionary& transactionItemMap);
  void sendEnhancedEcommerceHitToTracker(tracker::TRKTracker& tracker, const Dictionary& fields,
                                         const OptionalDictionary& ecommerceData);

  std::function<std::shared_ptr<tracker::TRK>()> facade_;
  std::shared_ptr<tracker::TRK> openedFacade_;
  std::set<std::string> turnOffAnonymizeIpValues_{"", "0", "false"};
};

}  // namespace zizerovuvu
