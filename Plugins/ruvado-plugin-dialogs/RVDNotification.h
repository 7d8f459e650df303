#pragma once
// Native dialogs for the page (alert, confirm, prompt) and a beep.
//
// Every dialog of the process waits in one list, alertList(), so that one
// presentation runs at a time; a dialog leaves the list as soon as its
// presentation has finished (or failed), and the next one is presented
// over it. Each dialog answers its own callback: the 1-based index of the
// button, and for a prompt also the text of its field.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"

namespace platform::uikit {
class AlertController;
class ViewController;
}  // namespace platform::uikit

class RVDNotification : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;

  void alert(const RVDInvokedUrlCommand& command);
  void confirm(const RVDInvokedUrlCommand& command);
  void prompt(const RVDInvokedUrlCommand& command);
  void beep(const RVDInvokedUrlCommand& command);

  // Builds the dialog and queues it. An empty list of labels gets the one
  // label "OK", so that the dialog can always be answered.
  void showDialogWithMessage(std::optional<std::string> message, std::optional<std::string> title,
                             std::vector<std::string> buttons, std::optional<std::string> defaultText,
                             std::optional<std::string> callbackId, const std::string& dialogType);
  // Presents the first waiting dialog.
  void presentAlertcontroller();
  // The controller a dialog goes on: the top of what the plugin's view
  // controller presents, or of the key window's when the plugin's view is
  // not in the key window.
  std::shared_ptr<platform::uikit::ViewController> getTopPresentedViewController() const;

  // The dialogs whose presentation has not finished, in request order.
  static std::vector<std::shared_ptr<platform::uikit::AlertController>>& alertList();
};

// Plays the bundle's beep sound ("RVDNotification.bundle/beep.wav") count
// times, one after the other (once for 0 or less); the display's bell
// stands in for each sound that cannot be played.
void playBeep(std::int32_t count);
