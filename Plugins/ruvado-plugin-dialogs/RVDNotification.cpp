#include "Plugins/ruvado-plugin-dialogs/RVDNotification.h"

#include <algorithm>

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDText.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/media/SoundPlayer.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace uikit = platform::uikit;

namespace {

constexpr const char* kDialogTypeAlert = "alert";
constexpr const char* kDialogTypePrompt = "prompt";
constexpr const char* kDefaultButton = "OK";

// A text argument; numbers count as their text, other kinds are refused.
std::optional<std::string> textArgument(const RVDInvokedUrlCommand& command, std::size_t index) {
  return command.argument(index).text();
}

// The labels of a list argument, each at its own position (a label must be
// a text or a number). Anything but a list is no labels, so the dialog gets
// its one default button.
std::vector<std::string> labelsArgument(const RVDInvokedUrlCommand& command, std::size_t index) {
  std::vector<std::string> labels;
  const RVDArgument argument = command.argument(index);
  if (!argument.value() || !argument.value()->isArray()) return labels;
  for (std::size_t i = 0; i < argument.array()->size(); ++i) labels.push_back(argument.element(i).text().value_or(""));
  return labels;
}

// The top of what `start` presents.
std::shared_ptr<uikit::ViewController> topOf(std::shared_ptr<uikit::ViewController> start) {
  return start ? start->topPresentedViewController() : nullptr;
}

std::shared_ptr<uikit::ViewController> keyWindowRoot() {
  auto window = uikit::Application::sharedApplication().keyWindow();
  return window ? window->rootViewController() : nullptr;
}

void presentFirst(const std::weak_ptr<RVDPlugin>& weakPlugin);

// Ends the presentation of one dialog: it leaves the list, and the next
// one, if any, is presented.
void presentationEnded(const uikit::AlertController* alert, const std::weak_ptr<RVDPlugin>& weakPlugin) {
  auto& list = RVDNotification::alertList();
  auto it = std::find_if(list.begin(), list.end(), [alert](const auto& a) { return a.get() == alert; });
  if (it != list.end()) list.erase(it);
  if (!list.empty()) presentFirst(weakPlugin);
}

void presentFirst(const std::weak_ptr<RVDPlugin>& weakPlugin) {
  auto& list = RVDNotification::alertList();
  while (!list.empty()) {
    auto alert = list.front();
    auto plugin = std::static_pointer_cast<RVDNotification>(weakPlugin.lock());
    // Once the plugin is gone the dialogs still waiting go on the key
    // window; they must not wait for ever and hold up every later dialog.
    auto target = plugin ? plugin->getTopPresentedViewController() : topOf(keyWindowRoot());
    const uikit::AlertController* raw = alert.get();
    if (target && target->present(alert, true, [raw, weakPlugin] { presentationEnded(raw, weakPlugin); })) return;
    // Presenting failed (no window, no presenter): the dialog is dropped,
    // or it would stay first in the list and no later dialog would show.
    platform::logf("RVDNotification: the dialog \"%s\" could not be presented and is dropped",
                   rvdLoggableText(alert->alertTitle().value_or("")).c_str());
    auto it = std::find(list.begin(), list.end(), alert);
    if (it != list.end()) list.erase(it);
  }
}

}  // namespace

const RVDActionTable& RVDNotification::actionTable() const {
  static const RVDActionTable table = rvdActionTable<RVDNotification>({
      {"alert", &RVDNotification::alert},
      {"confirm", &RVDNotification::confirm},
      {"prompt", &RVDNotification::prompt},
      {"beep", &RVDNotification::beep},
  });
  return table;
}

std::vector<std::shared_ptr<uikit::AlertController>>& RVDNotification::alertList() {
  static auto* list = new std::vector<std::shared_ptr<uikit::AlertController>>();  // lives for the whole process
  return *list;
}

void RVDNotification::alert(const RVDInvokedUrlCommand& command) {
  std::vector<std::string> buttons;
  if (auto label = textArgument(command, 2); label && !label->empty()) buttons.push_back(*label);
  showDialogWithMessage(textArgument(command, 0), textArgument(command, 1), std::move(buttons), std::nullopt,
                        command.callbackId(), kDialogTypeAlert);
}

