/*
 * Turns a tag's fields and event data into tracker hits. Each tag opens a tracker, takes one of
 * three routes (enhanced ecommerce, plain hit or transaction) and closes the tracker again. The
 * ecommerce and transaction routes parse their input before sending, so malformed lists leave the
 * tag unsent rather than half sent. The facade is held in a member between opening and closing, so
 * one object handles one tag at a time.
 */
#include "zizerovuvu/TAGClassicAnalytics.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/Ascii.h"
#include "tracker/TRK.h"
#include "tracker/TRKDictionaryBuilder.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

using platform::Value;

// A value's text form: strings as they are, numbers as they print.
// The digits that follow the first `word` in the key that is followed by any
// ("dimension12", "xdimension7y", "dimensionAdimension3"), as in a search
// for word\d+; none where no occurrence is. Only 0-9 are digits.
std::optional<std::string_view> numberAfter(std::string_view key, std::string_view word) {
  // An occurrence without digits does not end the search. In "dimensionAdimension3" the first
  // match is followed by "A", so the search resumes one character later and returns "3". The
  // returned view points into the key and lives only as long as it does.
  for (std::size_t at = key.find(word); at != std::string_view::npos; at = key.find(word, at + 1)) {
    const std::size_t start = at + word.size();
    std::size_t end = start;
    while (end < key.size() && platform::isAsciiDigit(key[end])) ++end;
    if (end > start) return key.substr(start, end - start);
  }
  return std::nullopt;
}

// The digits are copied to a string because strtoul needs a terminated text, which a view into a
// key does not give. Leading zeros are harmless: "007" gives 7.
unsigned long indexFrom(std::string_view digits) { return std::strtoul(std::string(digits).c_str(), nullptr, 10); }

std::string text(const Value& value) {
  if (value.isString()) return *value.asString();
  if (value.isNumber()) return value.stringValue();
  return value.description();
}

// A missing key and a null value both give none, but an empty string counts as present and is
// returned as "".
std::optional<std::string> textAt(const platform::Dictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->second.isNull()) return std::nullopt;
  return text(it->second);
}

// Unlike textAt, this gives none for a value that is present but does not read as a number.
std::optional<platform::Value> numberAt(const platform::Dictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? std::nullopt : TAGClassicAnalytics::NSNumberFromObject(&it->second);
}

// Maps keys of the event data to hit fields. It is used only when the tag brings no map of its
// own; a map from the tag replaces it entirely and is not merged with it.
const platform::Dictionary& defaultTransactionMap() {
  static const platform::Dictionary map{
      {"transactionId", Value("&ti")},       {"transactionAffiliation", Value("&ta")},
      {"transactionTax", Value("&tt")},      {"transactionShipping", Value("&ts")},
      {"transactionTotal", Value("&tr")},    {"transactionCurrency", Value("&cu")},
  };
  return map;
}

// The same for the keys of one product. The entry for "name" matters most, as an item without
// "&in" stops the whole transaction.
const platform::Dictionary& defaultItemMap() {
  static const platform::Dictionary map{
      {"name", Value("&in")},  {"sku", Value("&ic")},      {"category", Value("&iv")},
      {"price", Value("&ip")}, {"quantity", Value("&iq")}, {"currency", Value("&cu")},
  };
  return map;
}

}  // namespace

TAGClassicAnalytics::TAGClassicAnalytics(std::function<std::shared_ptr<tracker::TRK>()> facade)
    : facade_(std::move(facade)) {}

// Works on a copy, so the caller's fields stay as they were. For example "&aip" set to "False" is
// lower-cased to "false" and removed, while "1" stays in the hit.
platform::Dictionary TAGClassicAnalytics::gaFieldsWithAnalyticsFields(const Dictionary& fields) const {
  Dictionary copy = fields;
  auto it = copy.find("&aip");
  if (it != copy.end()) {
    const std::string value = platform::asciiLowercase(text(it->second));
    if (turnOffAnonymizeIpValues_.count(value)) copy.erase(it);
  }
  return copy;
}

// Missing input and malformed input both return none, and only the second fills the error. Callers
// here tell them apart by checking whether the value was present and not null. An empty array is a
// success.
std::optional<platform::Array> TAGClassicAnalytics::getArrayOfDictionariesFromObject(const Value* object,
                                                                                   platform::Error* error) {
  if (!object || object->isNull()) return std::nullopt;
  auto fail = [&](const char* description) -> std::optional<platform::Array> {
    if (error) *error = platform::Error{kTAGClassicAnalyticsErrorDomain, 0, description, ""};
    return std::nullopt;
  };
  if (!object->isArray()) return fail("Provided object was not an array");
  for (const Value& element : *object->asArray()) {
    if (!element.isDictionary()) return fail("Array contents were not a dictionary.");
  }
  return *object->asArray();
}

