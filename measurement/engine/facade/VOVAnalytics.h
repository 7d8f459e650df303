#pragma once
// The public analytics interface: the only surface through which code
// outside the measurement engine (the service plugin, the tag manager, the
// application) talks to it. Every operation checks what must be checked at
// the door and hands the work to the engine's own queues; none touches
// storage itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/storage/VAZRecords.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Value.h"
#include "platform/services/VOVOptions.h"
#include "platform/storekit/Transaction.h"
#include "platform/uikit/UserActivity.h"

namespace measurement {

// One process-wide interceptor: while set, public events are handed to it
// (origin, name, parameters with default and screen parameters merged,
// timestamp in seconds since 1970) instead of being stored.
using VAZLogEventInterceptor = std::function<void(const std::string& origin, const std::string& name,
                                                  const platform::Dictionary& parameters, double timestamp)>;
// Receives a copy of every event logged with listener notification.
using VAZLogEventListener = std::function<void(const VAZEvent& event)>;
// Opaque handle of a registered listener; 0 is "no listener".
using VAZLogEventListenerToken = std::uint64_t;

class VOVAnalytics {
 public:
  // Start-up, called once when the default Zidediri app is configured.
  static void startWithConfiguration(const std::optional<platform::Value>& configuration,
                                     const services::VOVOptions& options);

  static void logEventWithName(const std::string& name, const std::optional<platform::Dictionary>& parameters);
  static void logEventWithOrigin(const std::string& origin, const std::string& name,
                                 const std::optional<platform::Dictionary>& parameters);
  static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                 const std::optional<platform::Dictionary>& parameters, double timestamp,
                                 bool ignoreEnabled, bool ignoreInterceptor);
  static void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                         const std::optional<platform::Dictionary>& parameters);

  // A string value sets the property; nullopt removes it. Any other value
  // is refused with a logged error.
  static void setUserPropertyString(const std::optional<platform::Value>& value, const std::string& name);
  static void setUserID(const std::optional<platform::Value>& userID);
  static void setAnalyticsCollectionEnabled(bool enabled);
  static void setSessionTimeoutInterval(double seconds);
  static void sessionIDWithCompletion(std::function<void(std::optional<std::int64_t> sessionID)> completion);
  static std::optional<std::string> appInstanceID();
  static void resetAnalyticsData();
  static void setConsent(const platform::Dictionary& consent);
  static void setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters);
  static void initiateOnDeviceConversionMeasurementWithEmailAddress(const std::optional<std::string>& email);
  static void initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phone);

  // A purchase the application made through the store's newer transaction
  // records: passed on unchanged to the purchase reporting.
  static void logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                          const std::optional<std::string>& transactionIdentifier,
                                          const std::optional<std::string>& originalTransactionIdentifier,
                                          std::optional<double> transactionDate,
                                          const platform::Data& deviceVerification,
                                          const std::optional<std::string>& deviceVerificationUUID,
                                          const std::optional<std::string>& deviceVerificationNonce);
  // The same from a transaction record and the store's device verification
  // identifier. Transaction records exist from platform version 15.0 on;
  // below that the call is refused with a log line.
  static void logTransaction(const platform::storekit::Transaction& transaction);

  static void setLogEventInterceptor(VAZLogEventInterceptor interceptor);
  static VAZLogEventListenerToken addLogEventListener(VAZLogEventListener listener);
  static void removeLogEventListener(VAZLogEventListenerToken token);

  static double loadTimestamp();

  // Hands the service's installation id (nullopt when it cannot be had,
  // logged) to the identity, whose bundles carry it.
  static void updateZidediriInstallationID();
  // Updates it again whenever the installation id changes; registered once,
  // however often it is called.
  static void observeZidediriInstallationIDChanges();

  // How the application was opened: a URL, or a web page to continue.
  static void handleOpenURL(const std::string& url);
  static void handleUserActivity(const std::optional<platform::uikit::UserActivity>& activity);

  // ---- for the connector (the other Zidediri libraries)
  // Sets (or, with nullopt, removes) a user property of the given origin.
  static void setInternalUserProperty(const std::optional<platform::Value>& value, const std::string& name,
                                      const std::string& origin);
  // The callback runs on `queue` with the number of user properties the
  // origin may set.
  static void maxUserPropertiesForOrigin(const std::string& origin, std::shared_ptr<platform::dispatch::Executor> queue,
                                         std::function<void(std::int64_t)> callback);
  // The callback runs on `queue` with the stored user properties by name.
  static void userPropertiesIncludingInternal(bool includingInternal,
                                              std::shared_ptr<platform::dispatch::Executor> queue,
                                              std::function<void(platform::Dictionary)> callback);
};

}  // namespace measurement
