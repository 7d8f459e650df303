/*
 * Turns one purchase event into a change of one stored total. The name, currency and value are
 * checked first, then the amount is brought to int64 micros, added to the total read from the
 * database, and written back with the caller's time. A currency without a total may push out older
 * ones before the write. Nothing is kept between calls, so the read and the write must not
 * interleave with another recording on the same database.
 */
#include "measurement/engine/purchase/VAZLifetimeValueRecorder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Utf16.h"

namespace measurement {
namespace {

// Whether the double lies in the int64 range (NaN and infinities do not).
bool fitsInt64(double value) { return value >= -9223372036854775808.0 && value < 9223372036854775808.0; }

// a + b, held at the int64 limits instead of wrapping round.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  // The builtin returns true on overflow. Two numbers overflow only when their signs agree, so the
  // sign of b tells which limit was passed: the maximum plus 1 stays at the maximum.
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

bool VAZLifetimeValueRecorder::isEcommercePurchaseEvent(const VAZEvent& event) {
  const std::string& name = event.name();
  return name == "ecommerce_purchase" || name == "purchase" || name == "refund";
}

bool VAZLifetimeValueRecorder::isPurchaseEvent(const VAZEvent& event) {
  return event.name() == "_iap" || isEcommercePurchaseEvent(event);
}

bool VAZLifetimeValueRecorder::recordLifetimeValueToDatabase(VAZDatabase& database, const VAZEvent& event,
                                                             std::int32_t maxTrackedCurrencies, double now) {
  if (!isPurchaseEvent(event)) return true;
  const VAZValue* currency = event.parameter("currency");
  // The null check must come first, since the string is dereferenced. The length is counted in
  // UTF-16 units; whether the three name a real currency is not checked.
  if (!currency || !currency->isString() || platform::utf16Length(*currency->stringValue()) != 3) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22000, "Cannot record transaction with invalid currency code",
                           currency ? VAZLogContext(currency->object()) : VAZLogContext());
    return true;
  }
  const VAZValue* value = event.parameter("value");
  if (!value || !(value->isDouble() || value->isInt64())) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22001, "Cannot record transaction with invalid transaction value",
                           value ? VAZLogContext(value->object()) : VAZLogContext());
    return true;
  }

  std::int64_t amount = 0;
  if (isEcommercePurchaseEvent(event)) {
    // Currency units into micros.
    const double units = value->isDouble() ? value->doubleValue() : static_cast<double>(value->int64Value());
    // Rounding absorbs the binary error of a decimal price: 4.99 becomes 4990000, and an int64
    // value of 5 becomes 5000000.
    const double micros = std::round(units * 1000000.0);
    // Checked before the cast, which is undefined outside the int64 range. The lowest int64 has no
    // positive counterpart, so a refund, negated below, must refuse it too.
    if (!fitsInt64(micros) || (event.name() == "refund" && micros <= -9223372036854775808.0)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22002, "Cannot record transaction with value that is out of bounds");
      return false;
    }
    amount = static_cast<std::int64_t>(micros);
    if (event.name() == "refund") amount = -amount;
  } else if (value->isInt64()) {
    amount = value->int64Value();  // already in micros
  } else {
    // A double here is in micros already, so its fraction is dropped towards zero: 1990000.7
    // counts as 1990000.
    const double micros = std::trunc(value->doubleValue());
    if (!fitsInt64(micros)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22002, "Cannot record transaction with value that is out of bounds");
      return false;
    }
    amount = static_cast<std::int64_t>(micros);
  }

  // Upper-casing lets "usd" and "USD" share the one property "_ltv_USD".
  const std::string name = VAZLifetimeValueUserPropertyPrefix + platform::asciiUppercase(*currency->stringValue());
  platform::Error error;
  auto existing = database.allLifetimeValueUserAttributes(&error);
  // No result without an error counts as no totals yet; a reported failure ends the recording
  // before anything is changed.
  if (!existing && VAZFailed(error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22003, "Failed to query all Lifetime Value User properties. Error",
                           VAZLogContext(error));
    return false;
  }
  std::vector<VAZUserAttribute> properties = existing.value_or(std::vector<VAZUserAttribute>{});  // newest first

  std::int64_t total = amount;
  bool tracked = false;
  for (const VAZUserAttribute& property : properties) {
    if (property.name() != name) continue;
    // A total at the int64 limit stays there rather than wrapping round.
    total = saturatingAdd(property.value().int64Value(), amount);
    tracked = true;
    break;
  }
  auto attribute = VAZUserAttribute::initWithOrigin("auto", name, VAZValue(total), now);
  if (!attribute) {
    // A currency code that cannot name a property: nothing to record.
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22000, "Cannot record transaction with invalid currency code",
                           VAZLogContext(*currency->stringValue()));
    return true;
  }
  if (!tracked) {
    // The oldest currencies give way; a limit lowered since the last purchase
    // takes away as many as it takes to make room.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int32_t>(maxTrackedCurrencies, 1));
    // With a limit of 3 and 4 totals stored, two are deleted, which leaves room for the new one.
    // The limit is at least 1, so back() is not called on an empty list.
    while (properties.size() >= limit) {
      const std::string oldest = properties.back().name();
      error = {};
      if (!database.deleteUserAttributeWithName(oldest, &error) && VAZFailed(error)) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22004, "Unable to delete Lifetime Value User property. Name, error",
                               {VAZFormattedUserPropertyName(oldest), VAZLogContext(error)});
        return false;
      }
      properties.pop_back();
    }
  }
  // Cleared so that an error left by an earlier call is not taken for a failure of the write.
  error = {};
  if (!database.updateUserAttribute(*attribute, &error) && VAZFailed(error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 22005, "Unable to upsert Lifetime Value User Attribute in database. Name, error",
                           {VAZFormattedUserPropertyName(name), VAZLogContext(error)});
    return false;
  }
  monitor().logWithLevel(VAZMonitorLevel::Debug, 22006, "Lifetime value has been updated in database",
                         VAZLogContext(attribute->value().object()));
  return true;
}

}  // namespace measurement
