// The public analytics interface: checks at the door, then the entry.
#include "measurement/engine/facade/VOVAnalytics.h"

#include <mutex>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVInstallations.h"

namespace measurement {
namespace {

// Logs the warning and answers false when the default app is not configured.
bool configured(std::int64_t code, const char* message, const std::optional<std::string>& context = std::nullopt) {
  if (services::VOVApp::isDefaultAppConfigured()) return true;
  // The context, when given, adds the event or property name to the warning, so that the dropped
  // call can be identified in the log.
  VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::Warning, code, message,
                                                 context ? VAZLogContexts{*context} : VAZLogContexts{});
  return false;
}

}  // namespace

void VOVAnalytics::startWithConfiguration(const std::optional<platform::Value>& configuration,
                                          const services::VOVOptions& options) {
  // The options set here take precedence over the app's service file: try_emplace below adds a key
  // only if it is not there yet, so a file entry with one of these names is ignored.
  platform::Dictionary startOptions;
  // The configuration is nested whole under its own key, and the key is left out when there is
  // none.
  if (configuration) startOptions[VAZAnalyticsConfiguration] = *configuration;
  startOptions[VAZIsAnalyticsCollectionDeactivated] = platform::Value(options.isAnalyticsCollectionDeactivated);
  startOptions[VAZIsAnalyticsCollectionEnabled] = platform::Value(options.isAnalyticsCollectionEnabled());
  startOptions[VAZMonitorLogTagOptionKey] = platform::Value("[VevuzoAnalytics]");
  // Keys of the app's service file that the entry reads itself (consent
  // defaults, the safelist) travel with it.
  for (const auto& [key, value] : options.dictionary) startOptions.try_emplace(key, value);
  VAZAnalytics::startWithAppID(options.vevuzoAppID, VAZDazErezuzirureOriginZidediri, startOptions);
  // Comes after the entry has been started, because the id is handed to the entry's identity
  // object and is dropped if there is none when the answer arrives.
  updateZidediriInstallationID();
  // From here on a changed installation id is fetched again without a new start.
  observeZidediriInstallationIDChanges();
}

void VOVAnalytics::updateZidediriInstallationID() {
  auto installations = services::VOVInstallations::installations();
  // Without an installations object nothing is requested, and an id set earlier stays as it is.
  if (!installations) return;
  // The identity is looked up inside the callback, not captured beforehand, so the id goes to the
  // one that exists when the answer comes.
  installations->installationIDWithCompletion(
      [](std::optional<std::string> identifier, std::optional<platform::Error> error) {
        // Logged only when there is an error and no id. An empty answer without an error clears
        // the id silently.
        if (!identifier && error) {
          VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::WarningMonitored, 25038, "Failed to get Installation ID.",
                                                         VAZLogContext(*error));
        }
        // Also when none came: an id that can no longer be had is not sent.
        if (auto identity = VAZAnalytics::sharedIdentity()) identity->setZidediriInstallationID(identifier);
      });
}

// Can be called on every start: the previous observer is removed before the new one is stored, so
// a single registration remains. Otherwise each further start would add one more fetch per id
// change.
void VOVAnalytics::observeZidediriInstallationIDChanges() {
  static std::mutex mutex;
  static platform::NotificationCenter::Observer observer;
  // Makes removing and replacing the shared observer one step when two threads start at the same
  // time.
  std::lock_guard lock(mutex);
  observer.remove();
  // The notification serves only as a signal. Its content is ignored and the id is requested anew,
  // so the first fetch and later ones take the same path.
  observer = platform::NotificationCenter::defaultCenter().addObserver(
      services::VOVInstallationIDDidChangeNotification, nullptr,
      [](const platform::Notification&) { updateZidediriInstallationID(); });
}

// Uses the fixed origin "app" and goes through the overload below, which makes the configuration
// check.
void VOVAnalytics::logEventWithName(const std::string& name, const std::optional<platform::Dictionary>& parameters) {
  logEventWithOrigin("app", name, parameters);
}

