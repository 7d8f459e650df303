#pragma once
// The process-wide list of message receivers, in registration order. Each
// is held strongly and never removed; one receiver may be listed twice.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Value.h"

class ZidediriPluginMessageReceiver;

class ZidediriPluginMessageReceiverManager {
 public:
  static void registerReceiver(std::shared_ptr<ZidediriPluginMessageReceiver> receiver);
  // Offers the message to every receiver in order, each one even after an
  // earlier one took it; true when at least one did. A receiver that throws
  // stops the offer: the exception reaches the caller.
  static bool sendNotification(const platform::Dictionary& message);

  // Tests: forget every receiver.
  static void resetForTesting();
};
