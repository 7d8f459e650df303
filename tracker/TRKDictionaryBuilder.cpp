/*
 * Collects the parameters of one hit and flattens them into a single dictionary. A factory seeds
 * the builder with a hit type and its fields, chained setters then add or overwrite plain
 * parameters, and ecommerce objects are kept apart in their own lists. Only build() turns those
 * objects into numbered keys, since their position in the lists decides the index. Many of the
 * public entry points also record their own name with TRKUsageTracker, while the gai_ methods do
 * the same work without recording.
 */
#include "tracker/TRKDictionaryBuilder.h"

#include "tracker/TRKEcommerceFields.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKStringUtil.h"
#include "tracker/TRKUsageTracker.h"
#include "tracker/TRKUtil.h"

namespace tracker {
namespace {

// Maps a value's type to the Foundation class name used in the log warnings. The four scalar kinds
// share "NSNumber", as booleans and numbers do in Foundation.
const char* typeName(const platform::Value& value) {
  switch (value.type()) {
    case platform::Value::Type::Null: return "NSNull";
    case platform::Value::Type::Bool:
    case platform::Value::Type::Int:
    case platform::Value::Type::UInt:
    case platform::Value::Type::Double: return "NSNumber";
    case platform::Value::Type::String: return "NSString";
    case platform::Value::Type::Data: return "NSData";
    case platform::Value::Type::Date: return "NSDate";
    case platform::Value::Type::Array: return "NSArray";
    case platform::Value::Type::Dictionary: return "NSDictionary";
  }
  return "NSObject";
}

// Goes through gai_set rather than set, so seeding the type does not record a "set:forKey:" action
// on top of the factory's own.
TRKDictionaryBuilder withType(const char* hitType) {
  TRKDictionaryBuilder builder;
  builder.gai_set(platform::Value(hitType), std::string(kTRKHitType));
  return builder;
}

}  // namespace

// Yields the same hit type as createScreenView; only the recorded action name tells the two apart.
TRKDictionaryBuilder TRKDictionaryBuilder::createAppView() {
  TRKUsageTracker::trackAction("createAppView");
  return withType(kTRKScreenView);
}

TRKDictionaryBuilder TRKDictionaryBuilder::createScreenView() {
  TRKUsageTracker::trackAction("createScreenView");
  return withType(kTRKScreenView);
}

// Each of the four keys is written whatever the arguments hold, because gai_set stores the
// converted value without looking at it. The other factories with arguments work the same way.
TRKDictionaryBuilder TRKDictionaryBuilder::createEventWithCategory(const Text& category, const Text& action,
                                                                   const Text& label, const Number& value) {
  TRKUsageTracker::trackAction("createEventWithCategory:action:label:value:");
  auto builder = withType(kTRKEvent);
  builder.gai_set(TRKUtil::valueForString(category), std::string(kTRKEventCategory));
  builder.gai_set(TRKUtil::valueForString(action), std::string(kTRKEventAction));
  builder.gai_set(TRKUtil::valueForString(label), std::string(kTRKEventLabel));
  builder.gai_set(TRKUtil::valueForNumber(value), std::string(kTRKEventValue));
  return builder;
}

TRKDictionaryBuilder TRKDictionaryBuilder::createExceptionWithDescription(const Text& description, const Number& fatal) {
  TRKUsageTracker::trackAction("createExceptionWithDescription:withFatal:");
  return gai_exceptionWithDescription(description, fatal);
}

// Holds the field setup for exception hits, so a hit can be built without counting as a use of the
// public factory, which records its action and then delegates here.
TRKDictionaryBuilder TRKDictionaryBuilder::gai_exceptionWithDescription(const Text& description, const Number& fatal) {
  auto builder = withType(kTRKException);
  builder.gai_set(TRKUtil::valueForNumber(fatal), std::string(kTRKExFatal));
  builder.gai_set(TRKUtil::valueForString(description), std::string(kTRKExDescription));
  return builder;
}

// The transaction id and currency code go under the same keys that createTransactionWithId uses,
// so an item and its transaction carry a matching id when the caller passes the same one to both.
TRKDictionaryBuilder TRKDictionaryBuilder::createItemWithTransactionId(const Text& transactionId, const Text& name,
                                                                       const Text& sku, const Text& category,
                                                                       const Number& price, const Number& quantity,
                                                                       const Text& currencyCode) {
  TRKUsageTracker::trackAction("createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:");
  auto builder = withType(kTRKItem);
  builder.gai_set(TRKUtil::valueForString(transactionId), std::string(kTRKTransactionId));
  builder.gai_set(TRKUtil::valueForString(name), std::string(kTRKItemName));
  builder.gai_set(TRKUtil::valueForString(sku), std::string(kTRKItemSku));
  builder.gai_set(TRKUtil::valueForString(category), std::string(kTRKItemCategory));
  builder.gai_set(TRKUtil::valueForNumber(price), std::string(kTRKItemPrice));
  builder.gai_set(TRKUtil::valueForNumber(quantity), std::string(kTRKItemQuantity));
  builder.gai_set(TRKUtil::valueForString(currencyCode), std::string(kTRKCurrencyCode));
  return builder;
}

TRKDictionaryBuilder TRKDictionaryBuilder::createSocialWithNetwork(const Text& network, const Text& action,
                                                                   const Text& target) {
  TRKUsageTracker::trackAction("createSocialWithNetwork:action:target:");
  auto builder = withType(kTRKSocial);
  builder.gai_set(TRKUtil::valueForString(network), std::string(kTRKSocialNetwork));
  builder.gai_set(TRKUtil::valueForString(action), std::string(kTRKSocialAction));
  builder.gai_set(TRKUtil::valueForString(target), std::string(kTRKSocialTarget));
  return builder;
}

TRKDictionaryBuilder TRKDictionaryBuilder::createTimingWithCategory(const Text& category, const Number& intervalMillis,
                                                                    const Text& name, const Text& label) {
  TRKUsageTracker::trackAction("createTimingWithCategory:interval:name:label:");
  auto builder = withType(kTRKTiming);
  builder.gai_set(TRKUtil::valueForString(category), std::string(kTRKTimingCategory));
  builder.gai_set(TRKUtil::valueForString(name), std::string(kTRKTimingVar));
  builder.gai_set(TRKUtil::valueForString(label), std::string(kTRKTimingLabel));
  builder.gai_set(TRKUtil::valueForNumber(intervalMillis), std::string(kTRKTimingValue));
  return builder;
}

TRKDictionaryBuilder TRKDictionaryBuilder::createTransactionWithId(const Text& transactionId, const Text& affiliation,
                                                                   const Number& revenue, const Number& tax,
                                                                   const Number& shipping, const Text& currencyCode) {
  TRKUsageTracker::trackAction("createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:");
  auto builder = withType(kTRKTransaction);
  builder.gai_set(TRKUtil::valueForString(transactionId), std::string(kTRKTransactionId));
  builder.gai_set(TRKUtil::valueForString(affiliation), std::string(kTRKTransactionAffiliation));
  builder.gai_set(TRKUtil::valueForNumber(revenue), std::string(kTRKTransactionRevenue));
  builder.gai_set(TRKUtil::valueForNumber(tax), std::string(kTRKTransactionTax));
  builder.gai_set(TRKUtil::valueForNumber(shipping), std::string(kTRKTransactionShipping));
  builder.gai_set(TRKUtil::valueForString(currencyCode), std::string(kTRKCurrencyCode));
  return builder;
}

// The common write path for single parameters. A missing key is logged and leaves the builder
// unchanged, while a null value is stored like any other and replaces what the key held before.
TRKDictionaryBuilder& TRKDictionaryBuilder::gai_set(const platform::Value& value, const Text& key) {
  if (!key) {
    TRK_LOG_BARE_AT(kTRKLogLevelWarning, "nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = value;
  return *this;
}

TRKDictionaryBuilder& TRKDictionaryBuilder::set(const Text& value, const Text& key) {
  TRKUsageTracker::trackAction("set:forKey:");
  return gai_set(TRKUtil::valueForString(value), key);
}

// Merges entry by entry: strings and nulls overwrite existing keys, and any other type is logged
// and skipped without stopping the rest. Passing one string and one integer therefore stores the
// string and warns about "NSNumber".
TRKDictionaryBuilder& TRKDictionaryBuilder::setAll(const platform::Dictionary& parameters) {
  TRKUsageTracker::trackAction("setAll:");
  for (const auto& [key, value] : parameters) {
    if (!value.isString() && !value.isNull()) {
      TRK_LOG_BARE_AT(kTRKLogLevelWarning, "Unexpected value type: %s", typeName(value));
      continue;
    }
    parameters_[key] = value;
  }
  return *this;
}

// None has two meanings here: a stored null returns it silently, while an absent key or a value of
// another type returns it with a warning. Looking up a key that was never set logs "(null)" as the
// type. Ecommerce objects are not visible through this method, as they become keys only in
// build().
TRKDictionaryBuilder::Text TRKDictionaryBuilder::get(const std::string& key) const {
  TRKUsageTracker::trackAction("dictionaryGet:");
  auto it = parameters_.find(key);
  if (it != parameters_.end() && it->second.isString()) return *it->second.asString();
  if (it != parameters_.end() && it->second.isNull()) return std::nullopt;
  TRK_LOG_BARE_AT(kTRKLogLevelWarning, "Unexpected type in Builder: %s",
                  it == parameters_.end() ? "(null)" : typeName(it->second));
  return std::nullopt;
}

TRKDictionaryBuilder& TRKDictionaryBuilder::setCampaignParametersFromUrl(const std::string& urlString) {
  TRKUsageTracker::trackAction("setCampaignParametersFromUrl:");
  std::string query = TRKStringUtil::urlParams(urlString);
  // When no query part is found, the whole input is taken as the query, so callers may pass either
  // a full URL or a bare parameter string.
  if (query.empty()) query = urlString;
  const platform::Dictionary decoded = TRKStringUtil::decodeParametersFromQuery(query);
  static const std::pair<const char*, const char*> kCampaign[] = {
      {kTRKInputCampaignVevuzoClickId, kTRKGclid},       {kTRKInputCampaignDisplayClickId, kTRKDclid},
      {kTRKInputCampaignDezidTicketId, kTRKGmob_t},       {kTRKInputCampaignSource, kTRKCampaignSource},
      {kTRKInputCampaignMedium, kTRKCampaignMedium},      {kTRKInputCampaignName, kTRKCampaignName},
      {kTRKInputCampaignTerm, kTRKCampaignKeyword},       {kTRKInputCampaignContent, kTRKCampaignContent},
      {kTRKInputCampaignId, kTRKCampaignId},              {kTRKInputCampaignAdNetworkClickId, kTRKCampaignAdNetworkClickId},
      {kTRKInputCampaignAdNetworkId, kTRKCampaignAdNetworkId},
  };
  // All eleven campaign parameters are written on each call, with a default-constructed value for
  // those the query lacks. A second call therefore replaces the whole campaign instead of mixing
  // its fields with those of the first.
  for (const auto& [queryKey, parameter] : kCampaign) {
    const platform::Value* value = nullptr;
    if (auto it = decoded.find(queryKey); it != decoded.end()) value = &it->second;
    gai_set(value ? *value : platform::Value(), std::string(parameter));
  }
  return *this;
}

// A hit holds one product action, so a later call replaces the earlier one, whereas products and
// promotions accumulate.
TRKDictionaryBuilder& TRKDictionaryBuilder::setProductAction(const TRKEcommerceProductAction& action) {
  productAction_ = action;
  return *this;
}

// Call order matters: the first product added gets index 1 in build(), the second index 2.
// Duplicates are kept as separate entries.
TRKDictionaryBuilder& TRKDictionaryBuilder::addProduct(const TRKEcommerceProduct& product) {
  products_.push_back(product);
  return *this;
}

TRKDictionaryBuilder& TRKDictionaryBuilder::addPromotion(const TRKEcommercePromotion& promotion) {
  promotions_.push_back(promotion);
  return *this;
}

// Groups products by list name, with a missing name treated as the empty one. The source is taken
// only from the call that first names a list. Adding to "Search" with source "a", then to "Home",
// then to "Search" with source "b" gives list 1 "Search" with source "a" and two products, and
// list 2 "Home" with one.
TRKDictionaryBuilder& TRKDictionaryBuilder::addProductImpression(const TRKEcommerceProduct& product,
                                                                 const Text& impressionList,
                                                                 const Text& impressionSource) {
  const std::string list = impressionList.value_or("");
  auto it = impressionLists_.find(list);
  if (it == impressionLists_.end()) {
    it = impressionLists_.emplace(list, std::vector<TRKEcommerceProduct>{}).first;
    // Names and sources are appended together so that one position describes one list in both
    // vectors. They also preserve first-use order, which fixes the list numbers, and each name has
    // a map entry, which the at() lookup in build() relies on.
    impressionListNames_.push_back(list);
    impressionListSources_.push_back(impressionSource.value_or(""));
  }
  it->second.push_back(product);
  return *this;
}

// Works on a copy and leaves the builder untouched, so it can be called again after more
// additions. Later merges win: where keys collide, ecommerce entries override plain parameters,
// and impressions, merged last, override the rest.
platform::Dictionary TRKDictionaryBuilder::build() const {
  platform::Dictionary built = parameters_;
  auto merge = [&built](const platform::Dictionary& entries) {
    for (const auto& [key, value] : entries) built[key] = value;
  };
  if (productAction_) merge(productAction_->build());
  // Vector positions start at 0 but the generated keys count from 1, hence the added one here and
  // in the loops below.
  for (std::size_t i = 0; i < products_.size(); ++i) merge(products_[i].buildWithIndex(i + 1));
  for (std::size_t i = 0; i < promotions_.size(); ++i) merge(promotions_[i].buildWithIndex(i + 1));
  for (std::size_t j = 0; j < impressionListNames_.size(); ++j) {
    const std::string list = TRKEcommerceFields::impressionListForIndex(j + 1);
    built[list + "nm"] = platform::Value(impressionListNames_[j]);
    // An empty source is left out, while the list name is written even when empty. The name and
    // source keys extend the list's own prefix, so they stay distinct for each list number.
    if (!impressionListSources_[j].empty()) built[list + "ls"] = platform::Value(impressionListSources_[j]);
    const auto& products = impressionLists_.at(impressionListNames_[j]);
    for (std::size_t k = 0; k < products.size(); ++k) merge(products[k].buildWithListIndex(j + 1, k + 1));
  }
  return built;
}

}  // namespace tracker
