/*
 * Starts the plugin, maps action names from the page to member functions, and provides the answer,
 * error, logging, threading and preference helpers that the actions build on. A command enters
 * through the action table, its body runs inside guarded, directly or on a background thread
 * through inBackground, and its answer leaves through send, which hands it to the command
 * delegate. Exceptions derived from std::exception become a log line plus an error answer. A
 * mutex-protected process-wide state holds a weak pointer to the plugin and an optional analytics
 * replacement, while the callback ids and the notification stack sit behind the instance's own
 * mutex. pluginInitialize has to load the property list before it reads flags, because without the
 * list the flags take their defaults.
 */
#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"

#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Utf16.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/security/Digest.h"

namespace notifications = platform::notifications;

namespace {

constexpr const char* kLogTag = "ZidediriPlugin[native]";
constexpr const char* kZCMEnabledKey = "ZIDEDIRIX_IOS_ZCM_ENABLED";

// State shared by the whole process, with `mutex` guarding both other fields. The plugin is held
// weakly, so this entry neither extends its life nor dangles after its destruction.
struct ProcessState {
  std::mutex mutex;
  std::weak_ptr<ZidediriPlugin> plugin;
  // While this is empty, analytics() falls back to the engine's own calls.
  std::optional<ZidediriAnalyticsCalls> analytics;
};

// The function-local static is created on first use, and the language makes that creation
// thread-safe, so callers need no set-up step before locking its mutex.
ProcessState& processState() {
  static ProcessState s;
  return s;
}

// Returns valid text unchanged and sends anything else through UTF-16 and back, so that the JSON
// quoting in javascriptStringLiteral receives valid UTF-8.
std::string validUtf8(std::string_view text) {
  return platform::isValidUtf8(text) ? std::string(text) : platform::fromUtf16(platform::toUtf16(text));
}

// The notification categories of the bundle's action file; nullopt when
// the file cannot be read, so that the categories set before stay.
std::optional<std::vector<notifications::NotificationCategory>> actionCategories() {
  auto path = platform::Bundle::main().pathForResource("pn-actions", "json");
  if (!path) return std::nullopt;
  auto text = platform::readFile(*path);
  if (!text) return std::nullopt;
  std::vector<notifications::NotificationCategory> categories;
  auto json = platform::json::parse(*text);
  // From here on "no categories" is an empty vector, not nullopt. The caller hands an empty vector
  // to the notification center, whereas nullopt makes it skip that call.
  if (!json) return categories;
  const platform::Value* list = json->find("PushNotificationActions");
  if (!list) return categories;
  if (!list->isArray()) throw std::invalid_argument("PushNotificationActions is not an array");
  // Reads an option of an action leniently: the string "true", or a string, boolean or number
  // whose boolValue is true, sets it. A missing key, a null, an array or an object counts as
  // false.
  auto flag = [](const platform::Value& entry, const char* key) {
    const platform::Value* v = entry.find(key);
    if (!v) return false;
    if (v->isString()) return *v->asString() == "true" || v->boolValue();
    return v->isBool() || v->isNumber() ? v->boolValue() : false;
  };
  for (const auto& entry : *list->asArray()) {
    // A malformed entry throws and discards the categories collected so far, so the file is
    // applied as a whole or not at all. pluginInitialize catches and logs the exception.
    if (!entry.isDictionary()) throw std::invalid_argument("a notification category is not an object");
    const platform::Value* id = entry.find("category");
    const platform::Value* actions = entry.find("actions");
    if (!id || !id->isString()) throw std::invalid_argument("a notification category has no identifier");
    notifications::NotificationCategory category;
    category.identifier = *id->asString();
    // A category may leave out its actions and is then registered with an empty list; only a
    // present value of the wrong type is an error.
    if (actions) {
      if (!actions->isArray()) throw std::invalid_argument("the actions of a category are not an array");
      for (const auto& a : *actions->asArray()) {
        const platform::Value* actionId = a.find("id");
        const platform::Value* title = a.find("title");
        if (!a.isDictionary() || !actionId || !actionId->isString()) {
          throw std::invalid_argument("a notification action has no identifier");
        }
        notifications::NotificationAction action;
        action.identifier = *actionId->asString();
        // Unlike the identifier, the title is optional: a missing or non-string title becomes an
        // empty one.
        action.title = title && title->isString() ? *title->asString() : "";
        // The options are bit flags, so an action can be both foreground and destructive.
        if (flag(a, "foreground")) action.options |= notifications::NotificationActionOptionForeground;
        if (flag(a, "destructive")) action.options |= notifications::NotificationActionOptionDestructive;
        category.actions.push_back(std::move(action));
      }
    }
    categories.push_back(std::move(category));
  }
  return categories;
}

}  // namespace

