/*
 * Fills a plugin factory with the default device plugin classes, each tied to the name string
 * under which the factory keeps it.
 */
#include "Plugins/RVDDevicePlugins.h"

#include "Plugins/ruvado-plugin-badge/APPBadge.h"
#include "Plugins/ruvado-plugin-calendar/Calendar.h"
#include "Plugins/ruvado-plugin-call-number/CFCallNumber.h"
#include "Plugins/ruvado-plugin-device/RVDDevice.h"
#include "Plugins/ruvado-plugin-contacts/RVDContacts.h"
#include "Plugins/ruvado-plugin-dialogs/RVDNotification.h"
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowser.h"
#include "Plugins/ruvado-plugin-network-information/RVDConnection.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

void rvdRegisterDevicePlugins(RVDPluginFactory& factory) {
  factory.registerDefaultClass<RVDDevice>("RVDDevice");
  factory.registerDefaultClass<RVDConnection>("RVDConnection");
  factory.registerDefaultClass<CFCallNumber>("CFCallNumber");
  factory.registerDefaultClass<APPBadge>("APPBadge");
  factory.registerDefaultClass<RVDNotification>("RVDNotification");
  factory.registerDefaultClass<RVDContacts>("RVDContacts");
  factory.registerDefaultClass<RVDWKInAppBrowser>("RVDWKInAppBrowser");
  factory.registerDefaultClass<Calendar>("Calendar");
}
