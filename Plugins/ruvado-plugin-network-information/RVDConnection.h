#pragma once
// The kind of the network connection for the page ("none", "wifi", "2g",
// "3g", "4g", "cellular", "unknown"): getConnectionInfo answers the last
// known kind at once and keeps the callback, which then receives every
// change of kind. In the background the monitor is stopped; on return to
// the foreground the kind is computed again.

#include <memory>
#include <optional>
#include <string>

#include "Plugins/ruvado-plugin-network-information/RVDReachability.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"

class RVDConnection : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;
  void pluginInitialize() override;

  void getConnectionInfo(const RVDInvokedUrlCommand& command);
  void sendPluginResult();
  std::string w3cConnectionTypeFor(const RVDReachability* reachability) const;
  static bool isCellularConnection(const std::string& type);
  void updateReachability(const RVDReachability* reachability);
  void updateConnectionType(const platform::Notification& notification);
  void onPause();
  void onResume();

  const std::string& connectionType() const { return connectionType_; }

 private:
  std::string connectionType_ = "none";
  std::unique_ptr<RVDReachability> internetReach_;
  std::optional<std::string> callbackId_;
  std::vector<platform::NotificationCenter::Observer> observers_;
};