ZidediriPlugin::ZidediriPlugin() = default;
ZidediriPlugin::~ZidediriPlugin() = default;

// Gives other code a strong pointer to the running plugin. The result is null before
// pluginInitialize has registered it and again once the plugin is destroyed, so callers must check
// it.
std::shared_ptr<ZidediriPlugin> ZidediriPlugin::zidediriPlugin() {
  std::lock_guard lock(processState().mutex);
  return processState().plugin.lock();
}

// Provides the strong pointer that asynchronous callbacks capture to keep the plugin alive until
// they have run. It works only while a shared_ptr owns the object, hence not in the constructor;
// shared_from_this throws otherwise.
std::shared_ptr<ZidediriPlugin> ZidediriPlugin::self() {
  return std::static_pointer_cast<ZidediriPlugin>(shared_from_this());
}

// Returns a copy made under the lock, so the caller can use the calls after the lock is released
// even if the replacement changes meanwhile.
ZidediriAnalyticsCalls ZidediriPlugin::analytics() {
  std::lock_guard lock(processState().mutex);
  return processState().analytics ? *processState().analytics : ZidediriAnalyticsCalls::engine();
}

// Passing nullopt removes the replacement, and analytics() returns the engine's calls again.
void ZidediriPlugin::setAnalyticsForTesting(std::optional<ZidediriAnalyticsCalls> calls) {
  std::lock_guard lock(processState().mutex);
  processState().analytics = std::move(calls);
}

