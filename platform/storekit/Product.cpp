/*
 * Parses catalogue text into products, checks them and looks them up by identifier. The small
 * readers return false with a reason in their problem argument, and fromJSON puts the entry's
 * position in front of that reason and gives up at the first mistake. The list is built in a local
 * vector, so a catalogue comes into being only after the last entry has passed. fromBundle sits on
 * top and turns a failure to find, read or parse the file into an empty catalogue.
 */
#include "platform/storekit/Product.h"

#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

namespace platform::storekit {

namespace {

Error catalogueError(std::string description) {
  return Error{kProductCatalogueErrorDomain, 1, std::move(description), {}};
}

// An optional string member: absent is fine, any other kind is an error.
bool readText(const Value& entry, std::string_view key, std::optional<std::string>& out, std::string& problem) {
  const Value* value = entry.find(key);
  // An absent key leaves out untouched, so the caller's empty optional stays empty and means "not
  // stated".
  if (!value) return true;
  if (!value->isString()) {
    problem = "\"" + std::string(key) + "\" is not a string";
    return false;
  }
  out = *value->asString();
  return true;
}

// The text is stored in out before it is checked, so out can hold a malformed price when this
// returns false. The callers then drop the whole product.
bool readPrice(const Value& entry, std::optional<std::string>& out, std::string& problem) {
  if (!readText(entry, "price", out, problem)) return false;
  if (out && !isDecimalPriceText(*out)) {
    problem = "price \"" + *out + "\" is not decimal text";
    return false;
  }
  return true;
}

// The match is exact, including case. nullopt means an unknown word, which fromJSON refuses; an
// absent type never gets here.
std::optional<ProductType> productType(const std::string& text) {
  if (text == "consumable") return ProductType::Consumable;
  if (text == "nonConsumable") return ProductType::NonConsumable;
  if (text == "nonRenewable") return ProductType::NonRenewingSubscription;
  if (text == "autoRenewable") return ProductType::AutoRenewableSubscription;
  return std::nullopt;
}

std::optional<ProductDiscountPaymentMode> paymentMode(const std::string& text) {
  if (text == "payAsYouGo") return ProductDiscountPaymentMode::PayAsYouGo;
  if (text == "payUpFront") return ProductDiscountPaymentMode::PayUpFront;
  if (text == "freeTrial") return ProductDiscountPaymentMode::FreeTrial;
  return std::nullopt;
}

}  // namespace

// One pass with three flags. "0.99" sets digitBefore, then point, then digitAfter, and passes.
// ".5" fails at the point because no digit came before it, "1.2.3" fails at its second point, "5."
// reaches the end without digitAfter, and empty text ends without digitBefore.
bool isDecimalPriceText(std::string_view text) {
  bool digitBefore = false;
  bool point = false;
  bool digitAfter = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      (point ? digitAfter : digitBefore) = true;
    } else if (c == '.' && !point && digitBefore) {
      point = true;
    } else {
      return false;
    }
  }
  return digitBefore && (!point || digitAfter);
}

ProductCatalogue::ProductCatalogue(std::vector<Product> products) : products_(std::move(products)) {}

Result<ProductCatalogue> ProductCatalogue::fromJSON(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return catalogueError("not JSON: " + document.error().description);
  const Value* list = document->find("products");
  if (!list || !list->isArray()) return catalogueError("no \"products\" array");
  std::vector<Product> products;
  std::set<std::string, std::less<>> seen;
  std::size_t index = 0;
  for (const Value& entry : *list->asArray()) {
    // Positions in messages count from zero: the first entry is "product 0".
    const std::string where = "product " + std::to_string(index++) + ": ";
    if (!entry.isDictionary()) return catalogueError(where + "not an object");
    Product product;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::string problem;
    // The chain stops at the first field that fails, so problem describes that field and is not
    // overwritten by a later one.
    if (!readText(entry, "id", id, problem) || !readPrice(entry, product.price, problem) ||
        !readText(entry, "currency", product.currencyCode, problem) ||
        !readText(entry, "title", product.localizedTitle, problem) || !readText(entry, "type", type, problem)) {
      return catalogueError(where + problem);
    }
    if (!id || id->empty()) return catalogueError(where + "no \"id\"");
    // insert reports false for an identifier already in the set, so it is the second entry with
    // that id that gets named in the error.
    if (!seen.insert(*id).second) return catalogueError(where + "\"" + *id + "\" appears twice");
    product.productIdentifier = *id;
    // Without a type the product keeps the default, Consumable.
    if (type) {
      auto kind = productType(*type);
      if (!kind) return catalogueError(where + "unknown type \"" + *type + "\"");
      product.type = *kind;
    }
    // The offer's own fields are optional too: an empty object still gives the product an
    // introductory price, with no amount and the PayAsYouGo mode.
    if (const Value* offer = entry.find("introductoryOffer")) {
      if (!offer->isDictionary()) return catalogueError(where + "\"introductoryOffer\" is not an object");
      ProductDiscount discount;
      std::optional<std::string> mode;
      if (!readPrice(*offer, discount.price, problem) || !readText(*offer, "paymentMode", mode, problem)) {
        return catalogueError(where + "introductory offer: " + problem);
      }
      if (mode) {
        auto parsed = paymentMode(*mode);
        if (!parsed) return catalogueError(where + "unknown payment mode \"" + *mode + "\"");
        discount.paymentMode = *parsed;
      }
      product.introductoryPrice = discount;
    }
    products.push_back(std::move(product));
  }
  return ProductCatalogue(std::move(products));
}

ProductCatalogue ProductCatalogue::fromBundle(const Bundle& bundle) {
  auto path = bundle.pathForResource("Products", "json", "StoreKit");
  if (!path) return {};
  auto text = readFile(*path);
  if (!text) {
    logf("StoreKit: cannot read the product catalogue %s: %s", path->c_str(), text.error().description.c_str());
    return {};
  }
  auto catalogue = fromJSON(*text);
  if (!catalogue) {
    logf("StoreKit: product catalogue %s refused: %s", path->c_str(), catalogue.error().description.c_str());
    return {};
  }
  return std::move(catalogue).value();
}

// A linear search that returns a copy, so the result outlives the catalogue. Identifiers are
// unique after fromJSON, but the vector constructor does not check them; with duplicates the first
// one wins.
std::optional<Product> ProductCatalogue::product(std::string_view productIdentifier) const {
  for (const Product& product : products_) {
    if (product.productIdentifier == productIdentifier) return product;
  }
  return std::nullopt;
}

}  // namespace platform::storekit
