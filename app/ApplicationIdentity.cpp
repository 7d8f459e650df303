/*
 * Builds the application's bundle with the id and version of config.xml handed over as a manifest,
 * then logs which source each value came from. The manifest is filled first because the bundle
 * takes it over at construction. The measurement check tests the same identifier for emptiness, so
 * it refuses exactly the bundles that get the error line here.
 */
#include "app/ApplicationIdentity.h"

#include <string>

#include "RuvadoLib/Classes/Public/RVDConfigParser.h"
#include "platform/foundation/Log.h"

namespace {

const char* sourceName(platform::BundleIdentitySource source) {
  switch (source) {
    case platform::BundleIdentitySource::InfoPlist:
      return "Info.plist";
    case platform::BundleIdentitySource::Manifest:
      return "config.xml";
    case platform::BundleIdentitySource::None:
      break;
  }
  return "nowhere";
}

}  // namespace

platform::Bundle rvdOpenApplicationBundle(const std::filesystem::path& root) {
  platform::BundleManifest manifest;
  RVDConfigParser parser;
  // A malformed config.xml is logged by the parser (and stops the start-up
  // when the root view controller reads it); it names no identity here.
  if (parser.parseFile(root / "config.xml")) {
    // A missing attribute becomes an empty string, so config.xml may supply one of the two without
    // the other.
    manifest.identifier = parser.widgetId().value_or("");
    manifest.version = parser.widgetVersion().value_or("");
  }
  platform::Bundle bundle(root, std::move(manifest));
  const std::string identifier = bundle.bundleIdentifier();
  // Without an identifier the bundle is still returned, so the caller can run the application
  // without analytics.
  if (identifier.empty()) {
    platform::logLine(
        "Ruvado: the bundle has no identifier (no CFBundleIdentifier in Info.plist, no id on config.xml's "
        "<widget>); analytics will not start");
    return bundle;
  }
  const std::string version = bundle.shortVersion();
  platform::logf("Ruvado: bundle identifier \"%s\" from %s, version \"%s\" from %s", identifier.c_str(),
                 sourceName(bundle.identifierSource()), version.c_str(), sourceName(bundle.versionSource()));
  return bundle;
}

bool rvdBundleCanStartMeasurement(const platform::Bundle& bundle) { return !bundle.bundleIdentifier().empty(); }