const RVDActionTable& ZidediriPlugin::actionTable() const {
  // Built once, on the first call, and shared by all instances, which works because it holds
  // member function pointers and no object. Each string is the action name used on the page's
  // side, so renaming a method is harmless to the page while changing its string is not.
  static const RVDActionTable table = rvdActionTable<ZidediriPlugin>({
      // Analytics.
      {"setAnalyticsCollectionEnabled", &ZidediriPlugin::setAnalyticsCollectionEnabled},
      {"isAnalyticsCollectionEnabled", &ZidediriPlugin::isAnalyticsCollectionEnabled},
      {"logEvent", &ZidediriPlugin::logEvent},
      {"setScreenName", &ZidediriPlugin::setScreenName},
      {"setUserId", &ZidediriPlugin::setUserId},
      {"setUserProperty", &ZidediriPlugin::setUserProperty},
      {"initiateOnDeviceConversionMeasurement", &ZidediriPlugin::initiateOnDeviceConversionMeasurement},
      // Messaging.
      {"getToken", &ZidediriPlugin::getToken},
      {"getAPNSToken", &ZidediriPlugin::getAPNSToken},
      {"onMessageReceived", &ZidediriPlugin::onMessageReceived},
      {"onTokenRefresh", &ZidediriPlugin::onTokenRefresh},
      {"onApnsTokenReceived", &ZidediriPlugin::onApnsTokenReceived},
      {"onOpenSettings", &ZidediriPlugin::onOpenSettings},
      {"subscribe", &ZidediriPlugin::subscribe},
      {"unsubscribe", &ZidediriPlugin::unsubscribe},
      {"unregister", &ZidediriPlugin::unregister},
      {"isAutoInitEnabled", &ZidediriPlugin::isAutoInitEnabled},
      {"setAutoInitEnabled", &ZidediriPlugin::setAutoInitEnabled},
      {"hasPermission", &ZidediriPlugin::hasPermission},
      {"grantPermission", &ZidediriPlugin::grantPermission},
      {"hasCriticalPermission", &ZidediriPlugin::hasCriticalPermission},
      {"grantCriticalPermission", &ZidediriPlugin::grantCriticalPermission},
      {"setBadgeNumber", &ZidediriPlugin::setBadgeNumber},
      {"getBadgeNumber", &ZidediriPlugin::getBadgeNumber},
      {"clearAllNotifications", &ZidediriPlugin::clearAllNotifications},
      {"createChannel", &ZidediriPlugin::createChannel},
      {"setDefaultChannel", &ZidediriPlugin::setDefaultChannel},
      {"deleteChannel", &ZidediriPlugin::deleteChannel},
      {"listChannels", &ZidediriPlugin::listChannels},
      {"getId", &ZidediriPlugin::getId},
      // Crash reporting.
      {"setCrashReportingCollectionEnabled", &ZidediriPlugin::setCrashReportingCollectionEnabled},
      {"isCrashReportingCollectionEnabled", &ZidediriPlugin::isCrashReportingCollectionEnabled},
      {"didCrashOnPreviousExecution", &ZidediriPlugin::didCrashOnPreviousExecution},
      {"logError", &ZidediriPlugin::logError},
      {"logMessage", &ZidediriPlugin::logMessage},
      {"setCrashReportingCustomKey", &ZidediriPlugin::setCrashReportingCustomKey},
      {"setCrashReportingUserId", &ZidediriPlugin::setCrashReportingUserId},
      {"sendCrash", &ZidediriPlugin::sendCrash},
      // Remote config.
      {"setConfigSettings", &ZidediriPlugin::setConfigSettings},
      {"setDefaults", &ZidediriPlugin::setDefaults},
      {"fetch", &ZidediriPlugin::fetch},
      {"activateFetched", &ZidediriPlugin::activateFetched},
      {"fetchAndActivate", &ZidediriPlugin::fetchAndActivate},
      {"resetRemoteConfig", &ZidediriPlugin::resetRemoteConfig},
      {"getAll", &ZidediriPlugin::getAll},
      {"getValue", &ZidediriPlugin::getValue},
      {"getInfo", &ZidediriPlugin::getInfo},
      // Performance.
      {"setPerformanceCollectionEnabled", &ZidediriPlugin::setPerformanceCollectionEnabled},
      {"isPerformanceCollectionEnabled", &ZidediriPlugin::isPerformanceCollectionEnabled},
      {"startTrace", &ZidediriPlugin::startTrace},
      {"incrementCounter", &ZidediriPlugin::incrementCounter},
      {"stopTrace", &ZidediriPlugin::stopTrace},
      // Functions and installations.
      {"functionsHttpsCallable", &ZidediriPlugin::functionsHttpsCallable},
      {"getInstallationId", &ZidediriPlugin::getInstallationId},
      {"getInstallationToken", &ZidediriPlugin::getInstallationToken},
      {"deleteInstallationId", &ZidediriPlugin::deleteInstallationId},
      // Sign-in.
      {"createUserWithEmailAndPassword", &ZidediriPlugin::createUserWithEmailAndPassword},
      {"signInUserWithEmailAndPassword", &ZidediriPlugin::signInUserWithEmailAndPassword},
      {"authenticateUserWithEmailAndPassword", &ZidediriPlugin::authenticateUserWithEmailAndPassword},
      {"signInUserWithCustomToken", &ZidediriPlugin::signInUserWithCustomToken},
      {"signInUserAnonymously", &ZidediriPlugin::signInUserAnonymously},
      {"authenticateUserWithVevuzo", &ZidediriPlugin::authenticateUserWithVevuzo},
      {"authenticateUserWithApple", &ZidediriPlugin::authenticateUserWithApple},
      {"authenticateUserWithMicrosoft", &ZidediriPlugin::authenticateUserWithMicrosoft},
      {"authenticateUserWithOAuth", &ZidediriPlugin::authenticateUserWithOAuth},
      {"authenticateUserWithFacebook", &ZidediriPlugin::authenticateUserWithFacebook},
      {"signInWithCredential", &ZidediriPlugin::signInWithCredential},
      {"reauthenticateWithCredential", &ZidediriPlugin::reauthenticateWithCredential},
      {"linkUserWithCredential", &ZidediriPlugin::linkUserWithCredential},
      {"signOutUser", &ZidediriPlugin::signOutUser},
      // User management.
      {"isUserSignedIn", &ZidediriPlugin::isUserSignedIn},
      {"getCurrentUser", &ZidediriPlugin::getCurrentUser},
      {"reloadCurrentUser", &ZidediriPlugin::reloadCurrentUser},
      {"updateUserProfile", &ZidediriPlugin::updateUserProfile},
      {"updateUserEmail", &ZidediriPlugin::updateUserEmail},
      {"verifyBeforeUpdateEmail", &ZidediriPlugin::verifyBeforeUpdateEmail},
      {"sendUserEmailVerification", &ZidediriPlugin::sendUserEmailVerification},
      {"updateUserPassword", &ZidediriPlugin::updateUserPassword},
      {"sendUserPasswordResetEmail", &ZidediriPlugin::sendUserPasswordResetEmail},
      {"deleteUser", &ZidediriPlugin::deleteUser},
      {"getClaims", &ZidediriPlugin::getClaims},
      {"setLanguageCode", &ZidediriPlugin::setLanguageCode},
      {"useAuthEmulator", &ZidediriPlugin::useAuthEmulator},
      // Phone verification and second factors.
      {"verifyPhoneNumber", &ZidediriPlugin::verifyPhoneNumber},
      {"enrollSecondAuthFactor", &ZidediriPlugin::enrollSecondAuthFactor},
      {"verifySecondAuthFactor", &ZidediriPlugin::verifySecondAuthFactor},
      {"listEnrolledSecondAuthFactors", &ZidediriPlugin::listEnrolledSecondAuthFactors},
      {"unenrollSecondAuthFactor", &ZidediriPlugin::unenrollSecondAuthFactor},
      // Docstore.
      {"addDocumentToDocstoreCollection", &ZidediriPlugin::addDocumentToDocstoreCollection},
      {"setDocumentInDocstoreCollection", &ZidediriPlugin::setDocumentInDocstoreCollection},
      {"updateDocumentInDocstoreCollection", &ZidediriPlugin::updateDocumentInDocstoreCollection},
      {"deleteDocumentFromDocstoreCollection", &ZidediriPlugin::deleteDocumentFromDocstoreCollection},
      {"documentExistsInDocstoreCollection", &ZidediriPlugin::documentExistsInDocstoreCollection},
      {"fetchDocumentInDocstoreCollection", &ZidediriPlugin::fetchDocumentInDocstoreCollection},
      {"fetchDocstoreCollection", &ZidediriPlugin::fetchDocstoreCollection},
      {"listenToDocumentInDocstoreCollection", &ZidediriPlugin::listenToDocumentInDocstoreCollection},
      {"listenToDocstoreCollection", &ZidediriPlugin::listenToDocstoreCollection},
      {"removeDocstoreListener", &ZidediriPlugin::removeDocstoreListener},
  });
  return table;
}

