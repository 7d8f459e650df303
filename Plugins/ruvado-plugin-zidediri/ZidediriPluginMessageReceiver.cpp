/*
 * Supplies the non-template parts of the receiver base: a default handler that throws, so a
 * subclass lacking its own override fails at its first message, and the hand-over of a new
 * receiver to the manager.
 */
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiver.h"

#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiverManager.h"

bool ZidediriPluginMessageReceiver::sendNotification(const platform::Dictionary&) {
  throw std::logic_error(
      "ZidediriPluginMessageReceiver: You cannot call sendNotification on the ZidediriPluginMessageReceiver class "
      "directly. Instead, you must override it using a subclass.");
}

void ZidediriPluginMessageReceiver::registerWithManager(std::shared_ptr<ZidediriPluginMessageReceiver> receiver) {
  ZidediriPluginMessageReceiverManager::registerReceiver(std::move(receiver));
}
