#include "Plugins/RVDDevicePlugins.h"

#include "Plugins/ruvado-plugin-badge/APPBadge.h"
#include "Plugins/ruvado-plugin-call-number/CFCallNumber.h"
#include "Plugins/ruvado-plugin-device/RVDDevice.h"
#include "Plugins/ruvado-plugin-dialogs/RVDNotification.h"
#include "Plugins/ruvado-plugin-network-information/RVDConnection.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

namespace {
template <class P>
void add(RVDPluginFactory& factory, const char* name) {
  if (!factory.hasClass(name)) factory.registerClass<P>(name);
}
}  // namespace

void rvdRegisterDevicePlugins(RVDPluginFactory& factory) {
  add<RVDDevice>(factory, "RVDDevice");
  add<RVDConnection>(factory, "RVDConnection");
  add<CFCallNumber>(factory, "CFCallNumber");
  add<APPBadge>(factory, "APPBadge");
  add<RVDNotification>(factory, "RVDNotification");
}