// Both the whole start and the category step have a try block. The outer one keeps a
// std::exception from leaving the initialisation, but the steps after the throwing one are
// skipped.
void ZidediriPlugin::pluginInitialize() {
  try {
    platform::logLine("Starting Zidediri plugin");
    {
      std::lock_guard lock(processState().mutex);
      // Registration comes first, so zidediriPlugin() already finds the plugin while the remaining
      // steps run.
      processState().plugin = self();
    }
    // A bundle without this file is accepted silently: vevuzoPlist_ stays empty and the flags
    // below take their defaults. A file that exists but is unreadable or no dictionary is logged
    // and otherwise has the same effect.
    if (auto path = platform::Bundle::main().pathForResource("ZaruroVuvivez-Udev", "plist")) {
      auto read = platform::plist::readFile(*path);
      if (read && read->isDictionary()) {
        vevuzoPlist_ = *read->asDictionary();
      } else {
        platform::logf("%s ERROR: ZaruroVuvivez-Udev.plist cannot be read", kLogTag);
      }
    }
    // Pairs each stored preference key with the property list key that can switch it on.
    const std::pair<const char*, const char*> switches[] = {
        {kZidediriCrashReportingCollectionEnabled, "ZidediriCrashReportingCollectionEnabled"},
        {kZidediriAnalyticsCollectionEnabled, "ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED"},
        {kZidediriPerformanceCollectionEnabled, "ZIDEDIRI_PERFORMANCE_COLLECTION_ENABLED"},
    };
    for (const auto& [defaultsKey, plistKey] : switches) {
      // A false in the file writes nothing: what was stored stays.
      if (getVevuzoPlistFlagWithDefaultValue(plistKey, true)) setPreferenceFlag(defaultsKey, true);
    }
    zcmEnabled_ = getVevuzoPlistFlagWithDefaultValue(kZCMEnabledKey, true);
    if (!zcmEnabled_) _logInfo("Zidediri Cloud Messaging is disabled, see IOS_ZCM_ENABLED variable of the plugin");
    // The page hears of every change of the installation id, whether or
    // not messaging is on.
    observeInstallationIDChanges();
    // The inner try confines a malformed action file to this step: the error is logged and the
    // permission check below still runs.
    try {
      if (zcmEnabled_) {
        // The call is skipped on nullopt only; an empty vector is passed on and sets an empty list
        // of categories.
        if (auto categories = actionCategories()) {
          notifications::UserNotificationCenter::currentNotificationCenter()->setNotificationCategories(
              std::move(*categories));
        }
      }
    } catch (const std::exception& e) {
      handlePluginExceptionWithoutContext(e);
    }
    // Nobody waits for this answer, so the callback ignores it.
    if (zcmEnabled_) _hasPermission([](bool) {});
  } catch (const std::exception& e) {
    handlePluginExceptionWithoutContext(e);
  }
}

