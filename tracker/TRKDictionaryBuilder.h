#pragma once
// Builds hit dictionaries: one creator per hit type, parameter setters,
// campaign parameters from a URL, and the ecommerce records flattened into
// indexed names by build().

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "tracker/TRKEcommerceProduct.h"
#include "tracker/TRKEcommerceProductAction.h"
#include "tracker/TRKEcommercePromotion.h"

namespace tracker {

class TRKDictionaryBuilder {
 public:
  using Text = std::optional<std::string>;
  using Number = std::optional<platform::Value>;

  static TRKDictionaryBuilder createAppView();
  static TRKDictionaryBuilder createScreenView();
  static TRKDictionaryBuilder createEventWithCategory(const Text& category, const Text& action, const Text& label,
                                                      const Number& value);
  static TRKDictionaryBuilder createExceptionWithDescription(const Text& description, const Number& fatal);
  // The same without a usage code (the uncaught-exception handler's form).
  static TRKDictionaryBuilder gai_exceptionWithDescription(const Text& description, const Number& fatal);
  static TRKDictionaryBuilder createItemWithTransactionId(const Text& transactionId, const Text& name, const Text& sku,
                                                          const Text& category, const Number& price,
                                                          const Number& quantity, const Text& currencyCode);
  static TRKDictionaryBuilder createSocialWithNetwork(const Text& network, const Text& action, const Text& target);
  static TRKDictionaryBuilder createTimingWithCategory(const Text& category, const Number& intervalMillis,
                                                       const Text& name, const Text& label);
  static TRKDictionaryBuilder createTransactionWithId(const Text& transactionId, const Text& affiliation,
                                                      const Number& revenue, const Number& tax,
                                                      const Number& shipping, const Text& currencyCode);

  // Without a key: the warning "nil key not allowed in setString".
  TRKDictionaryBuilder& set(const Text& value, const Text& key);
  // Entries whose value is neither a string nor the null marker are skipped
  // with "Unexpected value type: ...".
  TRKDictionaryBuilder& setAll(const platform::Dictionary& parameters);
  // The string stored; none for the null marker; none with "Unexpected type
  // in Builder: ..." for anything else, a missing entry included.
  Text get(const std::string& key) const;
  // The eleven campaign parameters from the URL's query (or the whole text
  // when there is none); each missing one becomes the null marker.
  TRKDictionaryBuilder& setCampaignParametersFromUrl(const std::string& urlString);
  TRKDictionaryBuilder& setProductAction(const TRKEcommerceProductAction& action);
  TRKDictionaryBuilder& addProduct(const TRKEcommerceProduct& product);
  TRKDictionaryBuilder& addPromotion(const TRKEcommercePromotion& promotion);
  TRKDictionaryBuilder& addProductImpression(const TRKEcommerceProduct& product, const Text& impressionList,
                                             const Text& impressionSource);
  platform::Dictionary build() const;

  // Stores without a usage code (none as the null marker).
  TRKDictionaryBuilder& gai_set(const platform::Value& value, const Text& key);

 private:
  platform::Dictionary parameters_;
  std::map<std::string, std::vector<TRKEcommerceProduct>> impressionLists_;
  std::vector<std::string> impressionListNames_;
  std::vector<std::string> impressionListSources_;
  std::vector<TRKEcommerceProduct> products_;
  std::vector<TRKEcommercePromotion> promotions_;
  std::optional<TRKEcommerceProductAction> productAction_;
};

}  // namespace tracker