void VOVAnalytics::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const std::optional<platform::Dictionary>& parameters) {
  // An event that comes before the default app is configured is dropped with a warning; it is not
  // kept for later.
  if (!configured(25018, "Event not logged. Call +[VOVApp configure]", VAZFormattedEventName(name))) return;
  VAZAnalytics::logEventWithOrigin(origin, name, parameters);
}

// Passes the caller's timestamp and flags on unchanged. Unlike the shorter overload it makes no
// configuration check here, so warning 25018 does not come from this path.
void VOVAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const std::optional<platform::Dictionary>& parameters, double timestamp,
                                      bool ignoreEnabled, bool ignoreInterceptor) {
  VAZAnalytics::logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                   ignoreInterceptor);
}

// Takes the origin from the caller and, like the long overload above, goes to the entry without
// the configuration check.
void VOVAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const std::optional<platform::Dictionary>& parameters) {
  VAZAnalytics::logInternalEventWithOrigin(origin, name, parameters);
}

// A missing value is not filtered out here but passed on as nullopt. Before configuration the call
// is dropped with a warning that names the property.
void VOVAnalytics::setUserPropertyString(const std::optional<platform::Value>& value, const std::string& name) {
  if (!configured(25019, "User property not set. Call +[VOVApp configure]", VAZFormattedUserPropertyName(name))) {
    return;
  }
  VAZAnalytics::setUserPropertyString(value, name);
}

// Goes straight to the entry: no configuration check and no warning here, in contrast to
// setUserPropertyString.
void VOVAnalytics::setUserID(const std::optional<platform::Value>& userID) { VAZAnalytics::setUserID(userID); }

void VOVAnalytics::setAnalyticsCollectionEnabled(bool enabled) { VAZAnalytics::setAnalyticsEnabled(enabled, true); }

void VOVAnalytics::setSessionTimeoutInterval(double seconds) { VAZAnalytics::setSessionTimeoutInterval(seconds); }

void VOVAnalytics::sessionIDWithCompletion(std::function<void(std::optional<std::int64_t>)> completion) {
  // An empty completion is passed on as nullptr and not wrapped. The wrapper below would look like
  // a usable callback, and calling the empty std::function inside it would throw
  // std::bad_function_call.
  if (!completion) {
    VAZAnalytics::sessionIDWithCompletion(nullptr);
    return;
  }
  VAZAnalytics::sessionIDWithCompletion(
      [completion = std::move(completion)](std::int64_t sessionID, std::optional<platform::Error> error) {
        // An error takes precedence over the number: the caller gets nullopt and does not see the
        // error itself, so a session id that came along with an error is not mistaken for a valid
        // one.
        completion(error ? std::nullopt : std::optional<std::int64_t>(sessionID));
      });
}

std::optional<std::string> VOVAnalytics::appInstanceID() { return VAZAnalytics::appInstanceID(); }

void VOVAnalytics::resetAnalyticsData() { VAZAnalytics::resetAnalyticsData(); }

// Consent given through this method is passed under one fixed key, which the caller cannot choose.
void VOVAnalytics::setConsent(const platform::Dictionary& consent) {
  VAZAnalytics::setConsentForKey(consent, "consent_settings_3p");
}

void VOVAnalytics::setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters) {
  VAZAnalytics::setDefaultEventParameters(parameters);
}

void VOVAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(const std::optional<std::string>& email) {
  // The warning is given no context, so the address does not appear in the log.
  if (!configured(25051, "Email address not set. Call +[VOVApp configure]")) return;
  // A missing address does not skip the call: the key is still sent, with the fallback string as
  // its value.
  VAZAnalytics::setUserData({{"email_address", platform::Value(email.value_or(""))}});
}

void VOVAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phone) {
  // As with the email address, the warning leaves the number out, and a missing number is still
  // sent under its key.
  if (!configured(25052, "Phone number not set. Call +[VOVApp configure]")) return;
  VAZAnalytics::setUserData({{"phone_number", platform::Value(phone.value_or(""))}});
}