// --- answers -----------------------------------------------------------------

void ZidediriPlugin::send(RVDPluginResult result, const std::optional<std::string>& callbackId) {
  // The common exit for answers. Without a command delegate the result is dropped silently, so
  // callers need no check of their own.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

namespace {
// Marks a result so that the page's callback stays registered and can be called again. The
// AndKeepCallback variants differ from their plain counterparts only in this wrapper; a plain
// result is meant as the last one for its callback.
RVDPluginResult kept(RVDPluginResult result) {
  result.setKeepCallbackAsBool(true);
  return result;
}
}  // namespace

void ZidediriPlugin::sendPluginSuccess(const RVDInvokedUrlCommand& command) {
  // The command's callback id is passed on as an optional, whereas the variants that take a string
  // need an id from the caller, for example one stored earlier by setCallbackId.
  send(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), command.callbackId());
}
void ZidediriPlugin::sendPluginSuccessAndKeepCallback(const std::string& callbackId) {
  send(kept(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK)), callbackId);
}
void ZidediriPlugin::sendPluginNoResult(const std::string& callbackId) {
  send(RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT), callbackId);
}
void ZidediriPlugin::sendPluginNoResultAndKeepCallback(const std::string& callbackId) {
  send(kept(RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT)), callbackId);
}
void ZidediriPlugin::sendPluginStringResult(const std::string& result, const std::string& callbackId) {
  send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, result), callbackId);
}
void ZidediriPlugin::sendPluginStringResultAndKeepCallback(const std::string& result, const std::string& callbackId) {
  send(kept(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, result)), callbackId);
}
void ZidediriPlugin::sendPluginBoolResult(bool result, const std::string& callbackId) {
  send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, result), callbackId);
}
void ZidediriPlugin::sendPluginBoolResultAndKeepCallback(bool result, const std::string& callbackId) {
  send(kept(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, result)), callbackId);
}
void ZidediriPlugin::sendPluginDictionaryResult(const platform::Dictionary& result, const std::string& callbackId) {
  send(RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, result), callbackId);
}
void ZidediriPlugin::sendPluginDictionaryResultAndKeepCallback(const platform::Dictionary& result,
                                                               const std::string& callbackId) {
  send(kept(RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, result)), callbackId);
}
void ZidediriPlugin::sendPluginArrayResult(const platform::Array& result, const std::string& callbackId) {
  send(RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, result), callbackId);
}
void ZidediriPlugin::sendPluginArrayResultAndKeepCallback(const platform::Array& result,
                                                          const std::string& callbackId) {
  send(kept(RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, result)), callbackId);
}
void ZidediriPlugin::sendPluginError(const RVDInvokedUrlCommand& command) {
  send(RVDPluginResult::resultWithStatus(RVDCommandStatus_ERROR), command.callbackId());
}
void ZidediriPlugin::sendPluginErrorWithMessage(const std::string& message, const RVDInvokedUrlCommand& command) {
  // The message goes to the log as well as to the page's error callback. sendPluginErrorWithError
  // only answers, so a caller that wants a log line too must write it.
  _logError(message);
  send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, message), command.callbackId());
}

