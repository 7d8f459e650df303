#pragma once
// The device plugins: device information (RVDDevice), network information
// (RVDConnection), phone calls (CFCallNumber), the icon badge (APPBadge),
// dialogs (RVDNotification), contacts (RVDContacts), the in-app browser
// (RVDWKInAppBrowser) and the calendar (Calendar).

class RVDPluginFactory;

// Registers each device plugin class under its name, unless the factory
// already has a class of that name (an application or a test may stand in).
void rvdRegisterDevicePlugins(RVDPluginFactory& factory);
