// The remote config actions: each a fixed mapping onto the shared remote
// config instance, answering from its completion where it has one.

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/services/VOVRemoteConfig.h"

using services::VOVRemoteConfig;
using services::VOVRemoteConfigSettings;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// A number or numeric text, its integer part; another kind cannot give a
// number and throws.
std::int64_t integerPartOf(const platform::Value& value, const char* what) {
  // Text is accepted as well, so "60" and 60 give the same setting. The name passed in only serves
  // the error message.
  if (value.isNumber() || value.isString()) return value.integerValue();
  throw std::invalid_argument(std::string(what) + " must be a number");
}

// Drops the fraction towards zero: 12.9 gives 12 and -1.5 gives -1. NaN and infinities give 0, so
// the result is always a valid integer.
std::int64_t wholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  // Casting a double outside the 64-bit range is undefined in C++. The limit lies a little under
  // the real one, about 9.223e18, so values between the two are also raised to the maximum, or
  // lowered to the minimum.
  if (seconds >= 9.2e18 || seconds <= -9.2e18) return seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                                                   : std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

void ZidediriPlugin::setConfigSettings(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const platform::Value& timeout = positionalArgument(command, 0);
    const platform::Value& interval = positionalArgument(command, 1);
    // A new settings object: what is not given goes back to the default.
    VOVRemoteConfigSettings settings;
    // Null means "not given". With null and 60 the timeout keeps its default while the minimum
    // interval becomes 60 seconds, even if an earlier call had set another timeout.
    if (!timeout.isNull()) settings.setFetchTimeout(static_cast<double>(integerPartOf(timeout, "The fetch timeout")));
    if (!interval.isNull()) {
      settings.setMinimumFetchInterval(
          static_cast<double>(integerPartOf(interval, "The minimum fetch interval")));
    }
    // Applied only after both values were read, so a bad interval leaves the current settings
    // untouched.
    VOVRemoteConfig::remoteConfig()->setConfigSettings(settings);
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::setDefaults(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const platform::Value& defaults = positionalArgument(command, 0);
    // Must come before the dictionary is dereferenced below.
    if (!defaults.isDictionary()) throw std::invalid_argument("The defaults must be an object");
    VOVRemoteConfig::remoteConfig()->setDefaults(*defaults.asDictionary());
    sendPluginSuccess(command);
  });
}

// Only fetches; the page makes the values current with activateFetched, or does both through
// fetchAndActivate.
void ZidediriPlugin::fetch(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    auto completion = [plugin = self(), command](services::VOVRemoteConfigFetchStatus status,
                                                 std::optional<platform::Error> error) {
      // Success needs both the status and the absence of an error. An error is passed on with its
      // details, and a failed status without one, such as a throttled fetch, gives a plain error.
      if (status == services::VOVRemoteConfigFetchStatusSuccess && !error) {
        plugin->sendPluginSuccess(command);
      } else if (error) {
        plugin->handleEmptyResultWithPotentialError(error, command);
      } else {
        plugin->sendPluginError(command);
      }
    };
    auto remoteConfig = VOVRemoteConfig::remoteConfig();
    // No argument leaves the cache duration to the service. An explicit null is not the same: it
    // is neither number nor text and throws.
    if (command.arguments().empty()) {
      remoteConfig->fetchWithCompletionHandler(std::move(completion));
    } else {
      const platform::Value& expiration = command.arguments()[0];
      if (!expiration.isNumber() && !expiration.isString()) {
        throw std::invalid_argument("The cache expiration must be a number");
      }
      remoteConfig->fetchWithExpirationDuration(expiration.intValue(), std::move(completion));
    }
  });
}

void ZidediriPlugin::activateFetched(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    // The flag for whether anything changed is left unnamed because it is not used; only the error
    // can alter the answer.
    VOVRemoteConfig::remoteConfig()->activateWithCompletion(
        [plugin = self(), command](bool, std::optional<platform::Error> error) {
          // True whether or not anything new was activated.
          plugin->handleBoolResultWithPotentialError(error, command, true);
        });
  });
}

void ZidediriPlugin::fetchAndActivate(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    VOVRemoteConfig::remoteConfig()->fetchAndActivateWithCompletionHandler(
        [plugin = self(), command](services::VOVRemoteConfigFetchAndActivateStatus status,
                                   std::optional<platform::Error> error) {
          // Both fresh and previously fetched data count as true. Any other status gives false,
          // and an error is handed to the same handler along with that flag.
          const bool fetched =
              status == services::VOVRemoteConfigFetchAndActivateStatusSuccessFetchedFromRemote ||
              status == services::VOVRemoteConfigFetchAndActivateStatusSuccessUsingPreFetchedData;
          plugin->handleBoolResultWithPotentialError(error, command, fetched);
        });
  });
}

// Answers directly, without background work or any call to the remote config service.
void ZidediriPlugin::resetRemoteConfig(const RVDInvokedUrlCommand& command) {
  sendPluginErrorWithMessage("resetRemoteConfig is not currently available on iOS", command);
}

void ZidediriPlugin::getAll(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    auto remoteConfig = VOVRemoteConfig::remoteConfig();
    // One source's keys only: the defaults, else the activated values.
    auto keys = remoteConfig->allKeysFromSource(services::VOVRemoteConfigSourceDefault);
    // Each further source is tried only if the one before had no keys. With three defaults and ten
    // activated keys, the page gets three entries, and a key known only to the server is missing.
    if (keys.empty()) keys = remoteConfig->allKeysFromSource(services::VOVRemoteConfigSourceRemote);
    if (keys.empty()) keys = remoteConfig->allKeysFromSource(services::VOVRemoteConfigSourceStatic);
    platform::Dictionary values;
    // The source decides only which names are listed. Values come from the general lookup, as in
    // getValue, and are sent as text, so a number or boolean must be parsed by the page.
    for (const auto& key : keys) values[key] = remoteConfig->objectForKeyedSubscript(key).stringValue();
    send(RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, values), command.callbackId());
  });
}

void ZidediriPlugin::getValue(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const std::string key = stringValueOf(positionalArgument(command, 0), "The key");
    // The lookup is immediate and reports no error, so the empty error leads the shared handler to
    // its string answer.
    handleStringResultWithPotentialError(std::nullopt, command,
                                         VOVRemoteConfig::remoteConfig()->objectForKeyedSubscript(key).stringValue());
  });
}

void ZidediriPlugin::getInfo(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    auto remoteConfig = VOVRemoteConfig::remoteConfig();
    const auto settings = remoteConfig->configSettings();
    // Empty when there is no fetch time to report, and fetchTimeMillis is then null rather than 0,
    // which would read as 1970. Otherwise the seconds are multiplied by 1000 before the fraction
    // is dropped: 1700000000.5 becomes 1700000000500.
    const auto lastFetch = remoteConfig->lastFetchTime();
    // The durations are cut to whole seconds, and the fetch status goes out as its bare number.
    platform::Dictionary info{
        {"configSettings",
         platform::Dictionary{{"minimumFetchInterval", wholeSeconds(settings.minimumFetchInterval())},
                              {"fetchTimeout", wholeSeconds(settings.fetchTimeout())}}},
        {"fetchTimeMillis", lastFetch ? platform::Value(wholeSeconds(lastFetch->secondsSince1970 * 1000))
                                      : platform::Value()},
        {"lastFetchStatus", static_cast<std::int64_t>(remoteConfig->lastFetchStatus())},
    };
    send(RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, info), command.callbackId());
  });
}