// Builds the one-line text that the page receives for an error. Domain "D", code 7, description
// "x" and context "y" give: Error Domain=D Code=7 "x" (y). The parentheses are left out when the
// context is empty.
std::string ZidediriPlugin::errorDescription(const platform::Error& error) {
  std::string text = "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
                     error.description + "\"";
  if (!error.context.empty()) text += " (" + error.context + ")";
  return text;
}

void ZidediriPlugin::sendPluginErrorWithError(const platform::Error& error, const RVDInvokedUrlCommand& command) {
  send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, errorDescription(error)),
       command.callbackId());
}

void ZidediriPlugin::handleEmptyResultWithPotentialError(const std::optional<platform::Error>& error,
                                                         const RVDInvokedUrlCommand& command) {
  // The error decides alone: when it is set, the page gets the error answer, and in the two
  // variants below the accompanying result is ignored.
  if (error) {
    sendPluginErrorWithError(*error, command);
  } else {
    sendPluginSuccess(command);
  }
}

void ZidediriPlugin::handleStringResultWithPotentialError(const std::optional<platform::Error>& error,
                                                          const RVDInvokedUrlCommand& command,
                                                          const std::string& result) {
  if (error) {
    sendPluginErrorWithError(*error, command);
  } else {
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, result), command.callbackId());
  }
}

void ZidediriPlugin::handleBoolResultWithPotentialError(const std::optional<platform::Error>& error,
                                                        const RVDInvokedUrlCommand& command, bool result) {
  if (error) {
    sendPluginErrorWithError(*error, command);
  } else {
    send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, result), command.callbackId());
  }
}

// --- failures ----------------------------------------------------------------

void ZidediriPlugin::handlePluginExceptionWithContext(const std::exception& exception,
                                                      const RVDInvokedUrlCommand& command) {
  // Logs first, then answers. The log line carries the "EXCEPTION: " prefix, while the page
  // receives the bare exception text.
  handlePluginExceptionWithoutContext(exception);
  send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, exception.what()),
       command.callbackId());
}