// Numbers pass through unchanged. A string must be consumed to its last character: "12.5" gives
// 12.5, "12px" gives none. Results that are not finite, such as those of "1e999" or "nan", are
// refused too.
std::optional<platform::Value> TAGClassicAnalytics::NSNumberFromObject(const Value* object) {
  if (!object) return std::nullopt;
  if (object->isNumber()) return *object;
  if (!object->isString()) return std::nullopt;
  const std::string& s = *object->asString();
  // strtod would skip leading white space, so " 12" has to be refused here. The cast is needed
  // because isspace is undefined for negative char values.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(number)) return std::nullopt;
  return Value(number);
}

// Copies only the members that are present, so absent ones stay unset in the product. Numeric
// members that do not parse are left out without an error.
tracker::TRKEcommerceProduct TAGClassicAnalytics::productFromDataLayerDictionary(const Dictionary& d) const {
  tracker::TRKEcommerceProduct product;
  if (auto v = textAt(d, "id")) product.setId(v);
  if (auto v = textAt(d, "name")) product.setName(v);
  if (auto v = textAt(d, "brand")) product.setBrand(v);
  if (auto v = textAt(d, "category")) product.setCategory(v);
  if (auto v = textAt(d, "variant")) product.setVariant(v);
  if (auto v = textAt(d, "coupon")) product.setCouponCode(v);
  if (auto v = numberAt(d, "position")) product.setPosition(v);
  if (auto v = numberAt(d, "price")) product.setPrice(v);
  if (auto v = numberAt(d, "quantity")) product.setQuantity(v);
  for (const auto& [key, value] : d) {
    // Every key is tried, including the plain ones above. A key that holds a numbered "dimension"
    // is never tried as a metric. "metric3" with the text "4.5" sets metric 3 to 4.5, and a metric
    // that is not a number is dropped.
    if (auto dimension = numberAfter(key, "dimension")) {
      product.setCustomDimension(indexFrom(*dimension), text(value));
    } else if (auto metric = numberAfter(key, "metric")) {
      if (auto number = NSNumberFromObject(&value)) product.setCustomMetric(indexFrom(*metric), number);
    }
  }
  return product;
}

// The position of a promotion is kept as text, whereas a product's position has to be a number.
tracker::TRKEcommercePromotion TAGClassicAnalytics::promotionFromDataLayerDictionary(const Dictionary& d) {
  tracker::TRKEcommercePromotion promotion;
  if (auto v = textAt(d, "id")) promotion.setId(v);
  if (auto v = textAt(d, "name")) promotion.setName(v);
  if (auto v = textAt(d, "creative")) promotion.setCreative(v);
  if (auto v = textAt(d, "position")) promotion.setPosition(v);
  return promotion;
}

// Fills in the details of an action but not its name; the caller sets that from the key under
// which the action was found.
tracker::TRKEcommerceProductAction TAGClassicAnalytics::actionDataFromDataLayerDictionary(const Dictionary& d) const {
  tracker::TRKEcommerceProductAction action;
  if (auto v = textAt(d, "id")) action.setTransactionId(v);
  if (auto v = textAt(d, "affiliation")) action.setAffiliation(v);
  if (auto v = textAt(d, "coupon")) action.setCouponCode(v);
  if (auto v = textAt(d, "list")) action.setProductActionList(v);
  if (auto v = textAt(d, "option")) action.setCheckoutOption(v);
  if (auto v = numberAt(d, "revenue")) action.setRevenue(v);
  if (auto v = numberAt(d, "tax")) action.setTax(v);
  if (auto v = numberAt(d, "shipping")) action.setShipping(v);
  if (auto v = numberAt(d, "step")) action.setCheckoutStep(v);
  return action;
}

// The facade is stored so that closeTracker removes the tracker from the same facade that made it,
// even if the function would return another one next time. The result is null when there is no
// facade or it makes no tracker.
std::shared_ptr<tracker::TRKTracker> TAGClassicAnalytics::openTracker(bool collectAdID) {
  openedFacade_ = facade_ ? facade_() : nullptr;
  auto tracker = openedFacade_ ? openedFacade_->trackerWithTrackingId(kTAGDefaultTrackerId) : nullptr;
  if (tracker) tracker->setAllowIDFACollection(collectAdID);
  return tracker;
}

// With a null tracker this only lets go of the facade, which is still held after a failed opening.
void TAGClassicAnalytics::closeTracker(const std::shared_ptr<tracker::TRKTracker>& tracker) {
  if (openedFacade_ && tracker) openedFacade_->removeTrackerByName(tracker->name());
  openedFacade_.reset();
}