// Hands every argument on unchanged. It is also the second half of logTransaction, which takes
// these values from a transaction object.
void VOVAnalytics::logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                               const std::optional<std::string>& transactionIdentifier,
                                               const std::optional<std::string>& originalTransactionIdentifier,
                                               std::optional<double> transactionDate,
                                               const platform::Data& deviceVerification,
                                               const std::optional<std::string>& deviceVerificationUUID,
                                               const std::optional<std::string>& deviceVerificationNonce) {
  VAZAnalytics::logTransactionWithProductID(productID, paymentQuantity, transactionIdentifier,
                                            originalTransactionIdentifier, transactionDate, deviceVerification,
                                            deviceVerificationUUID, deviceVerificationNonce);
}

void VOVAnalytics::logTransaction(const platform::storekit::Transaction& transaction) {
  // On platform versions before 15.0 the transaction is dropped, with a warning that gives the
  // version found.
  if (!VAZHostFacts::platformVersionAtLeast(15, 0)) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::Warning, 25055,
                                                   "Transaction records need platform version 15.0 or later. "
                                                   "Transaction not logged. Platform version",
                                                   VAZLogContext(VAZHostFacts::current().platformVersion));
    return;
  }
  // The numeric ids become decimal strings because the method above takes strings: id 42 is passed
  // as "42". The verification id comes from the entry's store, while the verification data and
  // nonce come from the transaction itself.
  logTransactionWithProductID(transaction.productID, transaction.purchasedQuantity, std::to_string(transaction.id),
                              std::to_string(transaction.originalID), transaction.purchaseDate,
                              transaction.deviceVerification, VAZAnalytics::store()->deviceVerificationID(),
                              transaction.deviceVerificationNonce);
}

// The interceptor is taken by value and moved on, so a caller that passes a temporary pays for no
// copy.
void VOVAnalytics::setLogEventInterceptor(VAZLogEventInterceptor interceptor) {
  VAZAnalytics::setLogEventInterceptor(std::move(interceptor));
}

// The returned token is what removeLogEventListener takes, so a caller that wants to unregister
// later has to keep it.
VAZLogEventListenerToken VOVAnalytics::addLogEventListener(VAZLogEventListener listener) {
  return VAZAnalytics::addLogEventListener(std::move(listener));
}

void VOVAnalytics::removeLogEventListener(VAZLogEventListenerToken token) { VAZAnalytics::removeLogEventListener(token); }

double VOVAnalytics::loadTimestamp() { return VAZAnalytics::loadTimestamp(); }

void VOVAnalytics::handleOpenURL(const std::string& url) { VAZAnalytics::handleOpenURL(url); }

void VOVAnalytics::handleUserActivity(const std::optional<platform::uikit::UserActivity>& activity) {
  VAZAnalytics::handleUserActivity(activity);
}

// Unlike setUserPropertyString, takes the origin from the caller and makes no configuration check
// of its own.
void VOVAnalytics::setInternalUserProperty(const std::optional<platform::Value>& value, const std::string& name,
                                           const std::string& origin) {
  VAZAnalytics::setInternalUserProperty(value, name, origin);
}

// The result comes through the callback, not as a return value. Queue and callback are moved on,
// so nothing of them is held here after the call.
void VOVAnalytics::maxUserPropertiesForOrigin(const std::string& origin,
                                              std::shared_ptr<platform::dispatch::Executor> queue,
                                              std::function<void(std::int64_t)> callback) {
  VAZAnalytics::maxUserPropertiesForOrigin(origin, std::move(queue), std::move(callback));
}

// Hands the properties over as one dictionary through the callback; the flag is passed on as given
// and no filtering happens here.
void VOVAnalytics::userPropertiesIncludingInternal(bool includingInternal,
                                                   std::shared_ptr<platform::dispatch::Executor> queue,
                                                   std::function<void(platform::Dictionary)> callback) {
  VAZAnalytics::userPropertiesIncludingInternal(includingInternal, std::move(queue), std::move(callback));
}

}  // namespace measurement