void RVDNotification::confirm(const RVDInvokedUrlCommand& command) {
  showDialogWithMessage(textArgument(command, 0), textArgument(command, 1), labelsArgument(command, 2), std::nullopt,
                        command.callbackId(), kDialogTypeAlert);
}

void RVDNotification::prompt(const RVDInvokedUrlCommand& command) {
  showDialogWithMessage(textArgument(command, 0), textArgument(command, 1), labelsArgument(command, 2),
                        textArgument(command, 3), command.callbackId(), kDialogTypePrompt);
}

void RVDNotification::beep(const RVDInvokedUrlCommand& command) {
  // A count beyond 32 bits is held at the nearest 32-bit value instead of
  // wrapping around into a small or negative one.
  playBeep(platform::Value(command.argument(0).numberOrNumericText().value_or(1)).intValue());
}

void RVDNotification::showDialogWithMessage(std::optional<std::string> message, std::optional<std::string> title,
                                            std::vector<std::string> buttons, std::optional<std::string> defaultText,
                                            std::optional<std::string> callbackId, const std::string& dialogType) {
  auto alert = uikit::AlertController::alertControllerWithTitle(std::move(title), std::move(message),
                                                                uikit::AlertControllerStyle::Alert);
  if (buttons.empty()) buttons.push_back(kDefaultButton);
  std::weak_ptr<RVDPlugin> weakPlugin = weak_from_this();
  std::weak_ptr<uikit::AlertController> weakAlert = alert;
  const bool isPrompt = dialogType == kDialogTypePrompt;
  for (std::size_t n = 0; n < buttons.size(); ++n) {
    const auto index = static_cast<std::int32_t>(n + 1);
    alert->addAction(uikit::AlertAction::actionWithTitle(
        buttons[n], uikit::AlertActionStyle::Default, [weakPlugin, weakAlert, isPrompt, index, callbackId](const uikit::AlertAction&) {
          auto plugin = weakPlugin.lock();
          auto delegate = plugin ? plugin->commandDelegate() : nullptr;
          if (!delegate) return;
          RVDPluginResult result = RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, index);
          if (isPrompt) {
            auto alert = weakAlert.lock();
            platform::Value text;  // null when the dialog has no field
            if (alert && !alert->textFields().empty()) text = platform::Value(alert->textFields().front()->text());
            result = RVDPluginResult::resultWithStatusMessageAsDictionary(
                RVDCommandStatus_OK, platform::Dictionary{{"buttonIndex", platform::Value(index)}, {"input1", text}});
          }
          delegate->sendPluginResult(result, callbackId);
        }));
  }
  if (isPrompt) {
    alert->addTextFieldWithConfigurationHandler(
        [text = defaultText.value_or("")](uikit::TextField& field) { field.setText(text); });
  }
  auto& list = alertList();
  list.push_back(alert);
  if (list.size() == 1) presentAlertcontroller();
}

void RVDNotification::presentAlertcontroller() { presentFirst(weak_from_this()); }

std::shared_ptr<uikit::ViewController> RVDNotification::getTopPresentedViewController() const {
  auto start = std::dynamic_pointer_cast<uikit::ViewController>(viewController());
  auto keyWindow = uikit::Application::sharedApplication().keyWindow();
  if (!start || !keyWindow || start->containingWindow() != keyWindow.get()) start = keyWindowRoot();
  return topOf(start);
}

void playBeep(std::int32_t count) {
  // Counted in 64 bits: one less than the smallest 32-bit count must not
  // wrap around into a huge one.
  const std::int64_t remaining = static_cast<std::int64_t>(count) - 1;
  auto next = [remaining] {
    if (remaining > 0) playBeep(static_cast<std::int32_t>(remaining));
  };
  auto player = platform::media::SoundPlayer::current();
  auto sound = platform::Bundle::main().pathForResource("RVDNotification.bundle/beep", "wav");
  if (!player || !sound) {
    if (!sound) platform::logLine("RVDNotification: the bundle has no beep sound");
    if (player) player->ringBell();
    platform::dispatch::main().async(next);
    return;
  }
  player->playSound(*sound, [player, next](bool played) {
    if (!played) player->ringBell();
    next();
  });
}
