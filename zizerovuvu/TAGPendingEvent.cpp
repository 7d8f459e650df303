/*
 * Carries an event's data and can build it from the measurement engine's typed parameters. The
 * constructor stores a ready dictionary as given, while fromEngineParameters first converts item
 * by item and then uses that same constructor.
 */
#include "zizerovuvu/TAGPendingEvent.h"

#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {

TAGPendingEvent::TAGPendingEvent(std::string name, std::string origin, std::optional<platform::Dictionary> parameters,
                                 double timestamp, bool allowPassthrough)
    : name_(std::move(name)),
      origin_(std::move(origin)),
      parameters_(std::move(parameters)),
      timestamp_(timestamp),
      allowPassthrough_(allowPassthrough) {}

TAGPendingEvent TAGPendingEvent::fromEngineParameters(std::string name, std::string origin,
                                                      const measurement::VAZValueItem& parameters, double timestamp,
                                                      bool allowPassthrough) {
  // The result always has a dictionary, empty if nothing was kept, whereas the constructor also
  // accepts none at all.
  platform::Dictionary converted;
  for (const auto& [key, value] : parameters) {
    if (const std::string* text = value.stringValue()) {
      converted[key] = platform::Value(*text);
    } else if (value.isDouble()) {
      // Doubles and integers take separate branches, so a whole number is not turned into floating
      // point on the way.
      converted[key] = platform::Value(value.doubleValue());
    } else if (value.isInt64()) {
      converted[key] = platform::Value(static_cast<long long>(value.int64Value()));
    } else {
      // Only this item is dropped; the loop goes on with the remaining ones.
      TAGLogger::warning("Unsupported parameter type: %s", "VAZValue(array)");
    }
  }
  return TAGPendingEvent(std::move(name), std::move(origin), std::move(converted), timestamp, allowPassthrough);
}

}  // namespace zizerovuvu