// The flags are tested in a fixed order: enhanced ecommerce wins over the plain hit, and that over
// the transaction. Missing fields are refused before a tracker is opened, so that path has nothing
// to close.
void TAGClassicAnalytics::classicAnalyticsWithFields(
    const OptionalDictionary& fields, bool analyticsPassthrough, bool trackTransaction,
    const OptionalDictionary& transactionMap, const OptionalDictionary& transactionItemMap, bool enhancedEcommerce,
    bool ecommerceUseEmitData, const OptionalDictionary& ecommerceMacroData, bool collectAdID,
    const OptionalDictionary& currentEventData) {
  if (!fields) {
    TAGLogger::error("ClassicAnalytics tag requires a dictionary of fields.");
    return;
  }
  auto tracker = openTracker(collectAdID);
  if (!tracker) {
    TAGLogger::error("ClassicAnalytics tag could not open a tracker; the tag is not sent.");
    closeTracker(nullptr);
    return;
  }
  if (enhancedEcommerce) {
    OptionalDictionary ecommerce = ecommerceMacroData;
    if (ecommerceUseEmitData) {
      // Event data replaces the macro's dictionary even when the event has no usable "ecommerce"
      // entry. The hit then goes out with the tag's fields alone.
      ecommerce.reset();
      if (currentEventData) {
        auto it = currentEventData->find("ecommerce");
        if (it != currentEventData->end() && it->second.isDictionary()) ecommerce = *it->second.asDictionary();
      }
    }
    sendEnhancedEcommerceHitToTracker(*tracker, *fields, ecommerce);
  } else if (analyticsPassthrough) {
    Dictionary hit = gaFieldsWithAnalyticsFields(*fields);
    TAGLogger::info("Sending universal analytics hit: %s", Value(hit).description().c_str());
    tracker->send(hit);
  } else if (trackTransaction) {
    sendTransactionHitToTracker(*tracker, *fields, currentEventData, transactionMap, transactionItemMap);
  } else {
    TAGLogger::error("ClassicAnalytics tag type malformed. Tag should be an event, view, or ecommerce type.");
  }
  // Reached after every route, including those where a helper logged an error and returned without
  // sending.
  closeTracker(tracker);
}

// Builds the transaction hit and all item hits first and sends them at the end, so one bad product
// means that nothing is sent.
void TAGClassicAnalytics::sendTransactionHitToTracker(tracker::TRKTracker& tracker, const Dictionary& fields,
                                                      const OptionalDictionary& eventData,
                                                      const OptionalDictionary& transactionMap,
                                                      const OptionalDictionary& transactionItemMap) {
  // Has to live as long as the reference below, which is bound to it when there is no event data.
  const Dictionary empty;
  const Dictionary& data = eventData ? *eventData : empty;
  auto transactionId = textAt(data, "transactionId");
  if (!transactionId) {
    TAGLogger::error("ClassicAnalytics cannot find transactionId in current event data.");
    return;
  }
  Dictionary transaction = gaFieldsWithAnalyticsFields(fields);
  transaction["&t"] = Value("transaction");
  // Mapped values are stored as text and overwrite fields of the same name from the tag. With the
  // default map, a "transactionTotal" of "25" becomes "&tr" = "25".
  for (const auto& [key, field] : transactionMap ? *transactionMap : defaultTransactionMap()) {
    if (auto value = textAt(data, key.c_str())) transaction[text(field)] = Value(*value);
  }
  platform::Error error;
  auto productsIt = data.find("transactionProducts");
  auto products = getArrayOfDictionariesFromObject(productsIt == data.end() ? nullptr : &productsIt->second, &error);
  // Products that are absent or null are allowed and give a transaction without items; anything
  // else that is not an array of dictionaries ends the tag.
  if (!products && productsIt != data.end() && !productsIt->second.isNull()) {
    TAGLogger::error("ClassicAnalytics error parsing transactionProducts in currentEventData.");
    return;
  }
  std::vector<Dictionary> items;
  for (const Value& product : products.value_or(platform::Array{})) {
    // Each item starts from the tag's own fields, then gets the type and the transaction id that
    // ties it to its transaction. The map is applied last, so it can overwrite either.
    Dictionary item = gaFieldsWithAnalyticsFields(fields);
    item["&t"] = Value("item");
    item["&ti"] = Value(*transactionId);
    const Dictionary& p = *product.asDictionary();
    for (const auto& [key, field] : transactionItemMap ? *transactionItemMap : defaultItemMap()) {
      auto it = p.find(key);
      // Item values keep their type here, while the transaction's values are turned into text.
      if (it != p.end() && !it->second.isNull()) item[text(field)] = it->second;
    }
    // The name may come from the product or from the tag's own fields, since the item was started
    // from those.
    if (!item.count("&in")) {
      TAGLogger::error("ClassicAnalytics requires transaction items to have names.");
      return;
    }
    items.push_back(std::move(item));
  }
  tracker.send(transaction);
  for (const auto& item : items) tracker.send(item);
}

