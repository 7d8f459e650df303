/*
 * Flattens action-code settings into a dictionary, leaving out optional values that are unset.
 */
#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

platform::Dictionary VOVActionCodeSettings::dictionary() const {
  platform::Dictionary out;
  if (URL) out["url"] = *URL;
  out["handleCodeInApp"] = handleCodeInApp;
  if (dynamicLinkDomain) out["dynamicLinkDomain"] = *dynamicLinkDomain;
  if (iOSBundleID) out["iosBundleId"] = *iOSBundleID;
  // The install flag and minimum version are written only beside a package name; without one, both
  // are dropped.
  if (androidPackageName) {
    out["androidPackageName"] = *androidPackageName;
    out["installIfNotAvailable"] = androidInstallIfNotAvailable;
    if (androidMinimumVersion) out["minimumVersion"] = *androidMinimumVersion;
  }
  return out;
}

}  // namespace services