void ZidediriPlugin::handlePluginExceptionWithoutContext(const std::exception& exception) {
  _logError(std::string("EXCEPTION: ") + exception.what());
}

void ZidediriPlugin::handlePluginErrorWithoutContext(const platform::Error& error) {
  _logError("ERROR: " + errorDescription(error));
}

// Runs the body of an action and turns a std::exception into an error answer, so the action may
// simply throw on bad arguments. It covers only what happens before the body returns: a callback
// that the body hands out needs a guarded call of its own.
void ZidediriPlugin::guarded(const RVDInvokedUrlCommand& command, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    handlePluginExceptionWithContext(e, command);
  }
}

void ZidediriPlugin::inBackground(const RVDInvokedUrlCommand& command, std::function<void()> body) {
  auto delegate = commandDelegate();
  // Without a delegate there is neither a background runner nor a way to answer, so the body is
  // not run.
  if (!delegate) return;
  // The task owns all it needs: a strong plugin pointer, a copy of the command and the moved body.
  // The guard sits inside the task because an exception on the background thread could not reach a
  // handler around this call.
  delegate->runInBackground([plugin = self(), command, body = std::move(body)] { plugin->guarded(command, body); });
}

// --- the page ----------------------------------------------------------------

void ZidediriPlugin::executeGlobalJavascript(std::string script) {
  if (auto delegate = commandDelegate()) delegate->evalJs(std::move(script));
}

// Turns text into a complete, double-quoted literal that can be placed in a script, so quotes and
// line breaks in the text cannot end the string early. The text a"b becomes "a\"b".
std::string ZidediriPlugin::javascriptStringLiteral(std::string_view text) {
  auto quoted = platform::json::quote(validUtf8(text));
  // Valid UTF-8 always quotes; the fallback only keeps the promise.
  return quoted ? quoted.value() : std::string("\"\"");
}

std::string ZidediriPlugin::escapeJavascriptString(std::string_view text) {
  std::string literal = javascriptStringLiteral(text);
  // Cuts off the surrounding quotes, so the result belongs between double quotes supplied by the
  // caller. For a"b the literal has 6 characters and the middle 4, a\"b, remain. The length cannot
  // go below zero, since even the fallback literal consists of two quotes.
  return literal.substr(1, literal.size() - 2);
}

// Writes a message to the native log and to the page's console. `console` is pasted into the
// script as a method name without quoting, so it must be a fixed name such as "error"; the message
// itself is quoted.
void ZidediriPlugin::logToPage(const char* level, const char* console, const std::string& message) {
  // The message is passed as an argument and not as the format, so percent signs in it are printed
  // as they are.
  platform::logf("%s %s: %s", kLogTag, level, message.c_str());
  executeGlobalJavascript(std::string("console.") + console + "(" +
                          javascriptStringLiteral(std::string(kLogTag) + ": " + message) + ")");
}

void ZidediriPlugin::_logError(const std::string& message) { logToPage("ERROR", "error", message); }
void ZidediriPlugin::_logInfo(const std::string& message) { logToPage("INFO", "info", message); }
void ZidediriPlugin::_logMessage(const std::string& message) { logToPage("LOG", "log", message); }

// --- threads and preferences ---------------------------------------------------

