#pragma once
// The plugin classes that ship with the web shell: the web view engine, the
// intent and navigation filter, the logger, the long-press handler, the
// open-URL handler and the launch screen.

class RVDPluginFactory;

// Registers each core class under its name, unless the factory already
// has a class of that name (an application or a test may stand in).
void rvdRegisterCorePlugins(RVDPluginFactory& factory);
