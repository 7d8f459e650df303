#pragma once
// The number on the application's icon for the page: set, get and clear
// it, check and request the user's permission to show it, and keep one
// configuration object of the page's own ("APPBadgeConfigKey").

#include <cstdint>
#include <optional>
#include <string>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"

namespace platform {
class UserDefaults;
namespace uikit {
class Application;
}
}  // namespace platform

class APPBadge : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;

  void load(const RVDInvokedUrlCommand& command);
  void save(const RVDInvokedUrlCommand& command);
  void clear(const RVDInvokedUrlCommand& command);
  void set(const RVDInvokedUrlCommand& command);
  void get(const RVDInvokedUrlCommand& command);
  void check(const RVDInvokedUrlCommand& command);
  void request(const RVDInvokedUrlCommand& command);

  platform::uikit::Application& app() const;
  std::shared_ptr<platform::UserDefaults> settings() const;

 private:
  void sendPluginResultMessageAsLong(RVDCommandStatus status, std::int64_t message,
                                     const std::optional<std::string>& callbackId);
};
