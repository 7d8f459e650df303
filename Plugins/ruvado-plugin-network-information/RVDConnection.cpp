/*
 * Tracks the kind of network connection and pushes it to the page through one stored callback.
 * pluginInitialize computes the first kind and registers the observers; after that a flag change
 * runs through updateConnectionType to updateReachability, which works out the kind again and
 * sends it only if it differs. Pausing and resuming switch the monitor off and on but keep the
 * last kind, so a change missed in the background is found on return.
 */
#include "Plugins/ruvado-plugin-network-information/RVDConnection.h"

#include <string_view>

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/uikit/Application.h"

namespace net = platform::network;

namespace {

// Radio technology -> connection type; the first match wins.
std::string typeForRadioTechnology(const std::optional<std::string>& technology) {
  static const struct {
    const char* technology;
    const char* type;
  } table[] = {
      {net::CTRadioAccessTechnologyGPRS, "2g"},           {net::CTRadioAccessTechnologyEdge, "2g"},
      {net::CTRadioAccessTechnologyWCDMA, "3g"},          {net::CTRadioAccessTechnologyHSDPA, "3g"},
      {net::CTRadioAccessTechnologyHSUPA, "3g"},          {net::CTRadioAccessTechnologyCDMA1x, "3g"},
      {net::CTRadioAccessTechnologyCDMAEVDORev0, "3g"},   {net::CTRadioAccessTechnologyCDMAEVDORevA, "3g"},
      {net::CTRadioAccessTechnologyCDMAEVDORevB, "3g"},   {net::CTRadioAccessTechnologyeHRPD, "3g"},
      {net::CTRadioAccessTechnologyLTE, "4g"},
  };
  // A missing technology, or one not in the table, still means a mobile connection, so it falls
  // through to the general "cellular".
  if (technology) {
    for (const auto& row : table)
      if (*technology == row.technology) return row.type;
  }
  return "cellular";
}

}  // namespace

const RVDActionTable& RVDConnection::actionTable() const {
  static const RVDActionTable table =
      rvdActionTable<RVDConnection>({{"getConnectionInfo", &RVDConnection::getConnectionInfo}});
  return table;
}

// The first kind is stored directly, not through updateReachability, so nothing is sent before the
// page has asked. If no monitor can be made, internetReach_ stays null and the kind is "none".
void RVDConnection::pluginInitialize() {
  connectionType_ = "none";
  internetReach_ = RVDReachability::reachabilityForInternetConnection();
  connectionType_ = w3cConnectionTypeFor(internetReach_.get());
  if (internetReach_) internetReach_->startNotifier();

  auto& center = platform::NotificationCenter::defaultCenter();
  // The handlers hold only a weak pointer, so being registered does not keep the plugin alive. A
  // handler that runs after the plugin is gone does nothing.
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  auto deliver = [weak](void (RVDConnection::*member)(const platform::Notification&)) {
    return [weak, member](const platform::Notification& n) {
      if (auto self = weak.lock()) (static_cast<RVDConnection&>(*self).*member)(n);
    };
  };
  // Emptied first so that a repeated initialisation does not add a second set of observers to the
  // list.
  observers_.clear();
  observers_.push_back(center.addObserver(kNetworkReachabilityChangedNotification, nullptr,
                                          deliver(&RVDConnection::updateConnectionType)));
  observers_.push_back(center.addObserver(
      platform::uikit::UIApplicationDidEnterBackgroundNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) static_cast<RVDConnection&>(*self).onPause();
      }));
  observers_.push_back(center.addObserver(
      platform::uikit::UIApplicationWillEnterForegroundNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) static_cast<RVDConnection&>(*self).onResume();
      }));
}

// Only one callback id is kept: a later call replaces the earlier one, and changes then go to the
// new id alone.
void RVDConnection::getConnectionInfo(const RVDInvokedUrlCommand& command) {
  callbackId_ = command.callbackId();
  sendPluginResult();
}

void RVDConnection::sendPluginResult() {
  auto result = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, connectionType_);
  // Without this flag the callback would be finished after the first answer and later changes
  // could not reach the page.
  result.setKeepCallbackAsBool(true);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId_);
}

std::string RVDConnection::w3cConnectionTypeFor(const RVDReachability* reachability) const {
  // A null reachability counts as NotReachable, so the cases below that use the pointer are never
  // entered with null.
  const RVDReachabilityStatus status = reachability ? reachability->currentReachabilityStatus() : NotReachable;
  switch (status) {
    case NotReachable:
      return "none";
    case ReachableViaWWAN:
      // networkStatusForFlags reports WWAN even while a connection must still be set up, so that
      // case is turned into "none" here.
      if (reachability->connectionRequired()) return "none";
      return typeForRadioTechnology(reachability->currentRadioAccessTechnology());
    case ReachableViaWiFi:
      return reachability->connectionRequired() ? "none" : "wifi";
  }
  return "unknown";
}

// Lists exactly the values that typeForRadioTechnology can return; a new kind added there must be
// added here too.
bool RVDConnection::isCellularConnection(const std::string& type) {
  return type == "2g" || type == "3g" || type == "4g" || type == "cellular";
}

void RVDConnection::updateReachability(const RVDReachability* reachability) {
  if (reachability) {
    std::string type = w3cConnectionTypeFor(reachability);
    // Kinds are compared, not technologies: a move from WCDMA to HSDPA stays "3g" and sends
    // nothing. With a null argument this check is skipped and the last known kind is sent again.
    if (type == connectionType_) return;
    connectionType_ = std::move(type);
  }
  sendPluginResult();
}

void RVDConnection::updateConnectionType(const platform::Notification& notification) {
  // Only our own reachability object is known here; other senders are not
  // reachability objects.
  if (notification.object && notification.object == internetReach_.get()) updateReachability(internetReach_.get());
}

void RVDConnection::onPause() {
  if (internetReach_) internetReach_->stopNotifier();
}

void RVDConnection::onResume() {
  if (!internetReach_) return;
  // Started before the kind is read, so that a change after the reading still arrives as a
  // notification.
  internetReach_->startNotifier();
  updateReachability(internetReach_.get());
}
