// The option text a page hands to the in-app browser ("location=no,...").

#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserOptions.h"
#include "fuzz/FuzzTarget.h"

RUVADO_FUZZ_TARGET(browser_options) {
  const RVDInAppBrowserOptions options = RVDInAppBrowserOptions::parseOptions(ruvado_fuzz::text(data, size));
  // The text options as the browser reads them.
  for (const auto* option : {&options.closebuttoncaption, &options.closebuttoncolor, &options.toolbarposition,
                             &options.toolbarcolor, &options.navigationbuttoncolor, &options.presentationstyle,
                             &options.transitionstyle, &options.beforeload}) {
    (void)RVDInAppBrowserOptions::text(*option);
  }
  return 0;
}