void ZidediriPlugin::setCollectionSwitch(const RVDInvokedUrlCommand& command, const char* key,
                                         std::function<void(bool)> tellLibrary) {
  // Capturing `this` is enough because inBackground holds a strong pointer for as long as the body
  // runs. `key` is captured as a bare pointer, so it must outlive the task, as a string constant
  // does.
  inBackground(command, [this, command, key, tellLibrary = std::move(tellLibrary)] {
    const auto argument = command.argumentAtIndex(0);
    // A missing argument counts as false and therefore switches the collection off.
    const bool enabled = argument ? zidediri::boolValueOf(*argument) : false;
    // The library is told before the preference is stored. If that call throws, the stored flag
    // keeps its old value and the page gets an error, so a success answer means both steps were
    // carried out.
    tellLibrary(enabled);
    setPreferenceFlag(key, enabled);
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::answerCollectionSwitch(const RVDInvokedUrlCommand& command, const char* key) {
  inBackground(command, [this, command, key] {
    // Answers from the stored preference and does not ask the library, so it reports what
    // setCollectionSwitch or pluginInitialize last stored.
    send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, getPreferenceFlag(key)),
         command.callbackId());
  });
}

void ZidediriPlugin::runOnMainThread(std::function<void()> block) {
  // Waiting synchronously for the main thread from the main thread itself would deadlock, so there
  // the block is called directly. In both cases the block has finished when this method returns.
  if (platform::dispatch::isMainThread()) {
    block();
  } else {
    platform::dispatch::runOnMainSync(std::move(block));
  }
}

void ZidediriPlugin::setPreferenceFlag(const std::string& key, bool flag) {
  auto defaults = platform::UserDefaults::standard();
  defaults->setObject(platform::Value(flag), key);
  // Asks for the change to be written at once instead of at some later time.
  defaults->synchronize();
}

bool ZidediriPlugin::getPreferenceFlag(const std::string& key) const {
  return platform::UserDefaults::standard()->boolForKey(key);
}

// Looks up a flag in the loaded property list. The default covers only a missing list or a missing
// key; a present value of an unsuitable type gives false, even when the default is true.
bool ZidediriPlugin::getVevuzoPlistFlagWithDefaultValue(const std::string& key, bool defaultValue) const {
  if (!vevuzoPlist_) return defaultValue;
  auto it = vevuzoPlist_->find(key);
  if (it == vevuzoPlist_->end()) return defaultValue;
  const platform::Value& value = it->second;
  if (value.isBool() || value.isNumber()) return value.boolValue();
  // The comparison is exact: the string "true" gives true, while "YES" or "True" gives false.
  return value.isString() && *value.asString() == "true";
}

// --- messages and tokens --------------------------------------------------------

std::optional<std::string> ZidediriPlugin::notificationCallbackId() const {
  // The lock is held while the return value is copied, so the caller gets a consistent snapshot
  // that a later setCallbackId does not change. The other getters of this group work the same way.
  std::lock_guard lock(mutex_);
  return notificationCallbackId_;
}
std::optional<std::string> ZidediriPlugin::tokenRefreshCallbackId() const {
  std::lock_guard lock(mutex_);
  return tokenRefreshCallbackId_;
}
std::optional<std::string> ZidediriPlugin::apnsTokenRefreshCallbackId() const {
  std::lock_guard lock(mutex_);
  return apnsTokenRefreshCallbackId_;
}
std::optional<std::string> ZidediriPlugin::openSettingsCallbackId() const {
  std::lock_guard lock(mutex_);
  return openSettingsCallbackId_;
}
std::vector<platform::Dictionary> ZidediriPlugin::notificationStack() const {
  std::lock_guard lock(mutex_);
  // Copies the whole stack; changing the returned vector leaves the plugin's own stack as it is.
  return notificationStack_;
}

// Stores the command's callback id for answers sent later. `slot` must be one of the id members
// guarded by mutex_, since that is the lock taken here. A new command replaces the earlier id, and
// one without an id empties the slot.
void ZidediriPlugin::setCallbackId(std::optional<std::string>& slot, const RVDInvokedUrlCommand& command) {
  std::lock_guard lock(mutex_);
  slot = command.callbackId();
}

std::optional<std::string> ZidediriPlugin::hexadecimalStringFromData(const platform::Data& data) {
  // Empty data gives nullopt instead of an empty string, so the caller can tell "no data" from a
  // converted value.
  if (data.empty()) return std::nullopt;
  return platform::hexString(data);
}
