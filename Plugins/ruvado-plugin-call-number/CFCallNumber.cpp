#include "Plugins/ruvado-plugin-call-number/CFCallNumber.h"

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"

const RVDActionTable& CFCallNumber::actionTable() const {
  static const RVDActionTable table = rvdActionTable<CFCallNumber>({{"callNumber", &CFCallNumber::callNumber}});
  return table;
}

std::string CFCallNumber::telephoneURL(const std::string& number) {
  std::string escaped = platform::percentEncode(number, platform::CharacterSet::urlAllowed());
  if (escaped.rfind("tel:", 0) != 0) escaped = "tel:" + escaped;
  return escaped;
}

void CFCallNumber::callNumber(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // Text is dialled as it is, a number as its digits; anything else (none,
  // null, a list...) is nothing to dial.
  auto argument = command.argumentAtIndex(0);
  const bool dialable = argument && (argument->isString() || argument->isNumber());
  const std::string number = dialable ? argument->stringValue() : std::string();
  const auto callbackId = command.callbackId();
  delegate->runInBackground([delegate, number, callbackId] {
    const std::string url = telephoneURL(number);
    auto answer = [delegate, callbackId](std::optional<std::string> error) {
      delegate->sendPluginResult(error ? RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, *error)
                                       : RVDPluginResult::resultWithStatus(RVDCommandStatus_OK),
                                 callbackId);
    };
    // The application object lives on the main thread.
    platform::dispatch::main().async([url, answer, empty = number.empty()] {
      auto& app = platform::uikit::Application::sharedApplication();
      if (!app.canOpenURL(url)) return answer("NoFeatureCallSupported");
      // Nothing to dial: opening a bare "tel:" would only show the dialler.
      if (empty) return answer("CouldNotCallPhoneNumber");
      app.openURL(url, {}, [answer](bool opened) {
        answer(opened ? std::nullopt : std::optional<std::string>("CouldNotCallPhoneNumber"));
      });
    });
  });
}
