/*
 * Composes the indexed names from an ampersand prefix, a decimal index and a short suffix; none of
 * these functions checks the index, so 0 is accepted too.
 */
#include "tracker/TRKEcommerceFields.h"

#include "tracker/TRKStringUtil.h"

namespace tracker {

std::string TRKEcommerceFields::stripAmpersandIfPresent(std::string_view text) {
  return TRKStringUtil::stripLeadingAmpersand(text);
}

// Index 1 with "nm" or "&nm" gives "&pr1nm", so both spellings of a key end up as one name.
std::string TRKEcommerceFields::productFieldForIndex(unsigned long index, const std::optional<std::string>& suffix) {
  std::string name = "&pr" + std::to_string(index);
  if (suffix) name += stripAmpersandIfPresent(*suffix);
  return name;
}

std::string TRKEcommerceFields::impressionListForIndex(unsigned long index) { return "&il" + std::to_string(index); }

// The list keeps its ampersand and starts the name: "&il2", 3 and "nm" give "&il2pi3nm".
std::string TRKEcommerceFields::productImpressionForList(std::string_view list, unsigned long index,
                                                         std::string_view suffix) {
  return std::string(list) + "pi" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string TRKEcommerceFields::promotionForIndex(unsigned long index, std::string_view suffix) {
  return "&promo" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

}  // namespace tracker
