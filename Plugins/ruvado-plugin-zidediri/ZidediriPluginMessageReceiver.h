#pragma once
// A receiver of push messages that native code of the application adds to
// take messages before the web application sees them. Subclasses override
// sendNotification; true means "handled". Make receivers with make(), which
// registers them with ZidediriPluginMessageReceiverManager for the life of
// the process.

#include <memory>
#include <utility>

#include "platform/foundation/Value.h"

class ZidediriPluginMessageReceiver {
 public:
  virtual ~ZidediriPluginMessageReceiver() = default;

  // The base class handles nothing: calling it is a programming error and
  // throws std::logic_error.
  virtual bool sendNotification(const platform::Dictionary& message);

  template <class R, class... Args>
  static std::shared_ptr<R> make(Args&&... args) {
    auto receiver = std::make_shared<R>(std::forward<Args>(args)...);
    registerWithManager(receiver);
    return receiver;
  }

 private:
  static void registerWithManager(std::shared_ptr<ZidediriPluginMessageReceiver> receiver);
};
