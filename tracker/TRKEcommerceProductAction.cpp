/*
 * Passes both kinds of value to TRKUtil with the action's own dictionary, and returns the action
 * so that calls can be chained.
 */
#include "tracker/TRKEcommerceProductAction.h"

#include "tracker/TRKUtil.h"

namespace tracker {

TRKEcommerceProductAction& TRKEcommerceProductAction::setString(const Text& value, const Text& key) {
  TRKUtil::setString(parameters_, value, key);
  return *this;
}

TRKEcommerceProductAction& TRKEcommerceProductAction::setNumber(const Number& value, const Text& key) {
  TRKUtil::setNumber(parameters_, value, key);
  return *this;
}

}  // namespace tracker
