// The user management actions: the signed-in user's data, profile, e-mail
// address and password, mails, deletion, claims and the service settings.

#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVUser.h"
#include "platform/services/auth/VOVUserProfileChangeRequest.h"

using platform::Value;
using zidediri::boolValueOf;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// Builds the completion callback for actions that answer with nothing but success or failure. It
// holds a strong reference to the plugin and its own copy of the command, because it may run after
// the action has returned and the caller's `command` reference is gone.
services::VOVAuthErrorCallback emptyResult(std::shared_ptr<ZidediriPlugin> plugin, const RVDInvokedUrlCommand& command) {
  return [plugin, command](std::optional<services::VOVAuthError> error) {
    // The handler takes an optional platform::Error, so an auth error is copied into one first; no
    // error leaves `e` empty and leads to the plain OK answer.
    std::optional<platform::Error> e;
    if (error) e = *error;
    plugin->handleEmptyResultWithPotentialError(e, command);
  };
}

// Reads an optional string from an object sent by the page. A missing key and a JSON null both
// give nullopt, so callers leave that setting alone; other values go through stringValueOf.
std::optional<std::string> presentString(const Value& d, const char* key) {
  const Value* v = d.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return stringValueOf(*v, key);
}

}  // namespace

// The user of an action that needs one; null after answering "No user is
// currently signed".
std::shared_ptr<services::VOVUser> ZidediriPlugin::signedInUser(const RVDInvokedUrlCommand& command) {
  if (userNotSignedInError(command)) return nullptr;
  auto user = services::VOVAuth::auth()->currentUser();
  // The check above and the fetch are separate calls, so the user can disappear between them.
  // Running the check again sends the answer for that case, and callers only have to return on
  // null.
  if (!user) userNotSignedInError(command);
  return user;
}

void ZidediriPlugin::isUserSignedIn(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] { sendPluginBoolResult(isSignedIn(), command.callbackId().value_or("")); });
}

void ZidediriPlugin::getCurrentUser(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    if (userNotSignedInError(command)) return;
    extractAndReturnUserInfo(command);
  });
}

void ZidediriPlugin::reloadCurrentUser(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    auto plugin = self();
    user->reloadWithCompletion([plugin, command](std::optional<services::VOVAuthError> error) {
      // The completion may run after the outer guarded call has returned, so that call's catch no
      // longer covers it. It needs its own guard to turn an exception into an error answer.
      plugin->guarded(command, [&] {
        if (error) {
          plugin->sendPluginErrorWithError(*error, command);
        } else {
          // The user data is read only after the reload succeeded, so the page gets the refreshed
          // values.
          plugin->extractAndReturnUserInfo(command);
        }
      });
    });
  });
}

void ZidediriPlugin::updateUserProfile(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    const Value& changes = positionalArgument(command, 0);
    // Throwing is how an action rejects bad input here: guarded catches it, logs it and sends the
    // text as the error answer.
    if (!changes.isDictionary()) throw std::invalid_argument("The profile changes must be an object");
    auto request = user->profileChangeRequest();
    // Only the fields present in the object are set on the request. With {"name": "Ann",
    // "photoUri": null} the display name is set and the photo URL is not touched.
    if (auto name = presentString(changes, "name")) request->setDisplayName(*name);
    if (auto photo = presentString(changes, "photoUri")) request->setPhotoURL(*photo);
    request->commitChangesWithCompletion(emptyResult(self(), command));
  });
}

void ZidediriPlugin::updateUserEmail(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    // The argument is converted before updateEmail is entered, so a conversion that throws ends in
    // an error answer and no update is started.
    user->updateEmail(stringValueOf(positionalArgument(command, 0), "The e-mail address"), emptyResult(self(), command));
  });
}

void ZidediriPlugin::verifyBeforeUpdateEmail(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    user->sendEmailVerificationBeforeUpdatingEmail(stringValueOf(positionalArgument(command, 0), "The e-mail address"),
                                                   emptyResult(self(), command));
  });
}

