#pragma once
// Hands the URLs the application is opened with to the page's
// handleOpenURL function, once the page has loaded and the bridge is ready.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "platform/foundation/NotificationCenter.h"

class RVDHandleOpenURL : public RVDPlugin {
 public:
  void pluginInitialize() override;
  void applicationLaunchedWithUrl(const platform::Notification& notification);
  void applicationPageDidLoad(const platform::Notification& notification);
  void processOpenUrl(const std::string& url, bool pageLoaded);
  // The script that calls the page's handleOpenURL with the URL (as a
  // JavaScript string literal) once deviceready has fired; nullopt for
  // text that is not valid UTF-8.
  static std::optional<std::string> openURLScript(const std::string& url);

  const std::optional<std::string>& url() const { return url_; }
  bool pageLoaded() const { return pageLoaded_; }

 private:
  std::optional<std::string> url_;
  bool pageLoaded_ = false;
  std::vector<platform::NotificationCenter::Observer> openURLObservers_;
};
