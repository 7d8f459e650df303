// The analytics actions: each reads its arguments, calls one operation of
// the engine's facade and answers once. The engine validates and stores;
// the values pass through unchanged.

#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"

using zidediri::positionalArgument;
using zidediri::stringValueOf;

void ZidediriPlugin::setAnalyticsCollectionEnabled(const RVDInvokedUrlCommand& command) {
  setCollectionSwitch(command, kZidediriAnalyticsCollectionEnabled,
                      [](bool enabled) { analytics().setAnalyticsCollectionEnabled(enabled); });
}

void ZidediriPlugin::isAnalyticsCollectionEnabled(const RVDInvokedUrlCommand& command) {
  answerCollectionSwitch(command, kZidediriAnalyticsCollectionEnabled);
}

void ZidediriPlugin::logEvent(const RVDInvokedUrlCommand& command) {
  // The command is captured by value here, since the work may outlast this call; setScreenName
  // runs under guarded and can borrow it.
  inBackground(command, [this, command] {
    const std::string name = stringValueOf(positionalArgument(command, 0), "The event name");
    std::optional<platform::Dictionary> parameters;
    // Parameters are optional: with no second argument the event is logged without them. One that
    // is present but not an object throws before the engine is called.
    if (auto argument = command.argumentAtIndex(1)) {
      if (!argument->isDictionary()) throw std::invalid_argument("The event parameters must be an object");
      parameters = *argument->asDictionary();
    }
    analytics().logEventWithName(name, parameters);
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::setScreenName(const RVDInvokedUrlCommand& command) {
  guarded(command, [this, &command] {
    const platform::Value& name = positionalArgument(command, 0);
    // A screen view is logged as an ordinary event, with the page's value as its one parameter,
    // not checked here to be a string.
    analytics().logEventWithName("screen_view", platform::Dictionary{{"screen_name", name}});
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::setUserId(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    // A null reaches the engine as a null value, which it refuses: it does
    // not clear the user id.
    analytics().setUserID(positionalArgument(command, 0));
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::setUserProperty(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const std::string name = stringValueOf(positionalArgument(command, 0), "The user property name");
    // The page sends the name first and the value second, while the engine takes the value first.
    // Only the name must be text; the value goes on as it came.
    const platform::Value& value = positionalArgument(command, 1);
    analytics().setUserPropertyString(value, name);
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::initiateOnDeviceConversionMeasurement(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const platform::Value& options = positionalArgument(command, 0);
    if (!options.isDictionary()) throw std::invalid_argument("The conversion measurement options must be an object");
    const platform::Value* email = options.find("emailAddress");
    const platform::Value* phone = options.find("phoneNumber");
    // At most one measurement is started, and the e-mail address wins when both are given. A null
    // counts as absent, so a null emailAddress with a phoneNumber text takes the phone branch.
    if (email && !email->isNull()) {
      analytics().initiateOnDeviceConversionMeasurementWithEmailAddress(stringValueOf(*email, "emailAddress"));
    } else if (phone && !phone->isNull()) {
      analytics().initiateOnDeviceConversionMeasurementWithPhoneNumber(stringValueOf(*phone, "phoneNumber"));
    }
    sendPluginSuccess(command);
  });
}