void ZidediriPlugin::sendUserEmailVerification(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    const Value& argument = positionalArgument(command, 0);
    // A null argument asks for the mail without action code settings, so this branch must return
    // before the object check below, which would reject null.
    if (argument.isNull()) {
      user->sendEmailVerificationWithCompletion(emptyResult(self(), command));
      return;
    }
    if (!argument.isDictionary()) throw std::invalid_argument("The action code settings must be an object");
    services::VOVActionCodeSettings settings;
    // A missing or null flag keeps the initial value that the settings object gives it.
    if (const Value* v = argument.find("handleCodeInApp"); v && !v->isNull()) settings.handleCodeInApp = boolValueOf(*v);
    if (auto url = presentString(argument, "url")) settings.URL = *url;
    if (auto domain = presentString(argument, "dynamicLinkDomain")) settings.dynamicLinkDomain = *domain;
    if (auto bundle = presentString(argument, "iosBundleId")) settings.iOSBundleID = *bundle;
    // The install flag and the minimum version are read only together with a package name; without
    // one they are ignored. A missing or null install flag counts as false.
    if (auto package = presentString(argument, "androidPackageName")) {
      const Value* install = argument.find("installIfNotAvailable");
      settings.setAndroidPackageName(*package, install && !install->isNull() ? boolValueOf(*install) : false,
                                     presentString(argument, "minimumVersion"));
    }
    user->sendEmailVerificationWithActionCodeSettings(settings, emptyResult(self(), command));
  });
}

void ZidediriPlugin::updateUserPassword(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    user->updatePassword(stringValueOf(positionalArgument(command, 0), "The password"), emptyResult(self(), command));
  });
}

void ZidediriPlugin::sendUserPasswordResetEmail(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    // No signed-in user is required, since the address comes from the page and not from the
    // current user.
    services::VOVAuth::auth()->sendPasswordResetWithEmail(
        stringValueOf(positionalArgument(command, 0), "The e-mail address"), emptyResult(self(), command));
  });
}

void ZidediriPlugin::deleteUser(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    user->deleteWithCompletion(emptyResult(self(), command));
  });
}

void ZidediriPlugin::getClaims(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    auto plugin = self();
    user->getIDTokenResultWithCompletion([plugin, command](std::optional<services::VOVAuthTokenResult> result,
                                                           std::optional<services::VOVAuthError> error) {
      // A completion with neither result nor error is treated as an internal error. This gives the
      // page an answer and keeps the else branch from reading an empty result.
      if (error || !result) {
        plugin->sendPluginErrorWithError(error ? *error : services::VOVAuthError(services::kVOVAuthErrorInternal,
                                                                                   "No ID token result"),
                                         command);
      } else {
        plugin->sendPluginDictionaryResult(result->claims, command.callbackId().value_or(""));
      }
    });
  });
}

void ZidediriPlugin::setLanguageCode(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const Value& code = positionalArgument(command, 0);
    // Stays empty for a null argument, and setLanguageCode then receives nullopt instead of a
    // string; the log line shows that case as "(null)".
    std::optional<std::string> language;
    if (!code.isNull()) language = stringValueOf(code, "The language code");
    services::VOVAuth::auth()->setLanguageCode(language);
    _logMessage("Language code setted to " + language.value_or("(null)") + "!");
    // Answered like the other setters, so the page's callback is called.
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::useAuthEmulator(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto host = stringValueOf(positionalArgument(command, 0), "The host");
    const Value& port = positionalArgument(command, 1);
    // The port may come as a number or as a string, and intValue converts both. Other types are
    // refused before the auth service is touched.
    if (!port.isNumber() && !port.isString()) throw std::invalid_argument("The port must be a number");
    services::VOVAuth::auth()->useEmulatorWithHost(host, port.intValue());
    sendPluginSuccess(command);
  });
}