// Gathers everything into one hit. Without ecommerce data that hit holds just the tag's fields,
// and any malformed list returns before the send at the end.
void TAGClassicAnalytics::sendEnhancedEcommerceHitToTracker(tracker::TRKTracker& tracker, const Dictionary& fields,
                                                            const OptionalDictionary& ecommerceData) {
  tracker::TRKDictionaryBuilder builder;
  builder.setAll(gaFieldsWithAnalyticsFields(fields));
  if (ecommerceData) {
    const Dictionary& data = *ecommerceData;
    // A currency already in the tag's fields takes precedence over the one in the ecommerce data.
    if (!builder.get("&cu") && data.count("currencyCode")) builder.set(textAt(data, "currencyCode"), std::string("&cu"));
    auto member = [&](const Dictionary& d, const char* key) -> const Value* {
      auto it = d.find(key);
      return it == d.end() ? nullptr : &it->second;
    };
    auto present = [&](const Value* v) { return v && !v->isNull(); };

    platform::Error error;
    const Value* impressionsValue = member(data, "impressions");
    auto impressions = getArrayOfDictionariesFromObject(impressionsValue, &error);
    if (!impressions && present(impressionsValue)) {
      TAGLogger::error("ClassicAnalytics error parsing impressions from ecommerce data.");
      return;
    }
    for (const Value& impression : impressions.value_or(platform::Array{})) {
      const Dictionary& d = *impression.asDictionary();
      builder.addProductImpression(productFromDataLayerDictionary(d), textAt(d, "list"), textAt(d, "source"));
    }

    const Value* promoClick = member(data, "promoClick");
    const Value* promoView = member(data, "promoView");
    // A click is preferred when both are there; a null "promoClick" counts as absent and lets
    // "promoView" through.
    const Value* promoHolder = present(promoClick) ? promoClick : (present(promoView) ? promoView : nullptr);
    bool promotionClick = false;
    if (promoHolder) {
      const Value* promotionsValue = promoHolder->find("promotions");
      auto promotions = getArrayOfDictionariesFromObject(promotionsValue, &error);
      if (!promotions && present(promotionsValue)) {
        TAGLogger::error("ClassicAnalytics error parsing promotions from ecommerce data.");
        return;
      }
      // An empty list sets no promotion action and leaves promotionClick false, so a product
      // action can still be sent.
      if (promotions && !promotions->empty()) {
        for (const Value& promotion : *promotions) builder.addPromotion(promotionFromDataLayerDictionary(*promotion.asDictionary()));
        if (promoHolder == promoClick) {
          builder.set(std::string("click"), std::string("&promoa"));
          promotionClick = true;
        } else {
          builder.set(std::string("view"), std::string("&promoa"));
        }
      }
    }

    // A promotion click rules out a product action in the same hit, but a promotion view does not.
    if (!promotionClick) {
      // The order decides when the data holds several actions, because the loop stops at the first
      // key it finds. Data with both "add" and "purchase" is sent as "add", and the products of
      // "purchase" are not read.
      static const char* const kActions[] = {"detail", "checkout", "checkout_option", "click",
                                             "add",    "remove",   "purchase",        "refund"};
      for (const char* name : kActions) {
        const Value* actionValue = member(data, name);
        if (!actionValue) continue;
        const Value* productsValue = actionValue->find("products");
        auto products = getArrayOfDictionariesFromObject(productsValue, &error);
        if (!products && present(productsValue)) {
          TAGLogger::error("ClassicAnalytics error parsing products from ecommerce data.");
          return;
        }
        for (const Value& product : products.value_or(platform::Array{})) {
          builder.addProduct(productFromDataLayerDictionary(*product.asDictionary()));
        }
        const Value* actionField = actionValue->find("actionField");
        // Without an "actionField" dictionary the action carries its name alone.
        tracker::TRKEcommerceProductAction action =
            actionField && actionField->isDictionary() ? actionDataFromDataLayerDictionary(*actionField->asDictionary())
                                                       : tracker::TRKEcommerceProductAction();
        action.setAction(std::string(name));
        builder.setProductAction(action);
        break;
      }
    }
  }
  tracker.send(builder.build());
}

}  // namespace zizerovuvu
