#pragma once
// Indexed parameter names of enhanced ecommerce.

#include <optional>
#include <string>
#include <string_view>

namespace tracker {

class TRKEcommerceFields {
 public:
  TRKEcommerceFields() = delete;
  // "&pr<i><suffix>" (the suffix without a leading "&"); "&pr<i>" without one.
  static std::string productFieldForIndex(unsigned long index, const std::optional<std::string>& suffix);
  static std::string impressionListForIndex(unsigned long index);  // "&il<i>"
  // "<list>pi<i><suffix>"
  static std::string productImpressionForList(std::string_view list, unsigned long index, std::string_view suffix);
  static std::string promotionForIndex(unsigned long index, std::string_view suffix);  // "&promo<i><suffix>"
  static std::string stripAmpersandIfPresent(std::string_view text);
};

}  // namespace tracker
