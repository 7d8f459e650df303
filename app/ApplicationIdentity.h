#pragma once
// The application's bundle and who it is. On Linux config.xml is the
// application's manifest: where the bundle's Info.plist gives no identifier
// or version, config.xml's <widget> "id" and "version" stand in, for every
// reader of the bundle (settings, the measurement engine, the tracker, the
// tag manager, notifications).

#include <filesystem>

#include "platform/foundation/Sandbox.h"

// The bundle in `root`, its identity completed from root/config.xml. Logs
// one line telling where the identifier and the version came from, or an
// error line when neither file names an identifier: the measurement engine
// cannot upload without one, so the application does not start it.
platform::Bundle rvdOpenApplicationBundle(const std::filesystem::path& root);

// Whether the measurement engine may start on this bundle: it has an
// identifier.
bool rvdBundleCanStartMeasurement(const platform::Bundle& bundle);
